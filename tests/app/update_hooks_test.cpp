#include <QDesktopServices>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "DelegateWorld.h"
#include "FeedServer.h"
#include "app/UpdateWindow.h"

namespace {

using Outcome = SoftwareUpdater::Outcome;

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

InfoDictionary infoWithVersion(std::optional<QString> version) {
    QJsonObject values{{"SupportURL", "https://pebblequart.com/support"}};
    if (version) values.insert("CFBundleShortVersionString", *version);
    return InfoDictionary(values);
}

}  // namespace

class UpdateHooksTest : public QObject {
    Q_OBJECT

    TestServerIdentity identity_;
    std::unique_ptr<FeedServer> server_;
    UrlCatcher urls_;

    // A world whose updater reads the test's feed server and trusts its certificate.
    std::unique_ptr<DelegateWorld> makeWorld() {
        auto world = std::make_unique<DelegateWorld>([this](AppDelegate& delegate) {
            auto updater = std::make_shared<SoftwareUpdater>(server_->url(), "3.0", *delegate.services().defaults,
                                                             *delegate.services().mainQueue,
                                                             *delegate.services().clock, &delegate);
            updater->setAdditionalCaCertificatesForTesting({identity_.certificate});
            updater->setRequestTimeoutForTesting(5000);
            return updater;
        });
        world->delegate->setupSoftwareUpdater();
        return world;
    }

    static Outcome waitForCheck(QSignalSpy& spy) {
        [&] { QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, kWaitMs); }();
        return spy.isEmpty() ? Outcome::cancelled : spy.first().at(0).value<Outcome>();
    }

    static QPushButton* button(DelegateWorld& world, const char* name) {
        return world.delegate->softwareUpdater->window()->findChild<QPushButton*>(name);
    }

private slots:
    void initTestCase() {
        QVERIFY(identity_.make());
        // Download would open a browser.
        QDesktopServices::setUrlHandler("https", &urls_, "open");
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler("https"); }
    void init() {
        server_ = std::make_unique<FeedServer>(true, identity_.certificate, identity_.key);
        server_->body = feed({{"3.1", "https://example.org/3.1"}});
    }
    void cleanup() { server_.reset(); }

    // A stored pending version is forgotten once the running version has reached it,
    // compared by the numbers in it.
    void clearPendingUpdateIfInstalled_data() {
        QTest::addColumn<QString>("pending");
        QTest::addColumn<QString>("running");  // "-": no version in Info.json
        QTest::addColumn<bool>("kept");
        QTest::newRow("1.9 pending, 1.10 running") << "1.9" << "1.10" << false;
        QTest::newRow("2.0 pending, 1.9 running") << "2.0" << "1.9" << true;
        QTest::newRow("1.2 pending, 1.2 running") << "1.2" << "1.2" << false;
        QTest::newRow("1.10 pending, 1.9 running") << "1.10" << "1.9" << true;
        QTest::newRow("3.1 pending, 3.1.1 running") << "3.1" << "3.1.1" << false;
        QTest::newRow("no running version") << "2.0" << "-" << true;
    }
    void clearPendingUpdateIfInstalled() {
        QFETCH(QString, pending);
        QFETCH(QString, running);
        QFETCH(bool, kept);
        DelegateWorld world({}, infoWithVersion(running == "-" ? std::nullopt : std::optional<QString>(running)));
        world.engine.defaults.setString("PendingUpdateVersion", pending.toStdString());
        world.delegate->setupSoftwareUpdater();
        QCOMPARE(world.engine.defaults.stringForKey("PendingUpdateVersion").has_value(), kept);
        // What the settings file holds, read back from disk.
        UserDefaults reread(world.engine.defaults.path());
        QCOMPARE(reread.stringForKey("PendingUpdateVersion").has_value(), kept);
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
        delegate.setActivationPolicy(ActivationPolicy::Accessory);
        delegate.softwareUpdater->checkForUpdatesInBackground();
        QCOMPARE(waitForCheck(done), Outcome::updateFound);

        QCOMPARE(world->engine.defaults.stringForKey("PendingUpdateVersion"), std::optional<std::string>("3.1"));
        QCOMPARE(world->badge.labels, std::vector<std::string>{"1"});
        QCOMPARE(world->notifications.posted.size(), size_t(1));
        QCOMPARE(world->notifications.posted[0].identifier, std::string("UpdateCheck"));
        QCOMPARE(world->notifications.posted[0].title, std::string("A new update is available"));
        QCOMPARE(world->notifications.posted[0].body, std::string("Version 3.1 is now available"));
        QCOMPARE(delegate.activationPolicy(), ActivationPolicy::Regular);
        std::unique_ptr<QMenu> menu(delegate.makeSettingsMenu());
        QVERIFY(menu->findChild<QAction*>("settings_update_available"));

        // Responses to other notifications, or other actions on this one, do nothing.
        delegate.didReceiveNotificationResponse({"UpdateCheck", "dismiss"});
        delegate.didReceiveNotificationResponse({"some-device-change", UserNotificationCenter::defaultActionIdentifier});
        QVERIFY(world->badge.labels.size() == 1 && world->notifications.removed.empty());

        delegate.didReceiveNotificationResponse({"UpdateCheck", UserNotificationCenter::defaultActionIdentifier});
        QCOMPARE(world->badge.labels, (std::vector<std::string>{"1", ""}));
        QCOMPARE(world->notifications.removed, std::vector<std::string>{"UpdateCheck"});
        QVERIFY(delegate.softwareUpdater->window()->isVisible());

        QTest::mouseClick(button(*world, "remindButton"), Qt::LeftButton);
        QCOMPARE(delegate.activationPolicy(), ActivationPolicy::Accessory);
        // The mark stays after the update was put off.
        QCOMPARE(world->engine.defaults.stringForKey("PendingUpdateVersion"), std::optional<std::string>("3.1"));
        QCOMPARE(world->notifications.posted.size(), size_t(1));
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
        QVERIFY(std::find(world->badge.labels.begin(), world->badge.labels.end(), "1") == world->badge.labels.end());
        QCOMPARE(delegate.activationPolicy(), ActivationPolicy::Regular);
        QCOMPARE(world->analytics.names(), std::vector<std::string>{"check_for_updates"});
        QTest::mouseClick(button(*world, "downloadButton"), Qt::LeftButton);
        QCOMPARE(urls_.opened, QList<QUrl>{QUrl("https://example.org/3.1")});
        QCOMPARE(delegate.activationPolicy(), ActivationPolicy::Accessory);
    }

    // A scheduled check with nothing newer touches nothing the user sees.
    void quietScheduledCheck() {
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
            DelegateWorld world(&AppDelegate::makeStandardSoftwareUpdater);
            world.delegate->setupSoftwareUpdater();
            QVERIFY(world.delegate->softwareUpdater);
            QCOMPARE(world.delegate->softwareUpdater->feedUrl(), QUrl("https://127.0.0.1:1/appcast.xml"));
            QCOMPARE(world.engine.queue.timerCount(), size_t(1));
        }
        {
            DelegateWorld world(&AppDelegate::makeStandardSoftwareUpdater,
                                InfoDictionary(QJsonObject{{"CFBundleShortVersionString", "3.0"},
                                                           {"SUFeedURL", "http://pebblequart.com/appcast.xml"}}));
            world.delegate->setupSoftwareUpdater();
            QVERIFY(world.delegate->softwareUpdater);
            QCOMPARE(world.engine.queue.timerCount(), size_t(0));
        }
    }
};

QTEST_MAIN(UpdateHooksTest)
#include "update_hooks_test.moc"
