/*
 * Tests the hooks between the app delegate and its software updater. Each test builds a
 * DelegateWorld, usually with an updater pointed at a local HTTPS feed server. It runs a scheduled
 * or user-started check, then inspects what the world recorded: stored defaults, badge labels,
 * posted and removed notifications, activation policy, menu entries and opened URLs. init starts a
 * fresh FeedServer offering 3.1 before every test and cleanup drops it, so a test that wants
 * another feed must replace server_->body before calling makeWorld. Checks run asynchronously and
 * are awaited through the updater's checkFinished signal.
 */
#include <QDesktopServices>
#include <QMenu>
#include <QPushButton>
#include "app/tray/StatusItem.h"
#include <QSignalSpy>
#include <QTest>

#include "DelegateWorld.h"
#include "FeedServer.h"
#include "app/updates/UpdateWindow.h"
#include "common/LocalizationManager.h"

namespace {

using Outcome = SoftwareUpdater::Outcome;

// Stands in for the desktop's https handler, so a download click records the URL instead of
// launching a browser. open must stay a slot because QDesktopServices invokes it by name.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Every URL passed to open, in call order. Nothing clears it between tests, so an emptiness
    // check holds only while no earlier test has clicked download.
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

// Builds an Info dictionary that always carries a support URL and carries the short version string
// only when one is given. Passing nullopt models a bundle with no version, as the "-" data row
// needs.
InfoDictionary infoWithVersion(std::optional<QString> version) {
    QJsonObject values{{"SupportURL", "https://pebblequart.com/support"}};
    if (version) values.insert("CFBundleShortVersionString", *version);
    return InfoDictionary(values);
}

// Renders the status icon at 18x18 and samples pixel (14,14), near the lower-right corner. The dot
// counts as present when that pixel is mostly opaque (alpha above 200) and green-leaning: green
// above 150, red below 120, blue below 140. A null image, such as an item with no icon, counts as
// no dot.
bool iconHasDot(AppDelegate& delegate) {
    const QImage image = delegate.statusItem->icon().pixmap(QSize(18, 18)).toImage();
    if (image.isNull()) return false;
    const QColor c = image.pixelColor(14, 14);
    return c.alpha() > 200 && c.green() > 150 && c.red() < 120 && c.blue() < 140;
}

}  // namespace

class UpdateHooksTest : public QObject {
    Q_OBJECT

    TestServerIdentity identity_;
    // Recreated by init for each test. The updater factory in makeWorld reads its URL, so a world
    // must be made after init has run.
    std::unique_ptr<FeedServer> server_;
    UrlCatcher urls_;

    // A world whose updater reads the test's feed server and trusts its certificate.
    std::unique_ptr<DelegateWorld> makeWorld() {
        // The factory builds the updater as version "3.0" on the delegate's defaults, main queue
        // and clock. A feed offering 3.1 is therefore newer, and one offering 3.0 is up to date.
        auto world = std::make_unique<DelegateWorld>([this](AppDelegate& delegate) {
            auto updater = std::make_shared<SoftwareUpdater>(server_->url(), "3.0", *delegate.services().defaults,
                                                             *delegate.services().mainQueue,
                                                             *delegate.services().clock, &delegate);
            // The feed server presents identity_'s certificate, so the updater must be told to
            // accept it or every HTTPS request would fail.
            updater->setAdditionalCaCertificatesForTesting({identity_.certificate});
            // Caps each request, so a stalled server ends in a finished check rather than a hang.
            updater->setRequestTimeoutForTesting(5000);
            return updater;
        });
        // Installing the updater here hands callers a world that is ready for a check.
        world->delegate->setupSoftwareUpdater();
        return world;
    }

