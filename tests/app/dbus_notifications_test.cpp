// Desktop notifications and the launcher badge over a session bus of this binary's own, with a
// recording notification server on its own connection.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include "ShellFakes.h"
#include "app/AppDelegate.h"
#include "app/desktop/DBusNotificationCenter.h"
#include "app/InfoDictionary.h"
#include "common/QtMainQueue.h"
#include "app/desktop/UnityLauncherBadge.h"
#include "engine/AudioManager.h"
#include "engine/DeviceManager.h"
#include "engine/UserDefaults.h"
#include "engine/hal/SimulatedHardware.h"
#include "support/FakeClock.h"
#include "support/RecordingFakes.h"
#include "support/PrivateBus.h"
#include "support/RecordingNotificationServer.h"

// Hears the launcher badge signal.
class BadgeListener : public QObject {
    Q_OBJECT
public:
    // Each Update signal heard is appended with its application URI and property map, so the order
    // here is the order in which the signals arrived.
    std::vector<std::pair<QString, QVariantMap>> updates;
public slots:
    // Connected by the string SLOT macro, so this signature has to keep matching onUpdate(QString,
    // QVariantMap) or the connect call fails.
    void onUpdate(const QString& appUri, const QVariantMap& properties) { updates.emplace_back(appUri, properties); }
};

// The bus lives as long as the test object, so every center, server and badge built in the slots
// talks over it and not over a bus other programs share.
class DBusNotificationsTest : public QObject {
    Q_OBJECT
    PrivateBus bus;

private slots:
    // Other tests' programs ask whoever serves notifications on the shared bus, and would be
    // counted by our server there.
    void initTestCase() { QVERIFY2(bus.becomeSessionBus(), "no session bus of our own"); }

    // The same center is asked twice: first with no notification service on the bus, then after a
    // recording server has claimed it.
    void permissionIsAnErrorWithoutAServiceAndGrantedWithOne() {
        DBusNotificationCenter center;
        std::optional<std::pair<bool, std::optional<std::string>>> answer;
        center.requestAuthorization([&](bool granted, std::optional<std::string> error) { answer = {granted, error}; });
        // The answer comes back through the bus asynchronously, so the event loop has to spin
        // until the callback has run.
        QTRY_VERIFY(answer);
        QVERIFY(!answer->first);
        // The error text has to name the missing service, so the check looks for it inside the
        // message.
        QVERIFY(answer->second && answer->second->find("org.freedesktop.Notifications") != std::string::npos);

        RecordingNotificationServer server;
        QVERIFY(server.start());
        // Clearing the answer makes the next wait hold out for the second reply, not pass at once
        // on the first.
        answer.reset();
        center.requestAuthorization([&](bool granted, std::optional<std::string> error) { answer = {granted, error}; });
        QTRY_VERIFY(answer);
        QVERIFY(answer->first);
        QVERIFY(!answer->second);
        // The server only existed for the second request, so exactly one capability query shows
        // that the request went through it once.
        QCOMPARE(server.capabilityQueries, 1);
    }

