// The real program at rest, as a user who has run it before has it, on the virtual display:
// once started, and again after its popover was opened and closed, every thread of it waits
// for something to happen with no deadline, but the main thread for its heartbeat (every
// 600 s). With a status-notifier panel listing its item, and with the XEmbed tray instead.
#include <sys/types.h>

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <memory>

#include "support/PrivateBus.h"
#include "support/ProgramHome.h"
#include "support/StandInPanel.h"
#include "support/ThreadWaits.h"

namespace {
// The heartbeat was armed at start, less than a minute before any check here.
constexpr long long kHeartbeatLeftMs = 540000;

// The threads that are not at rest: running, or waiting with a deadline other than the heartbeat.
QString restless(qint64 pid) {
    QStringList restless;
    for (const ThreadWait& w : threadWaits(pid_t(pid))) {
        const bool heartbeat = w.tid == std::to_string(pid) && w.timeoutMs >= kHeartbeatLeftMs;
        if (!w.blocked || (w.deadline && !heartbeat)) restless << QString::fromStdString(w.describe());
    }
    return restless.join(QStringLiteral("; "));
}

// Whether an event whose name begins so was logged ("popover_opened" takes in "..._detached").
bool logged(const ProgramHome& home, const QString& event) {
    QFile log(home.filePath("state/pebblequart/analytics.jsonl"));
    return log.open(QIODevice::ReadOnly) && log.readAll().contains(QStringLiteral("\"name\":\"%1").arg(event).toUtf8());
}
}  // namespace

class IdleProgramTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under scripts/with-xvfb --tray");
        if (!threadWaitsSupported()) QSKIP("reads x86-64 system call numbers");
    }

    void atRestOnlyTheHeartbeatIsDue_data() {
        QTest::addColumn<bool>("panel");
        QTest::newRow("status-notifier panel") << true;
        QTest::newRow("XEmbed tray") << false;
    }
    void atRestOnlyTheHeartbeatIsDue() {
        QFETCH(bool, panel);
        PrivateBus bus;
        QVERIFY(!bus.address().isEmpty());
        std::unique_ptr<StandInPanel> host;
        if (panel) {
            host = std::make_unique<StandInPanel>(bus.connect(QStringLiteral("panel")));
            QVERIFY(host->start());
        }
        ProgramHome home;
        QVERIFY(home.isValid());
        QVERIFY(home.writeLaunchedBefore());
        QProcessEnvironment env = home.environment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        env.insert("QT_QPA_PLATFORM", "xcb");
        auto start = [&](QProcess& p) {
            p.setProcessEnvironment(env);
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(qEnvironmentVariable("PQ_BUILD_DIR") + "/app/pebblequart", {"--audio=simulated"});
            return p.waitForStarted();
        };
        QProcess app;
        QVERIFY(start(app));
        auto stop = qScopeGuard([&] {
            app.terminate();
            if (!app.waitForFinished(5000)) app.kill();
            app.waitForFinished(5000);
        });
        QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(app.peek(1 << 16)).contains("Restored "), 30000);
        if (host) QTRY_VERIFY_WITH_TIMEOUT(host->itemRead(), 30000);

        QString last;
        QVERIFY2(QTest::qWaitFor([&] { return (last = restless(app.processId())).isEmpty(); }, 20000),
                 qPrintable("never opened: " + last));

        // A second start hands over to this one and opens the popover; a third closes it.
        for (const char* event : {"popover_opened", "popover_closed"}) {
            QProcess again;
            QVERIFY(start(again));
            QVERIFY(again.waitForFinished(20000));
            QTRY_VERIFY_WITH_TIMEOUT(logged(home, QString::fromLatin1(event)), 20000);
        }
        QVERIFY2(QTest::qWaitFor([&] { return (last = restless(app.processId())).isEmpty(); }, 20000),
                 qPrintable("opened and closed: " + last));
    }
};

QTEST_GUILESS_MAIN(IdleProgramTest)
#include "idle_test.moc"
