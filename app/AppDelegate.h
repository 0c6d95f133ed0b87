#pragma once
// app/: the process (main) and the AppDelegate, which wires the engine, the rooms below it
// (tray/, popover/, updates/, desktop/) and the popover views together. Only this level sees
// all of them; the rooms know little of each other, and the views nothing of the shell.

#include <QColor>
#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "app/desktop/UserNotificationCenter.h"
#include "app/popover/PopoverWindow.h"
#include "app/tray/PanelColour.h"
#include "app/updates/SoftwareUpdater.h"
#include "engine/Clock.h"
#include "engine/Registration.h"

class QMenu;
class QPainter;
class QRectF;
class QWidget;

class AlertPresenter;
class AnalyticsService;
class Clock;
class DesktopLook;
class InfoDictionary;
class LauncherBadge;
class LoginItemService;
class MainQueue;
struct PopoverHost;
class ShellAudio;
class StatusItem;
class UserDefaults;

// Accessory: no taskbar entry, the popover only. Regular: while the updater shows its window.
enum class ActivationPolicy { Accessory, Regular };

// The application shell: launch sequence, tray icon and popover, settings menu, launch at
// login and update hooks. One per process, made by main().
class AppDelegate : public QObject, public SoftwareUpdaterDelegate {
    Q_OBJECT
public:
    // Everything the shell talks to. main() wires the real ones; tests wire recording fakes.
    struct Services {
        UserDefaults* defaults = nullptr;
        MainQueue* mainQueue = nullptr;
        Clock* clock = nullptr;
        AnalyticsService* analytics = nullptr;
        UserNotificationCenter* notifications = nullptr;
        LauncherBadge* launcherBadge = nullptr;
        ShellAudio* audio = nullptr;
        const InfoDictionary* info = nullptr;
        LoginItemService* loginItems = nullptr;
        AlertPresenter* alerts = nullptr;
        // Where the analytics options are read from.
        QString analyticsConfigPath = QStringLiteral(":/analytics.json");
        // Makes the updater when the launch sequence starts it; empty: no updater.
        std::function<std::shared_ptr<SoftwareUpdater>(AppDelegate&)> makeSoftwareUpdater;
        // The tray icon's place on screen; empty: asks the tray. Absent: no tray button.
        std::function<std::optional<QRect>()> statusButtonGeometry;
        // Whether the panel behind the tray icon is dark; empty: judged from the palette.
        std::function<bool()> panelIsDark;
        // The colour an XEmbed tray asks its icons to be; empty: read from the tray.
        std::function<std::optional<QColor>()> trayForeground;
        // The panel's colour behind the status icon; empty: looked for on the screen, and in
        // sway's settings for its own bar.
        std::function<std::optional<QColor>()> panelBackground;
        // The bus the status item looks for a StatusNotifierWatcher on; absent: the session bus.
        std::optional<QDBusConnection> statusItemBus;
        // How the popover takes the keyboard and hears of clicks outside; absent: what suits the display.
        std::optional<PopoverStyle> popoverStyle;
        // Whether an XEmbed tray could take the icon from a panel that does not show our item;
        // empty: asks Qt.
        std::function<bool()> xembedTrayAvailable;
    };