    // The launch enforcement posts before the permission request has asked the server what it
    // reads: the body is escaped for a server that reads markup all the same, and left as it
    // is for one that does not. Summaries are plain text everywhere.
    void deviceSwitchPostsItsTitleAndBody_data() {
        // Each row gives the capabilities the server reports and the body it should receive; only
        // the row with body-markup gets <, > and & escaped.
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("body");
        QTest::newRow("plain server") << QStringList{"actions", "body"}
                                      << "The default output device has been changed from Speakers to Desk <USB> & Headset.";
        QTest::newRow("markup server")
            << QStringList{"actions", "body", "body-markup"}
            << "The default output device has been changed from Speakers to Desk &lt;USB&gt; &amp; Headset.";
    }
    void deviceSwitchPostsItsTitleAndBody() {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, body);
        RecordingNotificationServer server(capabilities);
        QVERIFY(server.start());
        QtMainQueue queue;
        FakeClock clock;
        UserDefaults defaults;
        RecordingAnalytics analytics;
        DBusNotificationCenter center;
        SimulatedHardware hardware(queue);
        // Speakers starts as the default, while the saved order below puts the headset first, so
        // enforcing the order has to switch to the headset and post once.
        const AudioObjectID speakers = hardware.addDevice(SimulatedDevice::make("Speakers", "spk", false, true));
        hardware.addDevice(SimulatedDevice::make("Desk <USB> & Headset", "hs", false, true));
        hardware.setDefaultDevice(kPropDefaultOutput, speakers);
        AudioManager audio(hardware, queue, clock, defaults, analytics, center);
        DeviceManager(defaults).saveOutputOrder(
            {{"Desk <USB> & Headset", "hs", {}, false, {}}, {"Speakers", "spk", {}, false, {}}});
        defaults.setBool("ForceOutputEnabled", true);

