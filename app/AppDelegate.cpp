#include "AppDelegate.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <iostream>

#include "InfoDictionary.h"
#include "ShellAudio.h"
#include "app/desktop/AnalyticsClient.h"
#include "app/desktop/UserNotificationCenter.h"
#include "app/popover/PopoverPlacement.h"
#include "app/popover/PopoverWindow.h"
#include "app/tray/DesktopLook.h"
#include "app/tray/StatusItem.h"
#include "app/tray/TintedStatusIcons.h"
#include "app/tray/XEmbedTrayColors.h"
#include "common/SymbolImage.h"
#include "engine/MainQueue.h"
#include "engine/UserDefaults.h"
#include "engine/hal/AudioHardware.h"
#include "ui/PopoverHost.h"

namespace {
const char* const kStatusSymbol = "music.mic";
const char* const kForceInputKey = "ForceInputEnabled";
const char* const kForceOutputKey = "ForceOutputEnabled";

AppDelegate::RootViewFactory& rootViewFactory() {
    static AppDelegate::RootViewFactory factory;
    return factory;
}

void printLine(const std::string& line) { std::cout << line << std::endl; }

AnalyticsParams screenViewParams() {
    return {{"screen_name", std::string("main")}, {"screen_class", std::string("ContentView")}};
}
}  // namespace

AppDelegate::AppDelegate(Services services, QObject* parent)
    : QObject(parent), isFirstLaunch(!services.defaults->boolForKey("hasLaunchedBefore")), services_(std::move(services)) {
    // A drawn tray image follows the desktop's light or dark look, as a template image would.
    if (qApp) qApp->installEventFilter(this);
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) drawStatusIcon();
    return QObject::eventFilter(watched, event);
}

AppDelegate::~AppDelegate() {
    // The popover's last hide must not reach services that may already be gone.
    if (popover) popover->disconnect(this);
}

void AppDelegate::setRootViewFactory(RootViewFactory factory) { rootViewFactory() = std::move(factory); }

void AppDelegate::setActivationPolicy(ActivationPolicy policy) {
    if (policy == activationPolicy_) return;
    activationPolicy_ = policy;
    emit activationPolicyChanged(policy);
}

void AppDelegate::applicationDidFinishLaunching() {
    UserDefaults& defaults = *services_.defaults;
    defaults.setBool("hasLaunchedBefore", true);
    if (isFirstLaunch) defaults.setDate("LastDonationReminder", services_.clock->now());

    AnalyticsService& analytics = *services_.analytics;
    QString error;
    if (auto options = AnalyticsOptions::fromFile(services_.analyticsConfigPath, &error)) {
        analytics.configure(*options);
    } else {
        // Without its options the client still keeps its local log.
        printLine("Analytics configuration unreadable (" + error.toStdString() + "); using defaults");
        analytics.configure(AnalyticsOptions{});
    }
    analytics.setAnalyticsCollectionEnabled(true);
    analytics.setSessionTimeoutInterval(1800);

    trackLaunchAndStartHeartbeat();
    setActivationPolicy(ActivationPolicy::Accessory);
    createStatusItem();
    setupPopover();

    ShellAudio& audio = *services_.audio;
    audio.addDevicesListener();
    audio.addDefaultDeviceListener(kPropDefaultInput);
    audio.addDefaultDeviceListener(kPropDefaultOutput);
    audio.addConnectionListener();
    audio.enforceInputDevice();
    audio.enforceOutputDevice();
    audio.restoreAggregateDevices();

    if (isFirstLaunch && !isLoginItemEnabled()) showLoginItemsPrompt();

    UserNotificationCenter& notifications = *services_.notifications;
    notifications.setDelegate([this](const NotificationResponse& response) {
        emit notificationResponseReceived(response);
        didReceiveNotificationResponse(response);
    });
    notifications.requestAuthorization([this](bool granted, std::optional<std::string> error) {
        handleNotificationAuthorization(granted, error);
    });

    setupSoftwareUpdater();

    if (isFirstLaunch) {
        printLine("Launching app first time");
        QPointer<AppDelegate> self(this);
        services_.mainQueue->postAfter(1.0, [self] {
            if (self) self->togglePopover(nullptr);
        });
    }
}

