#include "StatusItem.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <iostream>
#include <memory>

#include "DBusMenu.h"
#include "StatusNotifierItem.h"
#include "TintedStatusIcons.h"
#include "app/popover/PointerProbe.h"
#include "app/popover/PopoverPlacement.h"
#include "app/popover/PopoverWindow.h"
#include "app/popover/X11Session.h"

namespace {
const char* const kStatusIconFile = "hicolor/scalable/status/pebblequart-status-symbolic.svg";

// Where the pointer is, on platforms that tell a client (not Wayland).
std::optional<QPoint> pointerPosition() {
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return std::nullopt;
    return QCursor::pos();
}

bool inPanelStrip(const QPoint& point) {
    QScreen* screen = QGuiApplication::screenAt(point);
    return screen && PopoverPlacement::inPanelStrip(point, screen->geometry(), screen->availableGeometry());
}

}  // namespace

StatusItem::StatusItem(const QDBusConnection& bus, std::function<bool()> xembedTrayAvailable, QObject* parent)
    : QObject(parent), bus_(bus),
      xembedTrayAvailable_(xembedTrayAvailable ? std::move(xembedTrayAvailable)
                                               : [] { return QSystemTrayIcon::isSystemTrayAvailable(); }),
      watcher_(new QDBusServiceWatcher(QString::fromLatin1(StatusNotifierItem::watcherService), bus_,
                                       QDBusServiceWatcher::WatchForOwnerChange, this)),
      probe_(new PointerProbe(this)) {
    watcherGone_.setSingleShot(true);
    watcherGone_.setInterval(watcherGraceMs);
    connect(&watcherGone_, &QTimer::timeout, this, [this] {
        if (item_) useXEmbed();
    });
    armAfterDoubleClick_.setSingleShot(true);
    connect(&armAfterDoubleClick_, &QTimer::timeout, this, [this] {
        if (!hostPoint_) probe_->arm(kMenuOpenLimitMs);
    });
    listing_.setSingleShot(true);
    listing_.setInterval(listingGraceMs);
    connect(&listing_, &QTimer::timeout, this, [this] { checkListing(true); });
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                if (newOwner.isEmpty()) {
                    listing_.stop();
                    watcherGone_.start();
                    return;
                }
                // A new watcher, or the same panel restarted: it knows nothing of us yet.
                watcherGone_.stop();
                useStatusNotifier();
            });
    if (bus_.isConnected()) {
        // From whoever owns the watcher's name at the time: asking the bus for its owner first
        // would block.
        const QString path = QString::fromLatin1(StatusNotifierItem::watcherPath);
        const QString interface = QString::fromLatin1(StatusNotifierItem::watcherService);
        bus_.connect(QString(), path, interface, QStringLiteral("StatusNotifierItemRegistered"), this,
                     SLOT(itemRegistered(QString)));
        bus_.connect(QString(), path, interface, QStringLiteral("StatusNotifierItemUnregistered"), this,
                     SLOT(itemUnregistered(QString)));
        bus_.connect(QString(), path, interface, QStringLiteral("StatusNotifierHostRegistered"), this,
                     SLOT(hostRegistered()));
    }
    QDBusConnectionInterface* busInterface = bus_.isConnected() ? bus_.interface() : nullptr;
    if (busInterface && busInterface->isServiceRegistered(QString::fromLatin1(StatusNotifierItem::watcherService)))
        useStatusNotifier();
    else
        useXEmbed();
}

StatusItem::~StatusItem() = default;

QImage StatusItem::withHalo(const QImage& source) {
    QImage glyph = source.convertToFormat(QImage::Format_ARGB32);
    const int w = glyph.width(), h = glyph.height();
    if (w == 0 || h == 0) return glyph;
    // The halo takes the opposite lightness of the glyph's own opaque pixels.
    double lightness = 0, weight = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QColor c = glyph.pixelColor(x, y);
            lightness += c.alphaF() * c.lightnessF();
            weight += c.alphaF();
        }
    if (weight == 0) return glyph;
    const QColor halo = lightness / weight < 0.5 ? QColor(0xf6, 0xf5, 0xf4) : QColor(0x2e, 0x34, 0x36);
    const int radius = std::max(1, std::min(w, h) / 16);
    QImage out(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int alpha = 0;
            for (int dy = -radius; dy <= radius; ++dy)
                for (int dx = -radius; dx <= radius; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h || dx * dx + dy * dy > radius * radius + radius) continue;
                    alpha = std::max(alpha, qAlpha(glyph.pixel(nx, ny)));
                }
            QColor c = halo;
            c.setAlpha(alpha);
            out.setPixelColor(x, y, c);
        }
    QPainter painter(&out);
    painter.drawImage(0, 0, glyph);
    painter.end();
    return out;
}

