#include "TintedStatusIcons.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

namespace {
const char* const kStatusFolder = "hicolor/scalable/status";
const char* const kPlainFolder = "plain";

// Only the folder we need: hosts that read the system's hicolor theme first keep its list.
const char* const kIndexTheme =
    "[Icon Theme]\n"
    "Name=Hicolor\n"
    "Comment=Pebblequart's status icons in the panel's colours\n"
    "Directories=scalable/status\n"
    "\n"
    "[scalable/status]\n"
    "Size=16\n"
    "MinSize=8\n"
    "MaxSize=512\n"
    "Context=Status\n"
    "Type=Scalable\n";

bool save(const QString& path, const QByteArray& content) {
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit();
}

QString folderName(const QColor& glyph, const QColor& outline) {
    return glyph.name().mid(1) + QLatin1Char('-') + outline.name().mid(1);
}
}  // namespace

namespace TintedStatusIcons {

QStringList names() {
    return {QStringLiteral("pebblequart-status-symbolic"), QStringLiteral("pebblequart-status-update-symbolic")};
}

QString plainName(const QString& symbolicName) {
    QString name = symbolicName;
    if (name.endsWith(QLatin1String("-symbolic"))) name.chop(int(qstrlen("-symbolic")));
    return name;
}

QByteArray svg(const QString& name, const QColor& glyph, const QColor& outline) {
    if (!names().contains(name)) return {};
    QFile shipped(QStringLiteral(":/%1/%2.svg").arg(QLatin1String(kStatusFolder), name));
    if (!shipped.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(shipped.readAll());
    // The colours KDE's colour scheme replaces are the ones to change; symbolic renderers
    // ignore them and fill every shape themselves.
    static const QRegularExpression textColour(QStringLiteral(R"((\.ColorScheme-Text\{color:)#[0-9a-fA-F]{6})"));
    static const QRegularExpression backgroundColour(QStringLiteral(R"((\.ColorScheme-Background\{color:)#[0-9a-fA-F]{6})"));
    text.replace(textColour, QStringLiteral("\\1") + glyph.name());
    text.replace(backgroundColour, QStringLiteral("\\1") + outline.name());
    return text.toUtf8();
}

QString defaultBase() {
    QString root = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!root.startsWith(QLatin1Char('/'))) root = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (root.isEmpty()) return {};
    return root + QStringLiteral("/pebblequart/status-icons");
}

QString plainFile(const QString& folder, const QString& symbolicName) {
    return folder + QLatin1Char('/') + QLatin1String(kPlainFolder) + QLatin1Char('/') + plainName(symbolicName) +
           QStringLiteral(".svg");
}

QByteArray plainSvg(const QString& name, const QColor& glyph, const QColor& outline) {
    // A host that takes a file for a full-colour icon draws it at its full-colour size, larger
    // than its symbolic icons (Cinnamon: 24 px beside 16): the margin brings the glyph to theirs.
    QByteArray content = svg(name, glyph, outline);
    const QByteArray symbolicCanvas = R"(width="16" height="16" viewBox="0 0 16 16")";
    if (!content.contains(symbolicCanvas)) return {};
    return content.replace(symbolicCanvas, R"(width="24" height="24" viewBox="-4 -4 24 24")");
}

QString write(const QString& base, const QColor& glyph, const QColor& outline) {
    if (base.isEmpty()) return {};
    const QString folder = base + QLatin1Char('/') + folderName(glyph, outline);
    // Written once a run: a file a host may be reading is not rewritten under it.
    static QSet<QString> written;
    const auto complete = [&] {
        for (const QString& name : names())
            if (!QFile::exists(plainFile(folder, name))) return false;
        return true;
    };
    if (written.contains(folder) && complete()) return folder;
    QDir dir(folder);
    if (!dir.mkpath(QLatin1String(kStatusFolder)) || !dir.mkpath(QLatin1String(kPlainFolder))) return {};
    if (!save(dir.filePath(QStringLiteral("hicolor/index.theme")), kIndexTheme)) return {};
    for (const QString& name : names()) {
        const QByteArray content = svg(name, glyph, outline), plain = plainSvg(name, glyph, outline);
        if (content.isEmpty() || plain.isEmpty() ||
            !save(dir.filePath(QStringLiteral("%1/%2.svg").arg(QLatin1String(kStatusFolder), name)), content) ||
            !save(plainFile(folder, name), plain))
            return {};
    }
    // What earlier runs left goes; this run's folders stay, since a host may still read one.
    static QSet<QString> cleaned;
    if (!cleaned.contains(base)) {
        cleaned.insert(base);
        static const QRegularExpression ours(QStringLiteral("^[0-9a-f]{6}-[0-9a-f]{6}$"));
        for (const QString& other : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (other != folderName(glyph, outline) && ours.match(other).hasMatch())
                QDir(base + QLatin1Char('/') + other).removeRecursively();
    }
    written.insert(folder);
    return folder;
}

}  // namespace TintedStatusIcons