    // The lambda wraps QTRY_COMPARE_WITH_TIMEOUT because that macro returns from the enclosing
    // function on failure, which a function returning Outcome cannot do. After a timeout the spy
    // may be empty. The function then returns cancelled, which no caller expects, so the caller's
    // comparison fails too. Otherwise it reads the first argument of the first emission.
    static Outcome waitForCheck(QSignalSpy& spy) {
        [&] { QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, kWaitMs); }();
        return spy.isEmpty() ? Outcome::cancelled : spy.first().at(0).value<Outcome>();
    }

    // Finds a button of the update window by object name; returns null when there is none. The
    // updater must already have a window.
    static QPushButton* button(DelegateWorld& world, const char* name) {
        return world.delegate->softwareUpdater->window()->findChild<QPushButton*>(name);
    }

private slots:
    void initTestCase() {
        // The certificate and key must exist before init starts any server with them.
        QVERIFY(identity_.make());
        // Download would open a browser.
        QDesktopServices::setUrlHandler("https", &urls_, "open");
    }
    // Unregisters urls_ so nothing in the process keeps routing https URLs to it after the tests.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler("https"); }
    void init() {
        server_ = std::make_unique<FeedServer>(true, identity_.certificate, identity_.key);
        // The default feed has a single 3.1 entry, newer than the updater's 3.0.
        server_->body = feed({{"3.1", "https://example.org/3.1"}});
    }
    void cleanup() { server_.reset(); }

    // A stored pending version is forgotten once the running version has reached it,
    // compared by the numbers in it.
    void clearPendingUpdateIfInstalled_data() {
        QTest::addColumn<QString>("pending");
        QTest::addColumn<QString>("running");  // "-": no version in Info.json
        QTest::addColumn<bool>("kept");
        // The comparison is by number per component. 1.10 is newer than 1.9 although it sorts
        // lower as text, equal versions count as reached, and 3.1.1 has reached 3.1.
        QTest::newRow("1.9 pending, 1.10 running") << "1.9" << "1.10" << false;
        QTest::newRow("2.0 pending, 1.9 running") << "2.0" << "1.9" << true;
        QTest::newRow("1.2 pending, 1.2 running") << "1.2" << "1.2" << false;
        QTest::newRow("1.10 pending, 1.9 running") << "1.10" << "1.9" << true;
        QTest::newRow("3.1 pending, 3.1.1 running") << "3.1" << "3.1.1" << false;
        // With no running version to compare, the pending mark is kept.
        QTest::newRow("no running version") << "2.0" << "-" << true;
    }
    void clearPendingUpdateIfInstalled() {
        QFETCH(QString, pending);
        QFETCH(QString, running);
        QFETCH(bool, kept);
        // No updater factory ({}); the Info dictionary carries the running version or none.
        DelegateWorld world({}, infoWithVersion(running == "-" ? std::nullopt : std::optional<QString>(running)));
        // Written before setup, because setupSoftwareUpdater is the step that decides whether to
        // forget it.
        world.engine.defaults.setString("PendingUpdateVersion", pending.toStdString());
        world.delegate->setupSoftwareUpdater();
        QCOMPARE(world.engine.defaults.stringForKey("PendingUpdateVersion").has_value(), kept);
        // What the settings file holds, read back from disk.
        UserDefaults reread(world.engine.defaults.path());
        QCOMPARE(reread.stringForKey("PendingUpdateVersion").has_value(), kept);
        // The "update available" menu entry appears exactly when the pending mark survives. The
        // unique_ptr deletes the returned menu at the end of the test.
        std::unique_ptr<QMenu> menu(world.delegate->makeSettingsMenu());
        QCOMPARE(menu->findChild<QAction*>("settings_update_available") != nullptr, kept);
    }

    // A scheduled check that finds 3.1 stores it, sets the badge and posts "UpdateCheck";
    // clicking the notification brings the update forward, which clears both.
    void scheduledCheckDrawsAttention() {
        auto world = makeWorld();
        AppDelegate& delegate = *world->delegate;
        QVERIFY(delegate.softwareUpdater);
        QVERIFY(delegate.remindsOfScheduledUpdates());
        QSignalSpy done(delegate.softwareUpdater.get(), &SoftwareUpdater::checkFinished);
        // Start as Accessory so the later switch to Regular, and back again, can be observed.
        delegate.setActivationPolicy(ActivationPolicy::Accessory);
        // The background call is the scheduled path; the user's path is checkForUpdates.
        delegate.softwareUpdater->checkForUpdatesInBackground();
        QCOMPARE(waitForCheck(done), Outcome::updateFound);

        QCOMPARE(world->engine.defaults.stringForKey("PendingUpdateVersion"), std::optional<std::string>("3.1"));
        // labels records each label set in order, so a single "1" means exactly one badge update
        // so far.
        QCOMPARE(world->badge.labels, std::vector<std::string>{"1"});
        QCOMPARE(world->notifications.posted.size(), size_t(1));
        QCOMPARE(world->notifications.posted[0].identifier, std::string("UpdateCheck"));
        QCOMPARE(world->notifications.posted[0].title, std::string("A new update is available"));
        QCOMPARE(world->notifications.posted[0].body, std::string("Version 3.1 is now available"));
        // Showing the found update brings the app to Regular.
        QCOMPARE(delegate.activationPolicy(), ActivationPolicy::Regular);
        std::unique_ptr<QMenu> menu(delegate.makeSettingsMenu());
        QVERIFY(menu->findChild<QAction*>("settings_update_available"));

        // Responses to other notifications, or other actions on this one, do nothing.
        delegate.didReceiveNotificationResponse({"UpdateCheck", "dismiss"});
        delegate.didReceiveNotificationResponse({"some-device-change", UserNotificationCenter::defaultActionIdentifier});
        QVERIFY(world->badge.labels.size() == 1 && world->notifications.removed.empty());

        // The default action on "UpdateCheck" clears the badge by setting "", removes the
        // notification and shows the update window.
        delegate.didReceiveNotificationResponse({"UpdateCheck", UserNotificationCenter::defaultActionIdentifier});
        QCOMPARE(world->badge.labels, (std::vector<std::string>{"1", ""}));
        QCOMPARE(world->notifications.removed, std::vector<std::string>{"UpdateCheck"});
        QVERIFY(delegate.softwareUpdater->window()->isVisible());

        // "Remind Me Later" returns the app to Accessory.
        QTest::mouseClick(button(*world, "remindButton"), Qt::LeftButton);
        QCOMPARE(delegate.activationPolicy(), ActivationPolicy::Accessory);
        // The mark stays after the update was put off.
        QCOMPARE(world->engine.defaults.stringForKey("PendingUpdateVersion"), std::optional<std::string>("3.1"));
        // Putting the update off posts no second notification.
        QCOMPARE(world->notifications.posted.size(), size_t(1));
    }

    // Closing the shown update by the window's frame puts it off like "Remind Me Later", and
    // the user has seen it: the badge and the notification go.
    void closingTheWindowByItsFrameClearsTheBadge() {
        auto world = makeWorld();
        AppDelegate& delegate = *world->delegate;
        QSignalSpy done(delegate.softwareUpdater.get(), &SoftwareUpdater::checkFinished);
        delegate.softwareUpdater->checkForUpdatesInBackground();
        QCOMPARE(waitForCheck(done), Outcome::updateFound);
        QCOMPARE(world->badge.labels, std::vector<std::string>{"1"});
        UpdateWindow* window = delegate.softwareUpdater->window();
        QVERIFY(window->isVisible());

        // Closing by the frame must behave like "Remind Me Later": the window hides, the badge and
        // notification clear and the policy returns to Accessory.
        window->close();
        QVERIFY(!window->isVisible());
        QCOMPARE(world->badge.labels, (std::vector<std::string>{"1", ""}));
        QCOMPARE(world->notifications.removed, std::vector<std::string>{"UpdateCheck"});
        QCOMPARE(delegate.activationPolicy(), ActivationPolicy::Accessory);
        QCOMPARE(world->engine.defaults.stringForKey("PendingUpdateVersion"), std::optional<std::string>("3.1"));
        // Closing is not skipping, so no skipped version is stored.
        QVERIFY(!world->engine.defaults.stringForKey(delegate.softwareUpdater->skippedVersionKey));
        // Closing is not downloading, so no URL was opened.
        QVERIFY(urls_.opened.isEmpty());
    }

    // The tray icon shows the dot from the moment an update is shown, and loses it at the
    // launch that has reached the pending version.
    void statusIconFollowsThePendingUpdate() {
        auto world = makeWorld();
        AppDelegate& delegate = *world->delegate;
        // Given a status item before the check, so the check itself must draw the dot.
        delegate.statusItem = std::make_unique<StatusItem>();
        QVERIFY(!iconHasDot(delegate));
        QSignalSpy done(delegate.softwareUpdater.get(), &SoftwareUpdater::checkFinished);
        delegate.softwareUpdater->checkForUpdatesInBackground();
        QCOMPARE(waitForCheck(done), Outcome::updateFound);
        QVERIFY(iconHasDot(delegate));

        // A later launch of 3.1 finds the icon as the last run left it and redraws it.
        DelegateWorld next({}, infoWithVersion("3.1"));
        next.engine.defaults.setString("PendingUpdateVersion", "3.1");
        next.delegate->statusItem = std::make_unique<StatusItem>();
        // Before setup the stored 3.1 mark is still present, so a redraw shows the dot.
        next.delegate->updateStatusItemIcon();
        QVERIFY(iconHasDot(*next.delegate));
        // Setup sees the running 3.1 has reached the pending 3.1. It forgets the mark and redraws
        // the icon without the dot.
        next.delegate->setupSoftwareUpdater();
        QVERIFY(!next.engine.defaults.stringForKey("PendingUpdateVersion"));
        QVERIFY(!iconHasDot(*next.delegate));

        // One that has not reached it shows the dot from the start.
        DelegateWorld older({}, infoWithVersion("3.0"));
        older.engine.defaults.setString("PendingUpdateVersion", "3.1");
        older.delegate->statusItem = std::make_unique<StatusItem>();
        // A fresh StatusItem has no dot. Setup, finding 3.0 short of 3.1, is what draws it.
        QVERIFY(!iconHasDot(*older.delegate));
        older.delegate->setupSoftwareUpdater();
        QVERIFY(iconHasDot(*older.delegate));
    }

    // A build without a feed asks no one: nothing is scheduled, a scheduled check stays
    // quiet, and the user's check says why there is nothing to check.
    void buildWithoutAFeed() {
        // Uses the standard factory with an empty SUFeedURL, so the updater exists but has no
        // feed.
        DelegateWorld world(&AppDelegate::makeStandardSoftwareUpdater,
                            InfoDictionary(QJsonObject{{"CFBundleShortVersionString", "3.0"}, {"SUFeedURL", ""}}));
        AppDelegate& delegate = *world.delegate;
        delegate.setupSoftwareUpdater();
        QVERIFY(delegate.softwareUpdater);
        QVERIFY(!delegate.softwareUpdater->hasFeed());
        // No timer means no periodic check was scheduled.
        QCOMPARE(world.engine.queue.timerCount(), size_t(0));

        QSignalSpy done(delegate.softwareUpdater.get(), &SoftwareUpdater::checkFinished);
        // The count is checked right after the call with no wait, so a feedless check finishes
        // synchronously with noFeed and shows no window.
        delegate.softwareUpdater->checkForUpdatesInBackground();
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.last().at(0).value<Outcome>(), Outcome::noFeed);
        QVERIFY(!delegate.softwareUpdater->window() || !delegate.softwareUpdater->window()->isVisible());

        // German is forced only around the user's check. The headline read afterwards must already
        // have been composed in German during the call.
        LocalizationManager::setLocaleOverride(QLocale("de_DE"));
        delegate.checkForUpdates();
        LocalizationManager::setLocaleOverride(std::nullopt);
        QCOMPARE(done.count(), 2);
        QCOMPARE(done.last().at(0).value<Outcome>(), Outcome::noFeed);
        UpdateWindow* window = delegate.softwareUpdater->window();
        QVERIFY(window->isVisible());
        QCOMPARE(window->mode(), UpdateWindow::Mode::message);
        QVERIFY(window->headline().startsWith("Dieser Build hat keinen Update-Feed."));
        // A feedless check leaves no check running and records no last-check date.
        QVERIFY(!delegate.softwareUpdater->checkInProgress());
        QVERIFY(!world.engine.defaults.dateForKey(delegate.softwareUpdater->lastCheckKey));
        QTest::mouseClick(button(world, "okButton"), Qt::LeftButton);
        QVERIFY(!window->isVisible());
        // Only the user-started check is counted. The background check earlier in this test logged
        // nothing.
        QCOMPARE(world.analytics.names(), std::vector<std::string>{"check_for_updates"});
    }

    // A check the user started stores the version but posts nothing and sets no badge.
    void userStartedCheckPostsNothing() {
        auto world = makeWorld();
        AppDelegate& delegate = *world->delegate;
        QSignalSpy done(delegate.softwareUpdater.get(), &SoftwareUpdater::checkFinished);
        delegate.checkForUpdates();
        QCOMPARE(waitForCheck(done), Outcome::updateFound);
        QCOMPARE(world->engine.defaults.stringForKey("PendingUpdateVersion"), std::optional<std::string>("3.1"));
        QVERIFY(world->notifications.posted.empty());
        // The badge must never have been set to "1", even briefly.
        QVERIFY(std::find(world->badge.labels.begin(), world->badge.labels.end(), "1") == world->badge.labels.end());
        // The window shown for the found update makes the app Regular.
        QCOMPARE(delegate.activationPolicy(), ActivationPolicy::Regular);
        QCOMPARE(world->analytics.names(), std::vector<std::string>{"check_for_updates"});
        // Download opens the link of the feed's 3.1 entry through urls_ and returns the app to
        // Accessory.
        QTest::mouseClick(button(*world, "downloadButton"), Qt::LeftButton);
        QCOMPARE(urls_.opened, QList<QUrl>{QUrl("https://example.org/3.1")});
        QCOMPARE(delegate.activationPolicy(), ActivationPolicy::Accessory);
    }

    // A scheduled check with nothing newer touches nothing the user sees.
    void quietScheduledCheck() {
        // Same version as the updater's own 3.0, so the check ends upToDate.
        server_->body = feed({{"3.0", "https://example.org/3.0"}});
        auto world = makeWorld();
        AppDelegate& delegate = *world->delegate;
        QSignalSpy done(delegate.softwareUpdater.get(), &SoftwareUpdater::checkFinished);
        delegate.softwareUpdater->checkForUpdatesInBackground();
        QCOMPARE(waitForCheck(done), Outcome::upToDate);
        QVERIFY(!world->engine.defaults.stringForKey("PendingUpdateVersion"));
        QVERIFY(world->notifications.posted.empty());
        QVERIFY(world->badge.labels.empty());
    }

    // The application's own updater starts on the feed of Info.json; one that is not https
    // does not start and schedules nothing.
    void standardUpdaterStartsOnlyOnHttps() {
        {
            // DelegateWorld's default Info dictionary supplies the feed shown below. A usable
            // https feed schedules exactly one timer.
            DelegateWorld world(&AppDelegate::makeStandardSoftwareUpdater);
            world.delegate->setupSoftwareUpdater();
            QVERIFY(world.delegate->softwareUpdater);
            QCOMPARE(world.delegate->softwareUpdater->feedUrl(), QUrl("https://127.0.0.1:1/appcast.xml"));
            QCOMPARE(world.engine.queue.timerCount(), size_t(1));
        }
        {
            // A plain http feed still yields an updater, but it schedules no timer.
            DelegateWorld world(&AppDelegate::makeStandardSoftwareUpdater,
                                InfoDictionary(QJsonObject{{"CFBundleShortVersionString", "3.0"},
                                                           {"SUFeedURL", "http://pebblequart.com/appcast.xml"}}));
            world.delegate->setupSoftwareUpdater();
            QVERIFY(world.delegate->softwareUpdater);
            QCOMPARE(world.engine.queue.timerCount(), size_t(0));
        }
    }
};

// QTEST_MAIN creates a full application object, which the update window and menus need.
QTEST_MAIN(UpdateHooksTest)
#include "update_hooks_test.moc"
