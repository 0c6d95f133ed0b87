/*
 * Manages a per-user autostart desktop entry. registerItem writes it atomically with a quoted Exec
 * line, unregisterItem deletes it, and status reads it back. An entry switched off by its keys
 * counts as not registered. execArgument applies the two layers of escaping an Exec value needs,
 * and entryIsSwitchedOff reads only the [Desktop Entry] group.
 */
#include "LoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// One argument of an Exec line: quoted when it holds anything the launcher would split
// or expand, with the quoting's own escapes, then escaped as a desktop-entry string.
QString execArgument(const QString& arg) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = arg.isEmpty();
    // An empty argument is quoted too, so it survives as "" instead of vanishing.
    for (QChar c : arg) needsQuotes = needsQuotes || reserved.contains(c);
    QString quoted;
    if (needsQuotes) {
        quoted += u'"';
        for (QChar c : arg) {
            // Inside double quotes these four characters keep a meaning, so each takes a
            // backslash.
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
            quoted += c;
        }
        quoted += u'"';
    } else {
        quoted = arg;
    }
    QString out;
    // The second pass escapes the result as a string value. For example, /x$y becomes "/x\$y"
    // after quoting, then "/x\\$y"; a literal % becomes %% so it is not read as a field code.
    for (QChar c : quoted) {
        if (c == u'\\') out += QStringLiteral("\\\\");
        else if (c == u'\n') out += QStringLiteral("\\n");
        else if (c == u'\t') out += QStringLiteral("\\t");
        else if (c == u'\r') out += QStringLiteral("\\r");
        else if (c == u'%') out += QStringLiteral("%%");
        else out += c;
    }
    return out;
}

// Hidden=true is the desktop-wide switch-off, X-GNOME-Autostart-enabled=false GNOME's own.
bool entryIsSwitchedOff(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        // Lines are trimmed, so indented keys and group headers still match.
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            // Keys in any other group, such as an action group, are ignored.
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup) continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        // Only exact, case-sensitive values count, so Hidden=True does not switch the entry off.
        if (key == QStringLiteral("Hidden") && value == QStringLiteral("true")) return true;
        if (key == QStringLiteral("X-GNOME-Autostart-enabled") && value == QStringLiteral("false")) return true;
    }
    return false;
}

}  // namespace

LoginItem::LoginItem(QString entryPath, QString executable)
    : entryPath_(std::move(entryPath)), executable_(std::move(executable)) {
    // An empty executable means the running binary's own path.
    if (executable_.isEmpty()) executable_ = QCoreApplication::applicationFilePath();
}

QString LoginItem::standardEntryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/pebblequart.desktop");
}

QByteArray LoginItem::entryContents(const QString& executable) {
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=Pebblequart\n");
    text += QStringLiteral("Comment=Keeps the preferred audio devices the default\n");
    text += QStringLiteral("Exec=") + execArgument(executable) + u'\n';
    text += QStringLiteral("Icon=pebblequart\n");
    text += QStringLiteral("Terminal=false\n");
    // The whole file is rewritten on registration, so any switched-off keys are replaced and a
    // disabled entry is turned back on.
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

LoginItem::Status LoginItem::status() const {
    const QFileInfo info(entryPath_);
    // A folder at the path, or an entry switched off by its keys, also reports notRegistered.
    if (!info.exists() || !info.isFile() || entryIsSwitchedOff(entryPath_)) return Status::notRegistered;
    return Status::enabled;
}

std::optional<std::string> LoginItem::registerItem() {
    const QString folder = QFileInfo(entryPath_).absolutePath();
    if (!QDir().mkpath(folder)) return QStringLiteral("Cannot create the folder %1").arg(folder).toStdString();
    // QSaveFile writes a temporary file and replaces the entry only at commit, so a failed write
    // leaves any old entry whole.
    QSaveFile file(entryPath_);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("Cannot write %1: %2").arg(entryPath_, file.errorString()).toStdString();
    file.write(entryContents(executable_));
    if (!file.commit()) return QStringLiteral("Cannot write %1: %2").arg(entryPath_, file.errorString()).toStdString();
    return std::nullopt;
}

std::optional<std::string> LoginItem::unregisterItem() {
    QFile file(entryPath_);
    // An entry that is already gone counts as success.
    if (!file.exists()) return std::nullopt;
    if (!file.remove()) return QStringLiteral("Cannot remove %1: %2").arg(entryPath_, file.errorString()).toStdString();
    return std::nullopt;
}