    explicit AppDelegate(Services services, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The popover's root view, given what the shell offers it. main() installs the popover
    // interface's factory; without one the popover hosts an empty widget.
    using RootViewFactory = std::function<QWidget*(const PopoverHost&)>;
    static void setRootViewFactory(RootViewFactory factory);

    // Fields, in the order the shell relies on.
    std::unique_ptr<StatusItem> statusItem;
    std::unique_ptr<PopoverWindow> popover;
    Registration heartbeatTimer;
    const bool isFirstLaunch;
    std::shared_ptr<SoftwareUpdater> softwareUpdater;
    const std::string pendingUpdateVersionKey = "PendingUpdateVersion";

    // Launch, tray icon and popover (AppDelegate.cpp).
    void applicationDidFinishLaunching();
    void setupPopover();
    void updateStatusItemIcon();
    void togglePopover(QObject* sender = nullptr);
    void showPopoverDetached();
    void trackLaunchAndStartHeartbeat();
    void sendHeartbeat();
    void handleNotificationAuthorization(bool granted, const std::optional<std::string>& error);
    // A second start of the program asked for the popover; answers true.
    bool applicationShouldHandleReopen();
    // The themed icons a StatusNotifierItem host draws in its panel's colour.
    static constexpr const char* statusIconName = "pebblequart-status-symbolic";
    static constexpr const char* badgedStatusIconName = "pebblequart-status-update-symbolic";
    // The 18 x 18 tray image with a green dot while an update is pending.
    // The symbol is drawn in `tint`, else in statusIconTint().
    bool drawBadgedStatusIcon(QPainter& painter, const QRectF& destination, std::optional<QColor> tint = std::nullopt);
    QImage badgedStatusImage(int devicePixelRatio = 1, std::optional<QColor> tint = std::nullopt);

    // Settings menu and launch at login (AppDelegateSettingsMenu.cpp).
    // Opens at `source` (the gear it was asked from), else at the pointer.
    void showSettingsMenu(QWidget* source = nullptr);
    // The menu as showSettingsMenu pops it up, built afresh from the current state.
    QMenu* makeSettingsMenu();
    // The 16 x 16 image of the update item while an update is pending.
    bool drawBadgedUpdateMenuIcon(QPainter& painter, const QRectF& destination);
    QImage badgedUpdateMenuImage(int devicePixelRatio = 1);
    void createMultiDevice();
    void checkForUpdates();
    void toggleLoginItems();
    void addToLoginItems();
    void removeFromLoginItems();
    void cleanInactiveDevices();
    void getSupport();
    void showLoginItemsPrompt();
    bool isLoginItemEnabled() const;
    // The menu shown last, while it exists.
    QPointer<QMenu> settingsMenu;
    // The status item's menu: an entry that opens or closes the popover, then the settings
    // menu's entries, built afresh from the current state. Its symbols are drawn in `tint`,
    // else as the settings menu's are.
    QMenu* makeStatusItemMenu(std::optional<QColor> tint = std::nullopt);
    // Pops the status item's menu up at `at` (screen coordinates), for hosts that do not draw
    // it themselves; logs "show_settings_menu" as the gear's menu does.
    void showStatusItemMenu(const QPoint& at);
    QPointer<QMenu> statusItemMenu;
    // Panels draw the status item's menu in colours we cannot know: a mid grey has over 3:1
    // against light and dark menus alike.
    static constexpr QRgb hostMenuSymbolTint = 0xff888888;

    // Update hooks (AppDelegateUpdateHooks.cpp).
    void setupSoftwareUpdater();
    void clearPendingUpdateIfInstalled();
    void updateCheckWillBeScheduled(SoftwareUpdater& updater, double delaySeconds) override;
    bool remindsOfScheduledUpdates() override;
    void updateWillBeShown(bool handleShowing, const AppcastItem& update, const UpdateState& state) override;
    void updateGotUserAttention(const AppcastItem& update) override;
    void updateInteractionWillFinish() override;
    void didReceiveNotificationResponse(const NotificationResponse& response);
    // The updater of the running application: the feed of Info.json, the services' settings,
    // queue and clock. What main() hands in as Services::makeSoftwareUpdater.
    static std::shared_ptr<SoftwareUpdater> makeStandardSoftwareUpdater(AppDelegate& delegate);

    ActivationPolicy activationPolicy() const { return activationPolicy_; }
    void setActivationPolicy(ActivationPolicy policy);

    // Where the status item is: the point its host gave at the last click, or the XEmbed
    // tray icon's geometry. Absent when nothing tells.
    std::optional<QRect> statusButtonGeometry() const;
    bool statusBarIsDark() const;
    // What is known of the panel behind the status icon.
    PanelColour::Look panelLook() const;
    // The colour the status symbol is drawn in where the host does not draw it itself.
    QColor statusIconTint() const;
    // Where the detached popover is anchored: 100 px left of the primary screen's right
    // edge, 22 px below its top. Absent without a screen.
    static std::optional<QRect> detachedAnchorRect();
    // A click on the status item that takes the focus from the popover closes it before the
    // host reports the click: a report this soon after, at the same place, was that click.
    static constexpr double kSameClickSeconds = 0.6;

    const Services& services() const { return services_; }

signals:
    void activationPolicyChanged(ActivationPolicy policy);
    void popoverShown();
    void popoverHidden();
    // A response from the notification centre, right before it is handled.
    void notificationResponseReceived(const NotificationResponse& response);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createStatusItem();
    PopoverHost popoverHost();
    void drawStatusIcon();
    void addSettingsItems(QMenu* menu, const QColor& tint);
    QImage badgedUpdateMenuImage(int devicePixelRatio, const QColor& tint);
    void drawBadgedUpdateMenuIcon(QPainter& painter, const QRectF& destination, const QColor& tint);
    // The status item's menu shows a state that has changed.
    void statusItemMenuChanged();

    // The click on the status item that closed the popover by taking its focus, if it was one.
    bool isClosingClick(QObject* sender, const std::optional<QRect>& button) const;
    bool withinSameClick(const std::optional<TimePoint>& at) const;
    void closedByClickOnIcon();

    Services services_;
    ActivationPolicy activationPolicy_ = ActivationPolicy::Regular;
    struct FocusLossClose {
        TimePoint at;
        QRect anchor;
    };
    std::optional<FocusLossClose> lastFocusLossClose_;
    std::optional<TimePoint> lastHostMenuShown_;
    bool statusIconBadged_ = false;  // which form updateStatusItemIcon chose last
    std::unique_ptr<DesktopLook> desktopLook_;
    // What the status icon was last drawn as: badged, glyph and outline colour, tinted folder.
    std::optional<std::tuple<bool, QRgb, QRgb, QString>> drawnStatusIcon_;
};