QList<QImage> StatusItem::hostPixmaps(const QIcon& icon) {
    // A host that draws our pixmap instead of the themed icon gives no hint of its panel's
    // colour: the halo keeps the glyph readable on dark and light panels alike.
    QList<QImage> images;
    for (int side : {16, 22, 24, 32, 48}) {
        const QImage image = icon.pixmap(QSize(side, side)).toImage();
        if (!image.isNull() && image.width() == side) images.append(withHalo(image));
    }
    return images;
}

void StatusItem::setMenu(std::function<QMenu*()> build) {
    buildMenu_ = std::move(build);
    refreshMenu();
}

void StatusItem::refreshMenu() {
    if (item_ && item_->menu()) item_->menu()->invalidate();
}

void StatusItem::setKind(Kind kind) {
    if (kind == kind_) return;
    kind_ = kind;
    emit kindChanged(kind_);
}

void StatusItem::useStatusNotifier() {
    // Qt's tray icon would show a second item of its own on this host.
    trayIcon_.reset();
    if (!item_) {
        item_ = std::make_unique<StatusNotifierItem>(QString::fromLatin1(itemId), bus_);
        item_->setTitle(QStringLiteral("Pebblequart"));
        item_->setToolTip(toolTip_);
        serveIcon();
        item_->setMenu([this]() -> QMenu* { return buildMenu_ ? buildMenu_() : nullptr; });
        connect(item_.get(), &StatusNotifierItem::activated, this, &StatusItem::hostActivated);
        connect(item_.get(), &StatusNotifierItem::contextMenuRequested, this, [this](const QPoint& point) {
            emit contextMenuRequested(point.isNull() ? pointerPosition().value_or(point) : point);
        });
        connect(item_->menu(), &DBusMenuExporter::shown, this, [this] {
            hostMenuShown();
            emit menuShown();
        });
    }
    listed_ = false;
    setKind(Kind::StatusNotifier);
    probe_->prepare();
    identifyHostProgram();
    identifyHostAndRegister();
}

void StatusItem::identifyHostProgram() {
    const int query = ++hostProgramQuery_;
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("GetConnectionUnixProcessID"));
    ask << QString::fromLatin1(StatusNotifierItem::watcherService);
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, query](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<uint> reply = *call;
        if (query != hostProgramQuery_) return;
        QString program;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(reply.isError() ? 0 : reply.value()));
        if (!reply.isError() && comm.open(QIODevice::ReadOnly)) program = QString::fromLocal8Bit(comm.readAll()).trimmed();
        if (program == hostProgram_) return;
        hostProgram_ = program;
        serveIcon();
        emit hostProgramChanged();
    });
}

void StatusItem::identifyHostAndRegister() {
    // The menu is settled before any host learns of the item.
    const int query = ++hostQuery_;
    auto owners = std::make_shared<QStringList>();
    for (const char* name : {StatusNotifierItem::watcherService, "org.gnome.Shell"}) {
        QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                          QStringLiteral("/org/freedesktop/DBus"),
                                                          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
        ask << QString::fromLatin1(name);
        auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this, [this, query, owners](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            const QDBusPendingReply<QString> reply = *call;
            // No owner (or no answer) tells no one apart.
            owners->append(reply.isError() ? QString() : reply.value());
            if (owners->size() < 2 || query != hostQuery_) return;
            const QString& either = owners->at(0);
            hostIdentified(!either.isEmpty() && owners->count(either) == 2);
        });
    }
}

void StatusItem::hostIdentified(bool gnomeShell) {
    if (!item_) return;
    hostIsGnomeShell_ = gnomeShell;
    item_->registerWithWatcher();
    listing_.start();
}

void StatusItem::useXEmbed() {
    listing_.stop();
    listed_ = false;
    item_.reset();
    hostPoint_.reset();
    menuPoint_.reset();
    showTrayIcon();
    setKind(Kind::XEmbed);
}

