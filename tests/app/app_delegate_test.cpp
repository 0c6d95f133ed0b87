// The application delegate offscreen: launch order, heartbeat, permission answers, the
// popover toggle and its placement, the badged tray icon and the login prompt's language.
#include <QApplication>
#include <QMenu>
#include <QJsonObject>
#include <QPalette>
#include <QStyle>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>

#include "ShellFakes.h"
#include "app/AppDelegate.h"
#include "app/InfoDictionary.h"
#include "app/popover/PopoverWindow.h"
#include "app/tray/StatusItem.h"
#include "app/tray/XEmbedTrayColors.h"
#include "common/LocalizationManager.h"
#include "engine/UserDefaults.h"
#include "support/FakeClock.h"
#include "ui/PopoverHost.h"

namespace {
// The fields are read through lambdas that capture this, so changing them after make(), as with
// trayButton->translate later on, changes what the delegate sees on its next query.
struct ShellWorld : RecordingShell {
    std::optional<QRect> trayButton;  // absent: no tray
    bool darkPanel = false;
    bool judgeByPalette = false;  // the delegate's own judgement instead of darkPanel
    std::optional<QColor> trayColor;  // what an XEmbed tray asks for; absent: it says nothing
    std::optional<PopoverStyle> popoverStyle;
    std::unique_ptr<AppDelegate> delegate;

    AppDelegate& make() {
        AppDelegate::Services s = services();
        // The updater factory records "updater.start", which is the last entry of kLaunchTail, and
        // hands back an empty pointer.
        s.makeSoftwareUpdater = [this](AppDelegate&) {
            log.push_back("updater.start");
            return std::shared_ptr<SoftwareUpdater>();
        };
        s.statusButtonGeometry = [this] { return trayButton; };
        // When judgeByPalette is set, panelIsDark keeps whatever services() gave, and the
        // delegate's own judgement of the palette decides.
        if (!judgeByPalette) s.panelIsDark = [this] { return darkPanel; };
        s.trayForeground = [this] { return trayColor; };
        s.popoverStyle = popoverStyle;
        delegate = std::make_unique<AppDelegate>(s);
        return *delegate;
    }
    // Launches and forgets what the launch recorded.
    AppDelegate& launched() {
        // Marking a previous launch skips the login prompt and the delayed opening. The log and
        // analytics are then cleared, so each test sees only what happens after launch.
        defaults.setBool("hasLaunchedBefore", true);
        make().applicationDidFinishLaunching();
        log.clear();
        analytics.events.clear();
        return *delegate;
    }
    AnalyticsParams paramsOf(const std::string& event) const {
        for (const auto& e : analytics.events)
            if (e.name == event) return e.params;
        return {};
    }
};

// Entries are compared exactly and in order, so spelling and spacing matter, including the
// trailing space after "dIn".
const CallLog kLaunchHead = {
    "analytics.configure",
    "analytics.collection on",
    "analytics.timeout 1800",
    "event app_launched",
    "property app_version=1.4",
    "property distribution_channel=direct",
    "queue.startRepeating 600",
    "audio.addDevicesListener",
    "audio.addDefaultDeviceListener dIn ",
    "audio.addDefaultDeviceListener dOut",
    "audio.addConnectionListener",
    "audio.enforceInputDevice",
    "audio.enforceOutputDevice",
    "audio.restoreAggregateDevices",
};
const CallLog kLaunchTail = {"notifications.setDelegate", "notifications.requestAuthorization", "updater.start"};

CallLog concat(std::initializer_list<CallLog> parts) {
    CallLog out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

QColor pixel(const QImage& image, int x, int y) { return image.pixelColor(x, y); }
// A pixel is "green" when it is opaque enough, has green above 150, and has red and blue low. A
// pixel is a "shade" of a value when each channel is within 40 of it. For example, (230, 240, 250)
// counts as a shade of 255.
bool isGreen(const QColor& c) { return c.alpha() > 200 && c.green() > 150 && c.red() < 120 && c.blue() < 140; }
bool isShade(const QColor& c, int value) {
    return c.alpha() > 200 && std::abs(c.red() - value) < 40 && std::abs(c.green() - value) < 40 &&
           std::abs(c.blue() - value) < 40;
}
}  // namespace

class AppDelegateTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test function and resets the palette, because some tests install their own
    // palette.
    void init() { QApplication::setPalette(QApplication::style()->standardPalette()); }

