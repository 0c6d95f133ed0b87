/*
 * Tracks whether the desktop prefers a dark look and, when asked, the colours of sway's bar. The
 * constructor subscribes to the settings portal's SettingChanged signal and sends two asynchronous
 * Reads. Both the replies and later signals go through portalValue, which caches the answers and
 * emits changed(). prefersDark tries those caches first, then GTK_THEME, then GTK's settings
 * files. askSwayBar opens a local socket to sway and asks for the list of bars, then for the first
 * bar's config. swayDone closes the socket on an answer, on an error or when the deadline passes.
 */
#include "DesktopLook.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cstring>

namespace {
// The portal's bus name, object path and settings interface, and the two namespaces whose settings
// are read through it.
const char* const kPortalService = "org.freedesktop.portal.Desktop";
const char* const kPortalPath = "/org/freedesktop/portal/desktop";
const char* const kPortalSettings = "org.freedesktop.portal.Settings";
const char* const kAppearance = "org.freedesktop.appearance";
const char* const kGnomeInterface = "org.gnome.desktop.interface";

// sway's IPC: "i3-ipc", the payload's length and the message's type (host byte order), payload.
const QByteArray kSwayMagic = QByteArrayLiteral("i3-ipc");
// The header is the 6-byte magic plus two 32-bit words: 6 + 4 + 4 = 14 bytes.
constexpr int kSwayHeader = 14;
// swayRead treats an array answer to this request as the bars' ids, and anything else as one bar's
// config.
constexpr int kGetBarConfig = 6;
constexpr int kSwayDeadlineMs = 2000;

// Loops, so a value wrapped any number of times comes out bare; a value that is not a QDBusVariant
// comes back unchanged.
QVariant unwrapped(QVariant value) {
    // The portal's Read answers a variant in a variant.
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}
}  // namespace

DesktopLook::DesktopLook(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {
    // The timer is set up before the bus check, so askSwayBar keeps its deadline even without
    // D-Bus.
    swayDeadline_.setSingleShot(true);
    swayDeadline_.setInterval(kSwayDeadlineMs);
    connect(&swayDeadline_, &QTimer::timeout, this, &DesktopLook::swayDone);
    // Without a bus both portal caches stay empty, and prefersDark falls back to GTK_THEME and the
    // settings files.
    if (!bus_.isConnected()) return;
    // Subscribing before the Reads go out means a change made while they are pending still
    // arrives.
    bus_.connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath), QString::fromLatin1(kPortalSettings),
                 QStringLiteral("SettingChanged"), this, SLOT(portalSettingChanged(QDBusMessage)));
    readPortal(QString::fromLatin1(kAppearance), QStringLiteral("color-scheme"));
    readPortal(QString::fromLatin1(kGnomeInterface), QStringLiteral("gtk-theme"));
}

// Any value other than 1 or 2 gives nullopt, for example 0 or an unknown later value.
std::optional<bool> DesktopLook::darkFromColorScheme(uint value) {
    if (value == 1) return true;
    if (value == 2) return false;
    return std::nullopt;
}

std::optional<bool> DesktopLook::darkFromThemeName(const QString& name) {
    // "dark" must sit between the start or one of - _ : space and the end or one of - _ space. So
    // "Adwaita:dark" and "Mint-Y-Dark-Aqua" match, but "Darkly" does not.
    static const QRegularExpression dark(QStringLiteral("(^|[-_: ])dark($|[-_ ])"), QRegularExpression::CaseInsensitiveOption);
    if (dark.match(name).hasMatch()) return true;
    return std::nullopt;
}

// Never returns false: an explicit prefer-dark of 0 falls through to the theme name, and that name
// only gives true or nullopt.
std::optional<bool> DesktopLook::darkFromGtkSettings(const QByteArray& ini) {
    bool inSettings = false;
    std::optional<bool> preferDark, theme;
    for (const QByteArray& raw : ini.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            // Any other section header switches reading off until a later [Settings].
            inSettings = line == "[Settings]";
            continue;
        }
        const int eq = line.indexOf('=');
        // Lines before any [Settings] header, or without an '=', are skipped; a key that appears
        // twice keeps its last value.
        if (!inSettings || eq < 0) continue;
        // Lower-casing lets "TRUE" count as true; the theme match ignores case anyway.
        const QByteArray key = line.left(eq).trimmed(), value = line.mid(eq + 1).trimmed().toLower();
        if (key == "gtk-application-prefer-dark-theme") preferDark = value == "1" || value == "true";
        if (key == "gtk-theme-name") theme = darkFromThemeName(QString::fromUtf8(value));
    }
    if (preferDark.value_or(false)) return true;
    return theme;
}

std::optional<bool> DesktopLook::prefersDark() const {
    // A portal color-scheme of 0 is cached as nullopt, so the theme name and the local sources
    // still get a say.
    if (portalScheme_) return portalScheme_;
    if (portalTheme_) return portalTheme_;
    // An unset GTK_THEME reads as an empty string, which never matches.
    if (auto fromEnvironment = darkFromThemeName(qEnvironmentVariable("GTK_THEME"))) return fromEnvironment;
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // gtk-4.0 comes first; a file that exists but gives no answer lets gtk-3.0 be consulted.
    for (const char* version : {"gtk-4.0", "gtk-3.0"}) {
        QFile file(config + QLatin1Char('/') + QLatin1String(version) + QStringLiteral("/settings.ini"));
        if (!file.open(QIODevice::ReadOnly)) continue;
        // At most 64 KiB of the file is read.
        if (auto fromFile = darkFromGtkSettings(file.read(64 * 1024))) return fromFile;
    }
    return std::nullopt;
}