void StatusItem::showTrayIcon() {
    if (trayIcon_) return;
    trayIcon_ = std::make_unique<QSystemTrayIcon>();
    trayIcon_->setIcon(drawn_);
    trayIcon_->setToolTip(toolTip_);
    connect(trayIcon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) emit activated();
        if (reason == QSystemTrayIcon::Context) emit contextMenuRequested(QCursor::pos());
    });
    // Shown once it has an icon: a tray would hold an empty slot meanwhile.
    if (!drawn_.isNull()) trayIcon_->show();
}

bool StatusItem::isOurs(const QString& entry) const {
    if (!item_) return false;
    // Our item's name or our connection's, bare or followed by the item's path ("name/path",
    // GNOME's "name@/path").
    QString name = entry.section(QLatin1Char('/'), 0, 0);
    if (name.endsWith(QLatin1Char('@'))) name.chop(1);
    return !name.isEmpty() && (name == item_->serviceName() || name == item_->uniqueName());
}

void StatusItem::itemRegistered(const QString& entry) {
    if (!isOurs(entry)) return;
    listed_ = true;
    checkListing(false);
}

void StatusItem::itemUnregistered(const QString& entry) {
    if (!isOurs(entry)) return;
    listed_ = false;
    // The host may take it back at once (a restart of its own); if not, the tray stands in.
    if (!listing_.isActive()) listing_.start();
}

void StatusItem::hostRegistered() {
    if (item_) checkListing(false);
}

void StatusItem::checkListing(bool mayFallBack) {
    if (!item_) return;
    QDBusMessage get = QDBusMessage::createMethodCall(
        QString::fromLatin1(StatusNotifierItem::watcherService), QString::fromLatin1(StatusNotifierItem::watcherPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    get << QString::fromLatin1(StatusNotifierItem::watcherService);
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, mayFallBack](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QVariantMap> reply = *call;
        const QVariantMap properties = reply.isError() ? QVariantMap() : reply.value();
        const QVariant items = properties.value(QStringLiteral("RegisteredStatusNotifierItems"));
        // A watcher that does not tell leaves the item as it is.
        if (item_ && items.isValid()) answered(properties, mayFallBack);
        if (mayFallBack) emit listingChecked();
    });
}

void StatusItem::answered(const QVariantMap& properties, bool mayFallBack) {
    bool listed = false;
    for (const QString& entry : properties.value(QStringLiteral("RegisteredStatusNotifierItems")).toStringList())
        listed = listed || isOurs(entry);
    listed_ = listed;
    // A watcher with no panel behind it lists items that nobody shows.
    const bool hosted = properties.value(QStringLiteral("IsStatusNotifierHostRegistered"), true).toBool();
    if (listed && hosted) {
        if (kind_ == Kind::XEmbed) {
            trayIcon_.reset();
            setKind(Kind::StatusNotifier);
        }
    } else if (mayFallBack && kind_ == Kind::StatusNotifier) {
        fallBack();
    }
}

void StatusItem::fallBack() {
    // The item stays registered, so that a host that lists it later brings it back.
    if (!xembedTrayAvailable_()) {
        tellOnce("The panel does not show the status icon and there is no XEmbed tray: start Pebblequart again to "
                 "open it");
        return;
    }
    tellOnce("The panel does not show the status icon; using the XEmbed tray icon instead");
    hostPoint_.reset();
    menuPoint_.reset();
    showTrayIcon();
    setKind(Kind::XEmbed);
}

void StatusItem::tellOnce(const char* line) {
    if (toldFallback_) return;
    toldFallback_ = true;
    std::cout << line << std::endl;
}

void StatusItem::hostActivated(const QPoint& point) {
    // Some hosts send (0, 0) for "somewhere on the item", MATE a point inside its applet, waybar
    // one inside the icon: the pointer is where the click was. On X11 it can be read; under
    // Xwayland it stands still while over a Wayland panel, so the compositor is asked.
    if (PointerProbe::pointerIsLive() || !probe_->canLocate()) {
        setHostPoint(point, pointerPosition(), PointerProbe::pointerIsLive());
        emit activated();
        return;
    }
    probe_->locate(kActivationPointerWaitMs, [this, point](std::optional<QPoint> pointer) {
        if (pointer) setHostPoint(point, pointer, true);
        else setHostPoint(point, pointerPosition(), false);
        emit activated();
    });
}