    void firstLaunchRunsEveryStepInOrderAndOpensThePopoverASecondLater() {
        ShellWorld w;
        bool uiReady = false;
        // The fake audio calls this at its first call, and it records whether the status item and
        // a hidden popover already exist under the accessory policy. That proves the UI is built
        // before audio setup starts.
        w.audio.beforeFirstCall = [&] {
            uiReady = w.delegate->statusItem && w.delegate->popover && !w.delegate->popover->isShown() &&
                      w.delegate->activationPolicy() == ActivationPolicy::Accessory;
        };
        AppDelegate& d = w.make();
        QVERIFY(d.isFirstLaunch);
        StdoutLines out;
        d.applicationDidFinishLaunching();

        // A first launch inserts the login-item check and the alert between the head and the tail,
        // then schedules the popover one second later.
        QCOMPARE(w.log, concat({kLaunchHead, {"loginItems.isEnabled", "alert"}, kLaunchTail, {"queue.postAfter 1"}}));
        QVERIFY(uiReady);
        QCOMPARE(out.take(), std::vector<std::string>{"Launching app first time"});
        QVERIFY(w.defaults.boolForKey("hasLaunchedBefore"));
        // The donation reminder date is the current fake time, in reference-date seconds.
        QCOMPARE(w.defaults.dateForKey("LastDonationReminder"), Date{toReferenceSeconds(w.clock.now())});
        QVERIFY(d.isFirstLaunch);  // fixed for the whole first run
        QCOMPARE(std::get<bool>(w.paramsOf("app_launched").at("is_first_launch")), true);
        QVERIFY(!d.popover->isShown());

        // After 0.99 s the popover is still closed; the further 0.01 s reaches the one-second mark
        // and shows it.
        w.queue.advance(0.99);
        QVERIFY(!d.popover->isShown());
        w.queue.advance(0.01);
        QVERIFY(d.popover->isShown());
        QCOMPARE(w.analytics.eventNames().back(), std::string("screen_view"));
    }

    void laterLaunchSkipsTheReminderThePromptAndTheOpening() {
        ShellWorld w;
        w.defaults.setBool("hasLaunchedBefore", true);
        AppDelegate& d = w.make();
        QVERIFY(!d.isFirstLaunch);
        StdoutLines out;
        d.applicationDidFinishLaunching();
        QCOMPARE(w.log, concat({kLaunchHead, kLaunchTail}));
        QVERIFY(out.take().empty());
        QVERIFY(!w.defaults.dateForKey("LastDonationReminder"));
        QCOMPARE(std::get<bool>(w.paramsOf("app_launched").at("is_first_launch")), false);
        w.queue.advance(5);
        QVERIFY(!d.popover->isShown());
    }

    void storedFalseFlagCountsAsFirstLaunch() {
        ShellWorld w;
        // A stored false counts the same as no stored value.
        w.defaults.setBool("hasLaunchedBefore", false);
        QVERIFY(w.make().isFirstLaunch);
    }

    void promptIsSkippedWhenAlreadyALoginItemAndRegistersOnYes() {
        {
            ShellWorld w;
            // When the app is already a login item, no alert is shown.
            w.loginItems.enabled = true;
            w.make().applicationDidFinishLaunching();
            QCOMPARE(w.log, concat({kLaunchHead, {"loginItems.isEnabled"}, kLaunchTail, {"queue.postAfter 1"}}));
        }
        {
            ShellWorld w;
            // Answer 0 picks the first button, the localized "yes". That registers the login item
            // and logs the success event.
            w.alerts.answer = 0;
            w.make().applicationDidFinishLaunching();
            QCOMPARE(w.log,
                     concat({kLaunchHead,
                             {"loginItems.isEnabled", "alert", "loginItems.register", "event add_to_login_items_success"},
                             kLaunchTail,
                             {"queue.postAfter 1"}}));
        }
    }