void AppDelegate::trackLaunchAndStartHeartbeat() {
    const InfoDictionary& info = *services_.info;
    const std::string version = info.string(InfoDictionary::shortVersionKey).value_or("unknown");
    const std::string build = info.string(InfoDictionary::versionKey).value_or("unknown");
    UserDefaults& defaults = *services_.defaults;
    AnalyticsService& analytics = *services_.analytics;
    analytics.logEvent("app_launched", {{"version", version},
                                        {"build", build},
                                        {"force_input_enabled", defaults.boolForKey(kForceInputKey)},
                                        {"force_output_enabled", defaults.boolForKey(kForceOutputKey)},
                                        {"is_first_launch", isFirstLaunch}});
    analytics.setUserProperty("app_version", version);
    analytics.setUserProperty("distribution_channel", "direct");

    QPointer<AppDelegate> self(this);
    heartbeatTimer = services_.mainQueue->startRepeating(600, [self] {
        if (self) self->sendHeartbeat();
    });
}

void AppDelegate::sendHeartbeat() {
    ShellAudio& audio = *services_.audio;
    const auto inputs = static_cast<int64_t>(audio.deviceCount(kScopeInput));
    const auto outputs = static_cast<int64_t>(audio.deviceCount(kScopeOutput));
    UserDefaults& defaults = *services_.defaults;
    services_.analytics->logEvent("heartbeat", {{"input_devices", inputs},
                                                {"output_devices", outputs},
                                                {"force_input_enabled", defaults.boolForKey(kForceInputKey)},
                                                {"force_output_enabled", defaults.boolForKey(kForceOutputKey)}});
}

void AppDelegate::handleNotificationAuthorization(bool granted, const std::optional<std::string>& error) {
    if (error) {
        printLine("Error requesting notification permissions: " + *error);
        services_.analytics->logEvent("notification_permission_error", {{"error", *error}});
    } else if (granted) {
        printLine("Notification permissions granted");
        services_.analytics->logEvent("notification_permission_granted");
    } else {
        printLine("Notification permissions denied");
        services_.analytics->logEvent("notification_permission_denied");
    }
}

void AppDelegate::createStatusItem() {
    // What the desktop says of its look counts from the icon's first drawing.
    desktopLook_ = std::make_unique<DesktopLook>(services_.statusItemBus.value_or(QDBusConnection::sessionBus()));
    statusItem = std::make_unique<StatusItem>(services_.statusItemBus.value_or(QDBusConnection::sessionBus()),
                                              services_.xembedTrayAvailable);
    statusItem->setToolTip(QStringLiteral("Pebblequart"));
    drawStatusIcon();
    statusItem->setMenu([this] { return makeStatusItemMenu(QColor::fromRgba(hostMenuSymbolTint)); });
    connect(statusItem.get(), &StatusItem::activated, this, [this] { togglePopover(statusItem.get()); });
    connect(statusItem.get(), &StatusItem::contextMenuRequested, this, &AppDelegate::showStatusItemMenu);
    // The host showing the menu it draws counts as a showing of the settings menu, as ours does.
    connect(statusItem.get(), &StatusItem::menuShown, this, [this] {
        services_.analytics->logEvent("show_settings_menu");
        // A click on the icon that opens the host's menu (GNOME's single click) takes the
        // popover's focus, which closes it: that click closed the popover.
        if (lastFocusLossClose_ && withinSameClick(lastFocusLossClose_->at)) closedByClickOnIcon();
        else lastHostMenuShown_ = services_.clock->now();
    });
    connect(this, &AppDelegate::popoverShown, this, &AppDelegate::statusItemMenuChanged);
    connect(this, &AppDelegate::popoverHidden, this, &AppDelegate::statusItemMenuChanged);
    // An XEmbed tray that took over from a panel's watcher gets the drawn icon in its colours.
    connect(statusItem.get(), &StatusItem::kindChanged, this, [this] { drawStatusIcon(); });
    // The icon's colour is looked at again whenever something new is known of the panel: who
    // hosts the item, what the desktop says, the panel drawn by the time it lists the item,
    // and where the icon is once a click told.
    connect(desktopLook_.get(), &DesktopLook::changed, this, [this] { drawStatusIcon(); });
    connect(statusItem.get(), &StatusItem::hostProgramChanged, this, [this] {
        if (statusItem->hostProgram() == QLatin1String("swaybar")) desktopLook_->askSwayBar();
        drawStatusIcon();
    });
    connect(statusItem.get(), &StatusItem::listingChecked, this, [this] { drawStatusIcon(); });
    connect(this, &AppDelegate::popoverShown, this, [this] { drawStatusIcon(); });
}