void StatusItem::setHostPoint(const QPoint& point, std::optional<QPoint> pointer, bool pointerIsLive) {
    auto at = PopoverPlacement::clickPoint(point, pointer, pointerIsLive, PopoverPlacement::allScreens(), inPanelStrip);
    if (!at) return;
    hostPoint_ = at;
    // The click told where the icon is: nothing left for the clear window to hear.
    armAfterDoubleClick_.stop();
    if (probe_->armed()) probe_->disarm();
}

void StatusItem::hostMenuShown() {
    if (hostPoint_ || kind_ != Kind::StatusNotifier || PointerProbe::pointerIsLive() || probe_->canLocate()) return;
    if (hostIsGnomeShell_) readGnomeTrayPosition();
    // The host's menu holds the pointer while it is open (GNOME's does); a clear window laid
    // under it hears where the pointer is when the menu closes, over the entry chosen.
    const int doubleClick = QGuiApplication::styleHints() ? QGuiApplication::styleHints()->mouseDoubleClickInterval() : 400;
    armAfterDoubleClick_.start(std::max(doubleClick, 400) + 100);
}

void StatusItem::locate(std::function<void()> then) {
    if (kind_ != Kind::StatusNotifier || hostPoint_) {
        then();
        return;
    }
    if (PointerProbe::pointerIsLive()) {
        if (auto pointer = pointerPosition()) menuPoint_ = anchorForMenu(*pointer);
        then();
        return;
    }
    if (probe_->canLocate()) {
        probe_->locate(kActivationPointerWaitMs, [this, then](std::optional<QPoint> pointer) {
            if (pointer) menuPoint_ = anchorForMenu(*pointer);
            then();
        });
        return;
    }
    if (auto heard = probe_->heard(kMenuPointerWaitMs)) {
        locatedForMenu(heard, then);
        return;
    }
    if (armAfterDoubleClick_.isActive()) {
        // The entry was chosen within a double click's time of the menu showing.
        armAfterDoubleClick_.stop();
        probe_->arm(kMenuOpenLimitMs);
    }
    if (probe_->armed()) {
        probe_->whenHeard(kMenuPointerWaitMs, [this, then](std::optional<QPoint> pointer) { locatedForMenu(pointer, then); });
        return;
    }
    locatedForMenu(std::nullopt, then);
}

void StatusItem::locatedForMenu(std::optional<QPoint> pointer, const std::function<void()>& then) {
    if (pointer) menuPoint_ = anchorForMenu(*pointer);
    else if (!menuPoint_) menuPoint_ = gnomeTraySide();
    then();
}

std::optional<QPoint> StatusItem::gnomeTraySide() const {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!hostIsGnomeShell_ || !screen) return std::nullopt;
    // Half a popover's width in from the edge, so that it spans that side's first icons.
    const QRect frame = screen->geometry();
    const int half = PopoverWindow::kWidth / 2;
    if (gnomeTrayPosition_ == QLatin1String("left")) return QPoint(frame.left() + half, frame.top());
    if (gnomeTrayPosition_ == QLatin1String("center")) return QPoint(frame.center().x(), frame.top());
    return QPoint(frame.right() + 1 - half, frame.top());
}

void StatusItem::readGnomeTrayPosition() {
    // Read once: it only places a popover opened before any click told where the icon is.
    if (trayPositionQuery_ || !gnomeTrayPosition_.isEmpty()) return;
    // The extension's own setting, read by its command so that no settings library joins the process.
    trayPositionQuery_ = new QProcess(this);
    connect(trayPositionQuery_, &QProcess::finished, this, [this] {
        const QString value =
            QString::fromUtf8(trayPositionQuery_->readAllStandardOutput()).trimmed().remove(QLatin1Char('\''));
        if (trayPositionQuery_->exitCode() == 0 && !value.isEmpty()) gnomeTrayPosition_ = value;
        trayPositionQuery_->deleteLater();
        trayPositionQuery_ = nullptr;
    });
    connect(trayPositionQuery_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || !trayPositionQuery_) return;
        trayPositionQuery_->deleteLater();
        trayPositionQuery_ = nullptr;
    });
    trayPositionQuery_->start(QStringLiteral("gsettings"),
                              {QStringLiteral("get"), QStringLiteral("org.gnome.shell.extensions.appindicator"),
                               QStringLiteral("tray-pos")});
}