    void loginPromptSpeaksTheChosenLanguage() {
        // The tables are tested with the localization; here only that the prompt goes through it.
        for (const char* locale : {"en_US", "fi_FI"}) {
            // The override is set for each locale and cleared after the loop, so later tests use
            // the normal locale.
            LocalizationManager::setLocaleOverride(QLocale(locale));
            ShellWorld w;
            w.make().applicationDidFinishLaunching();
            QCOMPARE(w.alerts.shown.size(), size_t(1));
            const AlertPresenter::Alert& alert = w.alerts.shown.front();
            QCOMPARE(alert.title, LocalizationManager::localizedString("login_items_title"));
            QCOMPARE(alert.title, QStringLiteral("Start Pebblequart at login?"));
            QCOMPARE(alert.buttons.size(), 2);
            QCOMPARE(alert.buttons[0], LocalizationManager::localizedString("alert_yes"));
            // The first button must differ from its key, which proves the text was looked up
            // rather than passed through.
            QVERIFY(alert.buttons[0] != "alert_yes");
        }
        LocalizationManager::setLocaleOverride(std::nullopt);
    }

    void launchEventCarriesVersionsAndFlags_data() {
        QTest::addColumn<QJsonObject>("info");
        QTest::addColumn<bool>("forceIn");
        QTest::addColumn<bool>("forceOut");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        // Each version value is read from its key in the info dictionary. A missing key or a
        // non-string value becomes "unknown", as the last two rows show.
        QTest::newRow("both keys, no flags") << QJsonObject{{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "42"}}
                                             << false << false << "1.4" << "42";
        QTest::newRow("no keys") << QJsonObject{} << true << false << "unknown" << "unknown";
        QTest::newRow("not strings") << QJsonObject{{"CFBundleShortVersionString", 2}, {"CFBundleVersion", true}}
                                     << false << true << "unknown" << "unknown";
    }
    void launchEventCarriesVersionsAndFlags() {
        QFETCH(QJsonObject, info);
        QFETCH(bool, forceIn);
        QFETCH(bool, forceOut);
        QFETCH(QString, version);
        QFETCH(QString, build);
        ShellWorld w;
        w.info = InfoDictionary(info);
        if (forceIn) w.defaults.setBool("ForceInputEnabled", true);
        if (forceOut) w.defaults.setBool("ForceOutputEnabled", true);
        w.make().applicationDidFinishLaunching();
        const AnalyticsParams expected{{"version", version.toStdString()},
                                       {"build", build.toStdString()},
                                       {"force_input_enabled", forceIn},
                                       {"force_output_enabled", forceOut},
                                       {"is_first_launch", true}};
        // The whole parameter map is compared, so any extra key would fail the test.
        // is_first_launch is true because no previous launch is stored.
        QVERIFY(w.paramsOf("app_launched") == expected);
        const std::string appVersion = "property app_version=" + version.toStdString();
        QVERIFY(std::find(w.log.begin(), w.log.end(), appVersion) != w.log.end());
    }

    void heartbeatEveryTenMinutesWithFreshCounts() {
        ShellWorld w;
        w.launched();
        // The heartbeat repeats every 600 s, so nothing fires at 599 and one event fires at 600.
        w.queue.advance(599);
        QVERIFY(w.analytics.events.empty());
        w.queue.advance(1);
        QCOMPARE(w.analytics.eventNames(), std::vector<std::string>{"heartbeat"});
        const AnalyticsParams none{{"input_devices", int64_t(0)},
                                   {"output_devices", int64_t(0)},
                                   {"force_input_enabled", false},
                                   {"force_output_enabled", false}};
        QVERIFY(w.analytics.events[0].params == none);

        // Device counts and force flags are read at each beat, so these changes appear in the
        // heartbeat at 1200 s.
        w.audio.inputs = 3;
        w.audio.outputs = 2;
        w.defaults.setBool("ForceOutputEnabled", true);
        w.queue.advance(600);
        QCOMPARE(w.analytics.events.size(), size_t(2));
        const AnalyticsParams later{{"input_devices", int64_t(3)},
                                    {"output_devices", int64_t(2)},
                                    {"force_input_enabled", false},
                                    {"force_output_enabled", true}};
        QVERIFY(w.analytics.events[1].params == later);
    }

    void heartbeatStopsWithTheDelegate() {
        ShellWorld w;
        w.launched();
        // Two whole periods pass after the delegate is destroyed without any heartbeat, so its
        // destruction must stop the repeating task.
        w.delegate.reset();
        w.queue.advance(1200);  // must not reach a dead delegate
        QVERIFY(w.analytics.events.empty());
    }