        audio.enforceOutputDevice();
        // The post waits for the capability answer before Notify goes out, so the count is polled
        // rather than checked right away.
        QTRY_COMPARE(server.notified.size(), size_t(1));
        const auto& n = server.notified.front();
        // The summary keeps its raw < and & in both rows, whatever the server reads.
        QCOMPARE(n.summary, QStringLiteral("Desk <USB> & Headset is active"));
        QCOMPARE(n.body, body);
        QCOMPARE(n.appName, QStringLiteral("Pebblequart"));
        QVERIFY(n.actions.contains(QStringLiteral("default")));
        QCOMPARE(n.hints.value("desktop-entry").toString(), QStringLiteral("pebblequart"));
        QCOMPARE(server.capabilityQueries, 1);
    }

    // Posts wait for the capabilities in their order; one removed meanwhile is never shown.
    // Once known, the capabilities are not asked again.
    void postsWaitForTheCapabilities() {
        RecordingNotificationServer server({"actions", "body", "body-markup"});
        QVERIFY(server.start());
        DBusNotificationCenter center;
        QSignalSpy posted(&center, &DBusNotificationCenter::posted);
        // b is removed while the capability question is still out, so only a and c reach the
        // server, in the order they were posted.
        center.post("a", "A", "1 < 2");
        center.post("b", "B", "gone");
        center.remove({"b"});
        center.post("c", "C", "x & y");
        QTRY_COMPARE(posted.count(), 2);
        QCOMPARE(server.notified.size(), size_t(2));
        QCOMPARE(server.notified[0].body, QStringLiteral("1 &lt; 2"));
        QCOMPARE(server.notified[1].body, QStringLiteral("x &amp; y"));
        // Nothing was closed, because the removed post never reached the server and so had no
        // number to close.
        QVERIFY(server.closed.empty());
        // The capabilities are known by now, so d is escaped without another query and the count
        // below stays at one.
        center.post("d", "D", "<i>");
        QTRY_COMPARE(posted.count(), 3);
        QCOMPARE(server.notified[2].body, QStringLiteral("&lt;i&gt;"));
        QCOMPARE(server.capabilityQueries, 1);
    }

    // With no server to ask, a post goes out as it is (and fails); the next one asks again.
    void capabilitiesAreAskedAgainAfterAFailure() {
        // No server is started here, so the capability question and Notify both find nobody on the
        // bus.
        DBusNotificationCenter center;
        QSignalSpy posted(&center, &DBusNotificationCenter::posted);
        center.post("a", "A", "x");
        QTRY_COMPARE(posted.count(), 1);
        // The second argument of posted is the server's number for the notification; it is 0
        // because no server gave one.
        QCOMPARE(posted.first().at(1).toUInt(), 0u);

        RecordingNotificationServer server({"actions", "body", "body-markup"});
        QVERIFY(server.start());
        center.post("b", "B", "x & y");
        QTRY_COMPARE(server.notified.size(), size_t(1));
        QCOMPARE(server.notified[0].body, QStringLiteral("x &amp; y"));
        // The failed answer was not kept: post b asked the new server afresh, got body-markup, and
        // escaped its body.
        QCOMPARE(server.capabilityQueries, 1);
    }

    // A server whose capabilities cannot be read may read markup all the same: bodies go out
    // escaped, those held while the question was out too, until a server says it reads none.
    void bodiesAreEscapedUntilTheServerSaysItReadsNoMarkup_data() {
        QTest::addColumn<QStringList>("capabilities");
        // failures is how many capability queries the server fails before answering; 1000 fails
        // every query this test makes.
        QTest::addColumn<int>("failures");
        QTest::addColumn<QString>("laterBody");
        QTest::newRow("fails, then reads no markup") << QStringList{"actions", "body"} << 1 << "a < b & c";
        QTest::newRow("fails, then reads markup")
            << QStringList{"actions", "body", "body-markup"} << 1 << "a &lt; b &amp; c";
        QTest::newRow("always fails") << QStringList{"actions", "body"} << 1000 << "a &lt; b &amp; c";
    }
    void bodiesAreEscapedUntilTheServerSaysItReadsNoMarkup() {
        QFETCH(QStringList, capabilities);
        QFETCH(int, failures);
        QFETCH(QString, laterBody);
        RecordingNotificationServer server(capabilities);
        server.failCapabilities = failures;
        QVERIFY(server.start());
        DBusNotificationCenter center;
        QSignalSpy posted(&center, &DBusNotificationCenter::posted);
        std::optional<bool> granted;
        // The request goes out before both posts, so both are held while the first, failing,
        // question is out.
        center.requestAuthorization([&](bool g, std::optional<std::string>) { granted = g; });
        center.post("held", "Held", "<b>Desk</b> & Mic");
        center.post("post", "Posted", "<i>USB</i>");
        QTRY_COMPARE(posted.count(), 2);
        // The failed capability query also makes the authorization come back denied.
        QCOMPARE(granted, std::optional<bool>(false));
        QCOMPARE(server.notified.size(), size_t(2));
        // Both held bodies go out escaped even in the row whose server reads no markup.
        QCOMPARE(server.notified[0].body, QStringLiteral("&lt;b&gt;Desk&lt;/b&gt; &amp; Mic"));
        QCOMPARE(server.notified[1].body, QStringLiteral("&lt;i&gt;USB&lt;/i&gt;"));
        QCOMPARE(server.capabilityQueries, 1);

        center.post("later", "Later", "a < b & c");
        QTRY_COMPARE(posted.count(), 3);
        QCOMPARE(server.notified[2].body, laterBody);
        // The later post asks again because the failure was not remembered; in the first row that
        // answer lacks body-markup, so its body goes out raw.
        QCOMPARE(server.capabilityQueries, 2);
    }

    void bodyIsEscapedForAServerThatReadsMarkup() {
        RecordingNotificationServer server({"actions", "body", "body-markup"});
        QVERIFY(server.start());
        DBusNotificationCenter center;
        bool asked = false;
        // Waiting for the authorization answer makes sure the capabilities are known before the
        // post below.
        center.requestAuthorization([&](bool, std::optional<std::string>) { asked = true; });
        QTRY_VERIFY(asked);
        center.post("id-1", "<b>Mic</b> is active", "from <i>A</i> & B");
        QTRY_COMPARE(server.notified.size(), size_t(1));
        QCOMPARE(server.notified[0].body, QStringLiteral("from &lt;i&gt;A&lt;/i&gt; &amp; B"));
        QCOMPARE(server.notified[0].summary, QStringLiteral("<b>Mic</b> is active"));  // summaries are plain text
    }

    void removeClosesByIdentifierEvenBeforeTheServerAnswered() {
        RecordingNotificationServer server;
        QVERIFY(server.start());
        DBusNotificationCenter center;
        center.post("UpdateCheck", "A new update is available", "Version 3.1 is now available");
        center.post("other", "x", "y");
        QTRY_COMPARE(server.notified.size(), size_t(2));
        QTest::qWait(50);  // let the numbers come back
        // Removing by identifier sends CloseNotification with the number the server gave that
        // post, not with the identifier.
        center.remove({"UpdateCheck"});
        QTRY_COMPARE(server.closed.size(), size_t(1));
        QCOMPARE(server.closed[0], server.notified[0].id);

        // Removed while Notify is still on its way: closed as soon as the number arrives.
        center.post("late", "x", "y");
        center.remove({"late"});
        QTRY_COMPARE(server.closed.size(), size_t(2));
        QCOMPARE(server.closed[1], server.notified[2].id);
    }

    void clickOnTheUpdateNotificationReachesTheDelegatesHandler() {
        RecordingNotificationServer server;
        QVERIFY(server.start());
        DBusNotificationCenter center;

        RecordingShell shell;
        shell.defaults.setBool("hasLaunchedBefore", true);
        AppDelegate::Services s = shell.services();
        // The delegate gets this center in place of the shell's, so the server's action signals
        // reach the delegate's handler.
        s.notifications = &center;
        AppDelegate delegate(s);
        std::vector<NotificationResponse> responses;
        connect(&delegate, &AppDelegate::notificationResponseReceived, this,
                [&](const NotificationResponse& r) { responses.push_back(r); });
        delegate.applicationDidFinishLaunching();

        center.post("UpdateCheck", "A new update is available", "Version 3.1 is now available");
        center.post("device-change", "Mic is active", "…");
        QTRY_COMPARE(server.notified.size(), size_t(2));
        QTest::qWait(50);
        // Actions are invoked in the reverse of posting order, and the responses follow invoke
        // order, not posting order.
        server.invokeAction(server.notified[1].id, "default");
        server.invokeAction(server.notified[0].id, "default");
        // 4242 is not a number the center was given, so it must produce no response.
        server.invokeAction(4242, "default");  // someone else's notification
        QTRY_COMPARE(responses.size(), size_t(2));
        // The extra wait gives a wrongly delivered third response time to turn up before the count
        // is checked again.
        QTest::qWait(50);
        QCOMPARE(responses.size(), size_t(2));
        QCOMPARE(responses[0].identifier, std::string("device-change"));
        QCOMPARE(responses[1].identifier, std::string("UpdateCheck"));
        QCOMPARE(responses[1].actionIdentifier, std::string(UserNotificationCenter::defaultActionIdentifier));
    }

    void launcherBadgeSignalCarriesTheCount() {
        BadgeListener listener;
        // A separately named connection listens as another client would, and the name lets it be
        // dropped at the end.
        auto other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "badge-listener");
        // An empty service and path match the Update signal from any sender on the bus.
        QVERIFY(other.connect(QString(), QString(), "com.canonical.Unity.LauncherEntry", "Update", &listener,
                              SLOT(onUpdate(QString, QVariantMap))));
        UnityLauncherBadge badge;
        badge.setBadgeLabel("1");
        // Setting an empty label sends a second signal with count-visible false, so two updates
        // are expected.
        badge.setBadgeLabel("");
        QTRY_COMPARE(listener.updates.size(), size_t(2));
        QCOMPARE(listener.updates[0].first, QStringLiteral("application://pebblequart.desktop"));
        QCOMPARE(listener.updates[0].second.value("count").toLongLong(), 1);
        QCOMPARE(listener.updates[0].second.value("count-visible").toBool(), true);
        QCOMPARE(listener.updates[1].second.value("count-visible").toBool(), false);
        // Dropping the named connection keeps it from lingering into later slots on the same bus.
        QDBusConnection::disconnectFromBus("badge-listener");
    }
};

int main(int argc, char** argv) {
    // The application object has to exist before qExec runs the slots, whose bus calls, timers and
    // QTRY waits need its event loop.
    QApplication app(argc, argv);
    DBusNotificationsTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "dbus_notifications_test.moc"
