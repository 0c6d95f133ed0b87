/*
 * Parses an RSS update feed into release items and picks the newest one above a given version.
 * parse walks the document with a stream reader and enters only the channel elements under the rss
 * root. readItem reads each item element there into an ItemFields of raw texts, and makeItem turns
 * those into an AppcastItem or drops the item. Any XML error fails the whole parse with a message
 * that gives the line, even an error after the last channel.
 */
#include "Appcast.h"

#include <QXmlStreamReader>

#include "VersionComparison.h"

namespace {

struct ItemFields {
    QString title, version, shortVersion, notes, link;
    QString enclosureUrl, enclosureVersion, enclosureShortVersion;
};

std::optional<AppcastItem> makeItem(const ItemFields& f) {
    AppcastItem item;
    item.title = f.title.trimmed();
    // The first non-blank of these, in this order, becomes the version. For an item with
    // <version>2.1</version> and an enclosure shortVersionString of 2.1.0, the enclosure's 2.1.0
    // wins because it is tried before the plain version element.
    for (const QString* v : {&f.shortVersion, &f.enclosureShortVersion, &f.version, &f.enclosureVersion}) {
        if (!v->trimmed().isEmpty()) {
            item.displayVersion = v->trimmed();
            break;
        }
    }
    if (item.displayVersion.isEmpty()) return std::nullopt;
    // The link element is tried before the enclosure url. Either one must parse in strict mode,
    // use https and name a host; otherwise the item is dropped.
    for (const QString* l : {&f.link, &f.enclosureUrl}) {
        const QUrl url(l->trimmed(), QUrl::StrictMode);
        if (url.isValid() && url.scheme() == QStringLiteral("https") && !url.host().isEmpty()) {
            item.link = url;
            break;
        }
    }
    if (item.link.isEmpty()) return std::nullopt;
    item.notes = f.notes.trimmed();
    return item;
}

void readItem(QXmlStreamReader& xml, std::vector<AppcastItem>& items) {
    ItemFields f;
    // readNextStartElement returns false at the item's end tag, so each child is either read whole
    // or skipped. Names are local names, so any namespace prefix is ignored.
    while (xml.readNextStartElement()) {
        const auto name = xml.name();
        if (name == u"title") {
            // IncludeChildElements joins the text of nested elements instead of failing on them.
            f.title = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (name == u"version") {
            f.version = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (name == u"shortVersionString") {
            f.shortVersion = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (name == u"description") {
            f.notes = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (name == u"link") {
            f.link = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (name == u"enclosure") {
            for (const auto& attr : xml.attributes()) {
                if (attr.name() == u"url") f.enclosureUrl = attr.value().toString();
                else if (attr.name() == u"version") f.enclosureVersion = attr.value().toString();
                else if (attr.name() == u"shortVersionString") f.enclosureShortVersion = attr.value().toString();
            }
            // The enclosure's content is skipped once its attributes are read, which leaves the
            // reader at its end tag for the loop.
            xml.skipCurrentElement();
        } else {
            xml.skipCurrentElement();
        }
    }
    if (auto item = makeItem(f)) items.push_back(std::move(*item));
}

}  // namespace

std::optional<Appcast> Appcast::parse(const QByteArray& data, QString* error) {
    QXmlStreamReader xml(data);
    Appcast feed;
    if (!xml.readNextStartElement() || xml.name() != u"rss") {
        // When no start element was found, the reader's own error is given if it has one; a root
        // of another name is reported as not an RSS feed.
        if (error) {
            *error = xml.hasError() ? QStringLiteral("%1 at line %2").arg(xml.errorString()).arg(xml.lineNumber())
                                    : QStringLiteral("not an RSS feed");
        }
        return std::nullopt;
    }
    // A channel without items still counts, and it gives a feed with an empty list.
    bool sawChannel = false;
    while (xml.readNextStartElement()) {
        if (xml.name() != u"channel") {
            xml.skipCurrentElement();
            continue;
        }
        sawChannel = true;
        while (xml.readNextStartElement()) {
            if (xml.name() == u"item") readItem(xml, feed.items);
            else xml.skipCurrentElement();
        }
    }
    // Reading to the end makes trailing garbage an error too.
    while (!xml.atEnd()) xml.readNext();
    if (xml.hasError()) {
        if (error) *error = QStringLiteral("%1 at line %2").arg(xml.errorString()).arg(xml.lineNumber());
        return std::nullopt;
    }
    if (!sawChannel) {
        if (error) *error = QStringLiteral("the feed has no channel");
        return std::nullopt;
    }
    return feed;
}

std::optional<AppcastItem> Appcast::newestNewerThan(const QString& currentVersion) const {
    std::optional<AppcastItem> best;
    const std::string current = currentVersion.toStdString();
    for (const auto& item : items) {
        const std::string v = item.displayVersion.toStdString();
        // Items that are not strictly newer than ours are passed over. Among the rest, only a
        // strictly greater version replaces best, so of two equal versions the first one listed is
        // kept.
        if (compareVersionsNumerically(v, current) <= 0) continue;
        if (!best || compareVersionsNumerically(v, best->displayVersion.toStdString()) > 0) best = item;
    }
    return best;
}
