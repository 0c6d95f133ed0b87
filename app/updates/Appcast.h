#pragma once
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QUrl>

// One release listed in the update feed.
struct AppcastItem {
    QString title;
    QString displayVersion;  // the version shown to people and compared with ours
    QString notes;           // release notes, HTML
    QUrl link;               // where the release is downloaded; always https
};

// An RSS feed of releases. Each <item> gives its version in a <shortVersionString> or
// <version> element (any namespace) or in the same attributes of its <enclosure>, its notes
// in <description> and its download page in <link> or the enclosure's url. Items without a
// version or without an https link are left out: a link is handed to the desktop to open,
// so nothing else is accepted from the feed.
struct Appcast {
    std::vector<AppcastItem> items;

    // Answers the feed, or an error text when the data is not such a feed.
    static std::optional<Appcast> parse(const QByteArray& data, QString* error);

    // The highest item newer than currentVersion, when there is one.
    std::optional<AppcastItem> newestNewerThan(const QString& currentVersion) const;
};