void DesktopLook::readPortal(const QString& ns, const QString& key) {
    QDBusMessage read = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                                       QString::fromLatin1(kPortalSettings), QStringLiteral("Read"));
    read << ns << key;
    // Only a portal that runs already: starting one for this is not worth it.
    read.setAutoStartService(false);
    // The watcher is a child of this object; the lambda copies ns and key so the reply can be
    // matched to its setting.
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(read), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, ns, key](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // An error reply, such as no running portal or an unknown key, leaves the caches as they
        // were.
        if (!reply.isError()) portalValue(ns, key, reply.argumentAt(0));
    });
}

void DesktopLook::portalSettingChanged(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    // Signals that do not carry exactly namespace, key and value are ignored.
    if (arguments.size() == 3) portalValue(arguments[0].toString(), arguments[1].toString(), arguments[2]);
}

void DesktopLook::portalValue(const QString& ns, const QString& key, const QVariant& raw) {
    // Settings other than these two return without emitting changed().
    const QVariant value = unwrapped(raw);
    if (ns == QLatin1String(kAppearance) && key == QLatin1String("color-scheme")) {
        bool ok = false;
        const uint scheme = value.toUInt(&ok);
        // A value that is not numeric clears the cached scheme rather than keeping the old one.
        portalScheme_ = ok ? darkFromColorScheme(scheme) : std::nullopt;
    } else if (ns == QLatin1String(kGnomeInterface) && key == QLatin1String("gtk-theme")) {
        portalTheme_ = darkFromThemeName(value.toString());
    } else {
        return;
    }
    emit changed();
}

void DesktopLook::askSwayBar() {
    const QString socket = qEnvironmentVariable("SWAYSOCK");
    // Does nothing without $SWAYSOCK, or while an earlier query is still open.
    if (socket.isEmpty() || sway_) return;
    sway_ = new QLocalSocket(this);
    // Clears bytes left over from an earlier query so they are not read as the start of this one.
    swayBuffer_.clear();
    // The first request has an empty payload, which asks for the list of bars.
    connect(sway_, &QLocalSocket::connected, this, [this] { swayMessage(kGetBarConfig, {}); });
    connect(sway_, &QLocalSocket::readyRead, this, &DesktopLook::swayRead);
    connect(sway_, &QLocalSocket::errorOccurred, this, &DesktopLook::swayDone);
    // Started before connecting, so a server that never answers is given up after 2000 ms.
    swayDeadline_.start();
    sway_->connectToServer(socket);
}

void DesktopLook::swayMessage(int type, const QByteArray& payload) {
    QByteArray message = kSwayMagic;
    // Length and type go in host byte order; a 5-byte id makes a message of 6 + 8 + 5 = 19 bytes.
    const quint32 header[2] = {quint32(payload.size()), quint32(type)};
    message.append(reinterpret_cast<const char*>(header), sizeof header);
    message.append(payload);
    sway_->write(message);
}

void DesktopLook::swayRead() {
    // Each read may bring part of a message or several whole ones, so bytes are added to the
    // buffer and consumed in a loop.
    swayBuffer_.append(sway_->readAll());
    while (swayBuffer_.size() >= kSwayHeader) {
        // A buffer that does not start with the magic cannot be framed any further, so the query
        // ends.
        if (!swayBuffer_.startsWith(kSwayMagic)) return swayDone();
        quint32 header[2];
        std::memcpy(header, swayBuffer_.constData() + kSwayMagic.size(), sizeof header);
        // A message that is still incomplete waits in the buffer for the next readyRead.
        if (swayBuffer_.size() < kSwayHeader + qsizetype(header[0])) return;
        const QByteArray payload = swayBuffer_.mid(kSwayHeader, header[0]);
        swayBuffer_.remove(0, kSwayHeader + header[0]);
        if (header[1] != kGetBarConfig) continue;
        const QJsonDocument answer = QJsonDocument::fromJson(payload);
        if (answer.isArray()) {
            // The bars' ids; the first bar's colours stand for all.
            const QJsonArray ids = answer.array();
            const QString id = ids.isEmpty() ? QString() : ids.first().toString();
            if (id.isEmpty()) return swayDone();
            swayMessage(kGetBarConfig, id.toUtf8());
            continue;
        }
        // A config with no usable background leaves swayBar_ as it was and emits nothing.
        const PanelColour::Look look = PanelColour::fromSwayBarConfig(payload);
        if (look.background) {
            swayBar_ = look;
            emit changed();
        }
        // The query ends after one bar's config, whether or not it held colours.
        return swayDone();
    }
}

// Can be called more than once: the timer is stopped first, and a missing socket returns early.
// swayBar_ is kept.
void DesktopLook::swayDone() {
    swayDeadline_.stop();
    if (!sway_) return;
    // Disconnecting before abort keeps the abort's own error signal from coming back here;
    // deleteLater is used because this may run inside one of the socket's signals.
    sway_->disconnect(this);
    sway_->abort();
    sway_->deleteLater();
    sway_ = nullptr;
}