    void permissionAnswers_data() {
        QTest::addColumn<bool>("granted");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("event");
        QTest::newRow("granted") << true << QString() << "Notification permissions granted"
                                 << "notification_permission_granted";
        QTest::newRow("denied") << false << QString() << "Notification permissions denied"
                                << "notification_permission_denied";
        // When an error is given, it decides the outcome even if granted is true, and it is the
        // only case that adds an "error" parameter.
        QTest::newRow("error, not granted") << false << "no notification service"
                                            << "Error requesting notification permissions: no notification service"
                                            << "notification_permission_error";
        QTest::newRow("error wins over granted") << true << "broken"
                                                 << "Error requesting notification permissions: broken"
                                                 << "notification_permission_error";
    }
    void permissionAnswers() {
        QFETCH(bool, granted);
        QFETCH(QString, error);
        QFETCH(QString, line);
        QFETCH(QString, event);
        ShellWorld w;
        w.launched();
        // The fake keeps the completion handler passed to requestAuthorization during launch;
        // calling it stands for the system's answer.
        QVERIFY(w.notifications.answer);
        StdoutLines out;
        // A null QString means no error at all, which is different from an empty message.
        w.notifications.answer(granted, error.isNull() ? std::nullopt : std::optional(error.toStdString()));
        QCOMPARE(out.take(), std::vector<std::string>{line.toStdString()});
        QCOMPARE(w.analytics.eventNames(), std::vector<std::string>{event.toStdString()});
        const AnalyticsParams expected =
            error.isNull() ? AnalyticsParams{} : AnalyticsParams{{"error", error.toStdString()}};
        QVERIFY(w.analytics.events[0].params == expected);
    }

    void toggleOpensUnderTheTrayIconAndCloses() {
        ShellWorld w;
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // The button is a 22-pixel square at the top centre. For a button at x 949, its right edge
        // is 970 and its centre x is 959, and the 340x400 popover must be centred on that x, with
        // its top one pixel below the button's inclusive bottom.
        w.trayButton = QRect(screen.center().x() - 11, screen.top(), 22, 22);
        AppDelegate& d = w.launched();

        d.togglePopover(d.statusItem.get());
        QVERIFY(d.popover->isShown());
        QCOMPARE(w.analytics.eventNames(), (std::vector<std::string>{"popover_opened", "screen_view"}));
        QVERIFY(w.analytics.events[1].params ==
                (AnalyticsParams{{"screen_name", std::string("main")}, {"screen_class", std::string("ContentView")}}));
        const QRect g = d.popover->geometry();
        QCOMPARE(g.size(), QSize(340, 400));
        QCOMPARE(g.top(), w.trayButton->bottom() + 1);
        QCOMPARE(g.center().x(), w.trayButton->center().x());

        w.log.clear();
        d.togglePopover(d.statusItem.get());
        QVERIFY(!d.popover->isShown());
        // A close by toggling stops the level monitor first, then logs the close event.
        QCOMPARE(w.log, (CallLog{"audio.stopLevelMonitor", "event popover_closed"}));
    }