PopoverHost AppDelegate::popoverHost() {
    PopoverHost host;
    host.defaults = services_.defaults;
    host.mainQueue = services_.mainQueue;
    host.clock = services_.clock;
    host.showSettingsMenu = [this](QWidget* gear) { showSettingsMenu(gear); };
    if (services_.info) host.donateURL = services_.info->string(InfoDictionary::donateURLKey);
    return host;
}

void AppDelegate::setupPopover() {
    QWidget* root = rootViewFactory() ? rootViewFactory()(popoverHost()) : nullptr;
    if (!root) root = new QWidget;
    root->setObjectName(root->objectName().isEmpty() ? QStringLiteral("ContentView") : root->objectName());
    popover = std::make_unique<PopoverWindow>(root, services_.popoverStyle.value_or(PopoverWindow::styleForDisplay()));
    popover->onAnchorClicked = [this] { togglePopover(statusItem.get()); };
    connect(popover.get(), &PopoverWindow::closedByFocusLoss, this, [this] {
        lastFocusLossClose_ = FocusLossClose{services_.clock->now(), popover->anchorTarget()};
        // The host's menu took the focus: a click on the icon opened it, and closed the popover.
        if (withinSameClick(lastHostMenuShown_)) closedByClickOnIcon();
    });
    connect(popover.get(), &PopoverWindow::shown, this, &AppDelegate::popoverShown);
    connect(popover.get(), &PopoverWindow::hidden, this, [this] {
        // Every close stops the microphone, a click outside included: nothing is on screen to
        // show its level. The bar keeps its state and resumes metering at the next opening.
        if (services_.audio) services_.audio->stopLevelMonitor();
        emit popoverHidden();
    });
}

std::optional<QRect> AppDelegate::statusButtonGeometry() const {
    if (!statusItem) return std::nullopt;
    if (services_.statusButtonGeometry) return services_.statusButtonGeometry();
    return statusItem->geometry();
}

void AppDelegate::togglePopover(QObject* sender) {
    if (!popover) return;
    if (popover->isShown()) {
        popover->close(sender);  // stops the level monitor
        services_.analytics->logEvent("popover_closed");
        return;
    }
    const std::optional<QRect> button = statusButtonGeometry();
    if (isClosingClick(sender, button)) {
        // That click closed it: it counts as the toggle's close.
        lastFocusLossClose_.reset();
        services_.analytics->logEvent("popover_closed");
        return;
    }
    lastFocusLossClose_.reset();
    if (button) {
        popover->showRelativeTo(*button);
        services_.analytics->logEvent("popover_opened");
    } else {
        showPopoverDetached();
        services_.analytics->logEvent("popover_opened_detached");
    }
    services_.analytics->logEvent("screen_view", screenViewParams());
}

bool AppDelegate::isClosingClick(QObject* sender, const std::optional<QRect>& button) const {
    // Only a click on the item itself: starting the program again toggles whatever happened before.
    if (!lastFocusLossClose_ || !sender || sender != statusItem.get() || !button) return false;
    return withinSameClick(lastFocusLossClose_->at) && lastFocusLossClose_->anchor.contains(button->center());
}

bool AppDelegate::withinSameClick(const std::optional<TimePoint>& at) const {
    if (!at) return false;
    const double elapsed = std::chrono::duration<double>(services_.clock->now() - *at).count();
    return elapsed >= 0 && elapsed <= kSameClickSeconds;
}

void AppDelegate::closedByClickOnIcon() {
    lastFocusLossClose_.reset();
    lastHostMenuShown_.reset();
    services_.analytics->logEvent("popover_closed");
}

std::optional<QRect> AppDelegate::detachedAnchorRect() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    const QRect frame = screen->geometry();
    return QRect(frame.x() + frame.width() - 100, frame.y() + 22, 1, 1);
}

void AppDelegate::showPopoverDetached() {
    if (!popover) return;
    // A Qt window needs no anchor window of its own: it is placed at the anchor directly, which
    // lies below the top edge, not in a panel.
    if (auto anchor = detachedAnchorRect()) popover->showRelativeTo(*anchor, false);
}