QPoint StatusItem::anchorForMenu(const QPoint& pointer) const {
    QScreen* screen = QGuiApplication::screenAt(pointer);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return pointer;
    const QRect frame = screen->geometry();
    // The menu hangs from the icon: the icon is above or below it, on the panel's outer edge
    // (GNOME's top bar is always at the top).
    const bool top = hostIsGnomeShell_ || pointer.y() < frame.center().y();
    return {std::clamp(pointer.x(), frame.left(), frame.right()), top ? frame.top() : frame.bottom()};
}

void StatusItem::setIcon(const QString& themedName, const QIcon& drawn, const QString& tintedThemePath) {
    iconName_ = themedName;
    drawn_ = drawn;
    tintedThemePath_ = tintedThemePath;
    if (trayIcon_) {
        trayIcon_->setIcon(drawn_);
        if (!drawn_.isNull()) trayIcon_->show();
    }
    serveIcon();
}

void StatusItem::serveIcon() {
    if (!item_) return;
    const bool xapp = hostProgram_ == QLatin1String("xapp-sn-watcher");
    const bool installed =
        xapp && desktopThemeHas(QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation), iconName_);
    const ServedIcon served = servedIcon(iconName_, iconThemePath(), tintedThemePath_, xapp, installed);
    item_->setIcon(served.name, served.themePath, hostPixmaps(drawn_));
}

StatusItem::ServedIcon StatusItem::servedIcon(const QString& themedName, const QString& shippedThemePath,
                                              const QString& tintedThemePath, bool hostIsXApp, bool desktopThemeHasIcon) {
    const QString themePath = tintedThemePath.isEmpty() ? shippedThemePath : tintedThemePath;
    if (!hostIsXApp || desktopThemeHasIcon || themedName.isEmpty()) return {themedName, themePath};
    const QString plain = tintedThemePath.isEmpty() ? QString() : TintedStatusIcons::plainFile(tintedThemePath, themedName);
    if (!plain.isEmpty() && QFileInfo::exists(plain)) return {plain, themePath};
    return {QString(), themePath};
}

bool StatusItem::desktopThemeHas(const QStringList& dataFolders, const QString& name) {
    if (name.isEmpty()) return false;
    for (const QString& folder : dataFolders)
        if (QFileInfo::exists(QStringLiteral("%1/icons/hicolor/scalable/status/%2.svg").arg(folder, name))) return true;
    return false;
}

void StatusItem::setToolTip(const QString& text) {
    toolTip_ = text;
    if (trayIcon_) trayIcon_->setToolTip(text);
    if (item_) item_->setToolTip(text);
}

std::optional<QRect> StatusItem::geometry() const {
    if (kind_ == Kind::StatusNotifier) {
        const std::optional<QPoint>& point = hostPoint_ ? hostPoint_ : menuPoint_;
        if (!point) return std::nullopt;
        return QRect(*point, QSize(1, 1));
    }
    if (!trayIcon_ || !QSystemTrayIcon::isSystemTrayAvailable() || !trayIcon_->isVisible()) return std::nullopt;
    const QRect geometry = trayIcon_->geometry();
    if (geometry.isEmpty()) return std::nullopt;
    return geometry;
}

QString StatusItem::iconThemePath() {
    const QDir programDir(QCoreApplication::applicationDirPath());
    const QString installed = QDir::cleanPath(programDir.filePath(QStringLiteral("../share/icons")));
    if (QFileInfo::exists(installed + QLatin1Char('/') + QLatin1String(kStatusIconFile))) return installed;
#if defined(PQ_SOURCE_DIR) && defined(PQ_BUILD_DIR)
    // Only a program inside its build folder reaches back into the source tree.
    const QString build = QDir::cleanPath(QStringLiteral(PQ_BUILD_DIR));
    if (QDir::cleanPath(programDir.absolutePath()).startsWith(build + QLatin1Char('/'))) {
        const QString source = QDir::cleanPath(QStringLiteral(PQ_SOURCE_DIR "/resources"));
        if (QFileInfo::exists(source + QLatin1Char('/') + QLatin1String(kStatusIconFile))) return source;
    }
#endif
    return {};
}