    void withoutTrayThePopoverOpensDetachedNearTheTopRight() {
        ShellWorld w;
        AppDelegate& d = w.launched();
        d.togglePopover(nullptr);
        QVERIFY(d.popover->isShown());
        QCOMPARE(w.analytics.eventNames(), (std::vector<std::string>{"popover_opened_detached", "screen_view"}));
        const QRect frame = QGuiApplication::primaryScreen()->geometry();
        const QRect anchor = *AppDelegate::detachedAnchorRect();
        // With no tray, the anchor is a 1x1 rectangle 100 pixels in from the screen's right edge
        // and 22 below its top. On a screen 1920 wide from x 0, that is (1820, 22). The popover
        // hangs below it, across its x, and within the available area.
        QCOMPARE(anchor, QRect(frame.right() + 1 - 100, frame.top() + 22, 1, 1));
        QCOMPARE(d.popover->anchor(), anchor);
        const QRect g = d.popover->geometry();
        QCOMPARE(g.top(), anchor.bottom() + 1);
        QVERIFY(g.left() <= anchor.left() && g.right() >= anchor.left());
        QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().contains(g));
    }

    void reopenTogglesLikeAClick() {
        ShellWorld w;
        AppDelegate& d = w.launched();
        // Each reopen returns true and toggles. No tray button is set, so the opening is logged as
        // detached.
        QVERIFY(d.applicationShouldHandleReopen());
        QVERIFY(d.popover->isShown());
        QVERIFY(d.applicationShouldHandleReopen());
        QVERIFY(!d.popover->isShown());
        QCOMPARE(w.analytics.eventNames(),
                 (std::vector<std::string>{"popover_opened_detached", "screen_view", "popover_closed"}));
    }

    void outsideClickClosesSilentlyButAClickOnTheIconToggles() {
        ShellWorld w;
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        w.trayButton = QRect(screen.center().x() - 11, screen.top(), 22, 22);
        AppDelegate& d = w.launched();

        d.togglePopover(nullptr);
        w.log.clear();
        // The icon's centre is mapped into the popover's coordinates, because the popover holds
        // the pointer and receives the events even outside its own area.
        const QPoint onIcon = d.popover->mapFromGlobal(w.trayButton->center());
        // The click counts at its release: the popover holds the pointer until then, so the
        // release never reaches a panel that would activate the icon on it.
        QTest::mousePress(d.popover.get(), Qt::LeftButton, {}, onIcon);
        QVERIFY(d.popover->isShown());
        QVERIFY(w.log.empty());
        QTest::mouseRelease(d.popover.get(), Qt::LeftButton, {}, onIcon);
        QVERIFY(!d.popover->isShown());
        QCOMPARE(w.log, (CallLog{"audio.stopLevelMonitor", "event popover_closed"}));

        // A release on the icon with no press there is no click.
        d.togglePopover(nullptr);
        w.log.clear();
        QTest::mouseRelease(d.popover.get(), Qt::LeftButton, {}, onIcon);
        QVERIFY(d.popover->isShown());
        // This closes the popover again so the next case starts from a fresh opening.
        d.togglePopover(nullptr);

        d.togglePopover(nullptr);
        w.log.clear();
        // A press at the screen's bottom-left is off both the popover and the icon, so it closes
        // the popover at once, without waiting for a release.
        QTest::mousePress(d.popover.get(), Qt::LeftButton, {}, d.popover->mapFromGlobal(screen.bottomLeft()));
        QVERIFY(!d.popover->isShown());
        // The transient close logs nothing, yet stops the microphone all the same.
        QCOMPARE(w.log, CallLog{"audio.stopLevelMonitor"});
    }

    // A host's point stands for the icon around it: a press there outside the popover toggles
    // (and logs), one farther off only closes. A pop-up sees the press itself, as it holds the
    // pointer; a focused popover sees it through the clear window laid over the screen.
    void aPressNearTheHostsPointIsOnTheIcon_data() {
        QTest::addColumn<PopoverStyle>("style");
        QTest::addColumn<QPoint>("offset");
        QTest::addColumn<bool>("toggles");
        // An offset of (4, -3) from the host's point still counts as the icon, while (30, 0) or a
        // far point on the desktop does not.
        QTest::newRow("pop-up, elsewhere on the icon") << PopoverStyle::Popup << QPoint(4, -3) << true;
        QTest::newRow("pop-up, beside the icon") << PopoverStyle::Popup << QPoint(30, 0) << false;
        QTest::newRow("focused, elsewhere on the icon") << PopoverStyle::FocusedWindow << QPoint(4, -3) << true;
        QTest::newRow("focused, on the desktop") << PopoverStyle::FocusedWindow << QPoint(-600, 500) << false;
    }
    void aPressNearTheHostsPointIsOnTheIcon() {
        QFETCH(PopoverStyle, style);
        QFETCH(QPoint, offset);
        QFETCH(bool, toggles);
        ShellWorld w;
        w.popoverStyle = style;
        // A 1x1 button rectangle stands for a host that reports only a point.
        w.trayButton = QRect(900, 10, 1, 1);
        AppDelegate& d = w.launched();
        d.togglePopover(d.statusItem.get());
        w.log.clear();
        QWidget* target = style == PopoverStyle::Popup ? static_cast<QWidget*>(d.popover.get()) : d.popover->catcher();
        // QTRY is used because the target, in particular the catcher window, may become visible
        // only after events are processed.
        QTRY_VERIFY(target && target->isVisible());
        const QPoint at = target->mapFromGlobal(w.trayButton->topLeft() + offset);
        QTest::mousePress(target, Qt::LeftButton, {}, at);
        QCOMPARE(d.popover->isShown(), toggles);  // a toggle waits for the release
        QTest::mouseRelease(target, Qt::LeftButton, {}, at);
        QVERIFY(!d.popover->isShown());
        // After closing, any catcher window must be hidden as well.
        QVERIFY(!d.popover->catcher() || !d.popover->catcher()->isVisible());
        const CallLog expected =
            toggles ? CallLog{"audio.stopLevelMonitor", "event popover_closed"} : CallLog{"audio.stopLevelMonitor"};
        QCOMPARE(w.log, expected);
    }

    // A focused popover closes when the focus goes elsewhere. When that was a click on the
    // status item, the host reports the click right after: it must not open the popover again.
    void aClickThatTookTheFocusClosesForGood_data() {
        QTest::addColumn<double>("delay");  // from the focus loss to the host's report
        QTest::addColumn<QPoint>("moved");  // the reported point, from the one that opened it
        QTest::addColumn<bool>("fromItem");  // false: the program started again
        QTest::addColumn<bool>("reopens");
        // Only the first row, a quick report near the opening point from the status item, counts
        // as the click that took the focus. A late report, a distant point, or a call without the
        // item reopens the popover.
        QTest::newRow("the same click") << 0.2 << QPoint(3, -2) << true << false;
        QTest::newRow("a later click") << 1.0 << QPoint(0, 0) << true << true;
        QTest::newRow("a click elsewhere") << 0.2 << QPoint(-300, 0) << true << true;
        QTest::newRow("started again") << 0.2 << QPoint(0, 0) << false << true;
    }
    void aClickThatTookTheFocusClosesForGood() {
        QFETCH(double, delay);
        QFETCH(QPoint, moved);
        QFETCH(bool, fromItem);
        QFETCH(bool, reopens);
        ShellWorld w;
        w.popoverStyle = PopoverStyle::FocusedWindow;
        w.trayButton = QRect(900, 10, 1, 1);
        AppDelegate& d = w.launched();
        d.togglePopover(d.statusItem.get());
        QTRY_VERIFY(d.popover->isActiveWindow());
        w.log.clear();
        w.analytics.events.clear();

        QWidget elsewhere;
        // Activating another window takes the focus away from the focused popover, which makes it
        // close itself.
        elsewhere.show();
        elsewhere.activateWindow();
        QTRY_VERIFY(!d.popover->isShown());
        // Closed by itself: nothing logged, but the microphone stops.
        QCOMPARE(w.log, CallLog{"audio.stopLevelMonitor"});

        // The fake clock and the moved button rectangle are what the next toggle compares with the
        // moment and place of the focus loss.
        w.clock.advance(delay);
        w.trayButton->translate(moved);
        d.togglePopover(fromItem ? d.statusItem.get() : nullptr);
        QCOMPARE(d.popover->isShown(), reopens);
        // When the popover is not reopened, the toggle still logs "popover_closed" and nothing
        // else.
        QCOMPARE(w.analytics.eventNames(),
                 reopens ? (std::vector<std::string>{"popover_opened", "screen_view"}) : std::vector<std::string>{"popover_closed"});
    }

    void escapeClosesItLikeAClickOutside_data() {
        QTest::addColumn<PopoverStyle>("style");
        QTest::newRow("pop-up") << PopoverStyle::Popup;
        QTest::newRow("focused window") << PopoverStyle::FocusedWindow;
    }
    void escapeClosesItLikeAClickOutside() {
        QFETCH(PopoverStyle, style);
        ShellWorld w;
        w.popoverStyle = style;
        w.trayButton = QRect(900, 10, 1, 1);
        AppDelegate& d = w.launched();
        d.togglePopover(d.statusItem.get());
        QTRY_VERIFY(d.popover->isActiveWindow());
        w.log.clear();
        QTest::keyClick(d.popover.get(), Qt::Key_Escape);
        QVERIFY(!d.popover->isShown());
        // Escape behaves like the transient close: the microphone stops, but no event is logged.
        QCOMPARE(w.log, CallLog{"audio.stopLevelMonitor"});
        // The next click opens it again.
        d.togglePopover(d.statusItem.get());
        QVERIFY(d.popover->isShown());
    }

    // Its own menus take the focus from it without closing it.
    void theFocusedPopoverStaysOpenUnderItsMenu() {
        ShellWorld w;
        w.popoverStyle = PopoverStyle::FocusedWindow;
        w.trayButton = QRect(900, 10, 1, 1);
        AppDelegate& d = w.launched();
        d.togglePopover(d.statusItem.get());
        QTRY_VERIFY(d.popover->isActiveWindow());
        // The settings menu takes the focus from the popover, yet the popover must stay shown both
        // while the menu is open and after the menu closes.
        d.showSettingsMenu(d.popover->contentView());
        QTRY_VERIFY(d.settingsMenu && d.settingsMenu->isVisible());
        // Processing pending events lets any focus change reach the popover before its state is
        // checked.
        QCoreApplication::processEvents();
        QVERIFY(d.popover->isShown());
        d.settingsMenu->close();
        QTRY_VERIFY(d.popover->isActiveWindow());
        QVERIFY(d.popover->isShown());
    }

    void popoverHostsTheInstalledRootView() {
        std::optional<PopoverHost> seen;
        // The factory is static. It is cleared right after launch so that other tests build the
        // default root view.
        AppDelegate::setRootViewFactory([&](const PopoverHost& host) {
            seen = host;
            auto* view = new QWidget;
            view->setObjectName("RootForTest");
            return view;
        });
        ShellWorld w;
        w.info = InfoDictionary(QJsonObject{{"DonateURL", "https://example.org/donate"}});
        AppDelegate& d = w.launched();
        AppDelegate::setRootViewFactory({});
        QCOMPARE(d.popover->contentView()->objectName(), QStringLiteral("RootForTest"));
        QCOMPARE(d.popover->size(), QSize(340, 400));
        // The views get the shell's settings, queue, clock and donation page, and its settings menu.
        QVERIFY(seen);
        // These are identity checks: the host must point at this shell's own objects, not at
        // copies.
        QCOMPARE(seen->defaults, &w.defaults);
        QCOMPARE(seen->mainQueue, &w.queue);
        QCOMPARE(seen->clock, &w.clock);
        QCOMPARE(seen->donateURL, std::optional<std::string>("https://example.org/donate"));
        QVERIFY(seen->showSettingsMenu);
        seen->showSettingsMenu(d.popover->contentView());
        QTRY_VERIFY(d.settingsMenu && d.settingsMenu->isVisible());
        d.settingsMenu->close();
    }

    void badgedIconHasTheDotAndTheTint_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("trayGone");
        QTest::addColumn<int>("shade");
        QTest::newRow("dark panel") << true << false << 255;
        QTest::newRow("light panel") << false << false << 0;
        // With the status item gone, the tint is the one for a light panel, black, even though the
        // panel is set to dark.
        QTest::newRow("icon gone") << true << true << 0;
    }
    void badgedIconHasTheDotAndTheTint() {
        QFETCH(bool, dark);
        QFETCH(bool, trayGone);
        QFETCH(int, shade);
        ShellWorld w;
        w.darkPanel = dark;
        AppDelegate& d = w.launched();
        if (trayGone) d.statusItem.reset();
        const QImage image = d.badgedStatusImage();
        QCOMPARE(image.size(), QSize(18, 18));
        // The dot: 6 x 6, one pixel in from the right and bottom edges.
        for (auto [x, y] : {std::pair{14, 14}, std::pair{12, 12}, std::pair{15, 15}})
            QVERIFY2(isGreen(pixel(image, x, y)), qPrintable(QString("%1,%2").arg(x).arg(y)));
        // The 6x6 dot ends one pixel in from the edges, covering 11 to 16 on each axis. So (17,
        // 17) is the margin and (10, 14) lies just left of the dot.
        QVERIFY(!isGreen(pixel(image, 17, 17)));
        QVERIFY(!isGreen(pixel(image, 10, 14)));
        // The microphone's head is tinted; the corner stays transparent.
        QVERIFY2(isShade(pixel(image, 5, 5), shade), qPrintable(pixel(image, 5, 5).name(QColor::HexArgb)));
        QCOMPARE(pixel(image, 0, 0).alpha(), 0);
    }

    void trayIconFollowsThePanelsLook() {
        ShellWorld w;
        w.judgeByPalette = true;
        QPalette light;
        // With judgeByPalette set, a light window colour (240) gives a black icon and a dark one
        // (30) gives a white icon. The icon follows the palette change without an explicit update
        // call.
        light.setColor(QPalette::Window, QColor(240, 240, 240));
        QApplication::setPalette(light);
        AppDelegate& d = w.launched();
        auto iconImage = [&] { return d.statusItem->icon().pixmap(QSize(18, 18)).toImage(); };
        QVERIFY(isShade(iconImage().pixelColor(5, 5), 0));

        QPalette dark;
        dark.setColor(QPalette::Window, QColor(30, 30, 30));
        QApplication::setPalette(dark);
        QVERIFY(isShade(iconImage().pixelColor(5, 5), 255));

        // The badged form keeps its dot and follows the look the same way.
        w.defaults.setString(d.pendingUpdateVersionKey, "2.0");
        d.updateStatusItemIcon();
        QApplication::setPalette(light);
        QVERIFY(isShade(iconImage().pixelColor(5, 5), 0));
        QVERIFY(isGreen(iconImage().pixelColor(14, 14)));
    }

    // An XEmbed tray that publishes its colours gets the icon in its foreground colour, the
    // badged one too, whatever the application's palette says.
    void trayIconTakesTheTraysOwnColour() {
        ShellWorld w;
        w.darkPanel = true;
        // The tray's colour wins over the dark panel, for both the plain and the badged icon.
        w.trayColor = QColor(200, 40, 40);
        AppDelegate& d = w.launched();
        auto iconImage = [&] { return d.statusItem->icon().pixmap(QSize(18, 18)).toImage(); };
        auto isTrayRed = [](const QColor& c) { return c.alpha() > 200 && c.red() > 170 && c.green() < 80 && c.blue() < 80; };
        QVERIFY2(isTrayRed(iconImage().pixelColor(5, 5)), qPrintable(iconImage().pixelColor(5, 5).name()));
        w.defaults.setString(d.pendingUpdateVersionKey, "2.0");
        d.updateStatusItemIcon();
        QVERIFY(isTrayRed(iconImage().pixelColor(5, 5)));
        QVERIFY(isGreen(iconImage().pixelColor(14, 14)));

        // Without the tray's word, the palette decides again.
        w.trayColor.reset();
        // Once the tray colour is cleared, the dark panel decides again and the icon turns white.
        d.updateStatusItemIcon();
        QVERIFY(isShade(iconImage().pixelColor(5, 5), 255));
    }

    void trayColoursProperty_data() {
        QTest::addColumn<QList<uint>>("values");
        QTest::addColumn<QString>("colour");
        // The foreground is the first three values, as 16-bit channels scaled down to 8 bits, so
        // 0x8080 gives 80. The nine values after them do not affect the result.
        const QList<uint> rest = {65535, 0, 0, 65535, 65535, 0, 0, 65535, 0};
        QTest::newRow("white") << (QList<uint>{65535, 65535, 65535} + rest) << "#ffffff";
        QTest::newRow("grey") << (QList<uint>{0x8080, 0x4040, 0x2020} + rest) << "#804020";
        QTest::newRow("only the foreground") << QList<uint>{0, 0, 65535} << "#0000ff";
        // A value above 65535 clamps to full intensity. Fewer than three values give no colour,
        // which shows up as an empty name.
        QTest::newRow("out of range clamps") << QList<uint>{70000, 0, 0} << "#ff0000";
        QTest::newRow("too short") << QList<uint>{65535, 0} << "";
        QTest::newRow("empty") << QList<uint>{} << "";
    }
    void trayColoursProperty() {
        QFETCH(QList<uint>, values);
        QFETCH(QString, colour);
        const auto parsed = XEmbedTrayColors::foregroundFromProperty(std::vector<uint32_t>(values.begin(), values.end()));
        QCOMPARE(parsed ? parsed->name() : QString(), colour);
    }

    void trayIconShowsTheDotOnlyWhileAnUpdateIsPending() {
        ShellWorld w;
        AppDelegate& d = w.launched();
        auto iconImage = [&] { return d.statusItem->icon().pixmap(QSize(18, 18)).toImage(); };
        QVERIFY(!isGreen(iconImage().pixelColor(14, 14)));
        QVERIFY(isShade(iconImage().pixelColor(5, 5), 0));

        w.defaults.setString(d.pendingUpdateVersionKey, "2.0");
        d.updateStatusItemIcon();
        QVERIFY(isGreen(iconImage().pixelColor(14, 14)));

        w.defaults.remove(d.pendingUpdateVersionKey);
        // Removing the key alone leaves the dot in place; only the next updateStatusItemIcon call
        // redraws the icon without it.
        QVERIFY(isGreen(iconImage().pixelColor(14, 14)));  // unchanged until the next update
        d.updateStatusItemIcon();
        QVERIFY(!isGreen(iconImage().pixelColor(14, 14)));
    }
};

// A QApplication, not just a core application, is created because the tests show widgets, menus
// and tray icons.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    AppDelegateTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "app_delegate_test.moc"