bool AppDelegate::applicationShouldHandleReopen() {
    togglePopover(nullptr);
    return true;
}

bool AppDelegate::statusBarIsDark() const {
    if (services_.panelIsDark) return services_.panelIsDark();
    if (auto dark = desktopLook_ ? desktopLook_->prefersDark() : std::nullopt) return *dark;
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

PanelColour::Look AppDelegate::panelLook() const {
    PanelColour::Look look;
    look.text = services_.trayForeground ? services_.trayForeground() : XEmbedTrayColors::foreground();
    if (services_.panelBackground) {
        look.background = services_.panelBackground();
    } else {
        const std::optional<QRect> icon = statusItem ? statusItem->geometry() : std::nullopt;
        look.background = PanelColour::onX11Screen(icon ? std::optional<QPoint>(icon->center()) : std::nullopt);
        const auto bar = desktopLook_ ? desktopLook_->swayBar() : std::nullopt;
        if (!look.background && bar && statusItem && statusItem->hostProgram() == QLatin1String("swaybar")) {
            look.background = bar->background;
            if (!look.text) look.text = bar->text;
        }
    }
    look.dark = statusBarIsDark();
    return look;
}

QColor AppDelegate::statusIconTint() const {
    // What the tray asks for, where it reads on the panel; else what stands out from the panel
    // or, where its colour is unknown, from a panel as light or dark as the desktop.
    return PanelColour::glyphFor(panelLook());
}

void AppDelegate::updateStatusItemIcon() {
    if (!statusItem) return;
    statusIconBadged_ = services_.defaults->stringForKey(pendingUpdateVersionKey).has_value();
    drawStatusIcon();
    statusItemMenuChanged();
}

void AppDelegate::drawStatusIcon() {
    if (!statusItem) return;
    const PanelColour::Look look = panelLook();
    const QColor glyph = PanelColour::glyphFor(look);
    QColor outline = PanelColour::outlineFor(look, glyph);
    // A panel read again comes out a shade apart (a hovered item, a blend): the same outline
    // serves, and hosts are not sent a new icon for it.
    if (drawnStatusIcon_ && PanelColour::contrast(QColor(std::get<2>(*drawnStatusIcon_)), outline) < 1.1)
        outline = QColor(std::get<2>(*drawnStatusIcon_));
    // Files only for panels that read them.
    const QString tinted = statusItem->kind() == StatusItem::Kind::StatusNotifier
                               ? TintedStatusIcons::write(TintedStatusIcons::defaultBase(), glyph, outline)
                               : QString();
    const auto drawn = std::make_tuple(statusIconBadged_, glyph.rgb(), outline.rgb(), tinted);
    if (drawnStatusIcon_ == drawn) return;
    drawnStatusIcon_ = drawn;
    if (!statusIconBadged_) {
        statusItem->setIcon(QString::fromLatin1(statusIconName), SymbolImage::icon(kStatusSymbol, glyph), tinted);
        return;
    }
    QIcon icon;
    for (int ratio : {1, 2}) icon.addPixmap(QPixmap::fromImage(badgedStatusImage(ratio, glyph)));
    statusItem->setIcon(QString::fromLatin1(badgedStatusIconName), icon, tinted);
}

QImage AppDelegate::badgedStatusImage(int devicePixelRatio, std::optional<QColor> tint) {
    QImage image(18 * devicePixelRatio, 18 * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.scale(devicePixelRatio, devicePixelRatio);
    drawBadgedStatusIcon(painter, QRectF(0, 0, 18, 18), tint);
    painter.end();
    return image;
}

bool AppDelegate::drawBadgedStatusIcon(QPainter& painter, const QRectF& destination, std::optional<QColor> tint) {
    if (!SymbolImage::exists(kStatusSymbol)) return false;
    // With the tray icon gone there is no panel to match: black, as on a light one.
    if (!tint) tint = statusItem ? statusIconTint() : QColor(Qt::black);
    SymbolImage::draw(painter, kStatusSymbol, destination, *tint);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(52, 199, 89));  // system green
    // The dot sits in the bottom right corner, one point in from both edges.
    painter.drawEllipse(QRectF(destination.x() + destination.width() - 7, destination.y() + destination.height() - 7, 6, 6));
    painter.restore();
    return true;
}
