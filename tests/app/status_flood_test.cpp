// The real program's status item and its menu flooded over a private bus: one client sends a
// burst of one call a panel (or anything else on the bus) may send, all at once or each after
// the last answered, while a second client keeps reading the item's properties. The program
// stays within a few MB of its size, and no read waits longer than 100 ms for each 1,000 calls
// of the burst.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "StatusNotifierHost.h"
#include "app/tray/DBusMenu.h"
#include "support/ProgramHome.h"

namespace {

using Steady = std::chrono::steady_clock;

double msSince(Steady::time_point start) { return std::chrono::duration<double, std::milli>(Steady::now() - start).count(); }

long residentKB(qint64 pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Far past anything the program may grow by: the burst is stopped there rather than let it
// take the machine's memory.
constexpr long kGiveUpKB = 512 * 1024;

// Runs the event loop until `call` is answered, `ms` pass, or `giveUp` (asked every 20 ms) says
// so; whether it was answered.
bool answered(const QDBusPendingCall& call, int ms, const std::function<bool()>& giveUp) {
    if (call.isFinished()) return true;
    QEventLoop loop;
    QDBusPendingCallWatcher watcher(call);
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, &loop, [&] {
        if (giveUp()) loop.quit();
    });
    sample.start(20);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    if (!call.isFinished()) loop.exec();
    return call.isFinished();
}

// A second client reading the item's Id and IconName, each read sent when the last was
// answered, on this thread's event loop: a read's wait is the program's alone.
class Reader : public QObject {
public:
    Reader(const QDBusConnection& bus, const QString& service) : bus_(bus), service_(service) { next(); }
    void stop() { stopped_ = true; }
    double longestMs() const { return longestMs_; }
    int reads() const { return reads_; }
    int failed() const { return failed_; }
    QDBusPendingCall current() const { return current_; }

private:
    void next() {
        if (stopped_) return;
        QDBusMessage get = QDBusMessage::createMethodCall(service_, QStringLiteral("/StatusNotifierItem"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << QString::fromLatin1(reads_ % 2 ? "Id" : "IconName");
        const Steady::time_point sent = Steady::now();
        current_ = bus_.asyncCall(get, 30000);
        auto* watcher = new QDBusPendingCallWatcher(current_, this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, sent](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            longestMs_ = std::max(longestMs_, msSince(sent));
            ++reads_;
            if (call->isError() || call->reply().arguments().isEmpty()) ++failed_;
            next();
        });
    }

    QDBusConnection bus_;
    QString service_;
    QDBusPendingCall current_ = QDBusPendingCall::fromCompletedCall(QDBusMessage());
    bool stopped_ = false;
    double longestMs_ = 0;
    int reads_ = 0;
    int failed_ = 0;
};

QString firstLabel(StandInWatcher& panel) {
    const DBusMenuLayoutItem root = panel.layout().second;
    return root.children.isEmpty() ? QString() : root.children.first().properties.value("label").toString();
}

}  // namespace

class StatusFloodTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(!PrivateBus().address().isEmpty(), "dbus-daemon did not start"); }

    void aBurstLeavesTheProgramSmallAndAnswering_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<int>("calls");
        QTest::addColumn<bool>("oneByOne");  // each answer awaited before the next call
        const QString item = QStringLiteral("/StatusNotifierItem");
        const QString menu = QStringLiteral("/MenuBar");
        QTest::newRow("AboutToShow") << menu << "AboutToShow" << QVariantList{0} << 10000 << false;
        QTest::newRow("GetLayout") << menu << "GetLayout" << QVariantList{0, -1, QStringList()} << 10000 << false;
        QTest::newRow("AboutToShowGroup of 10,000 root ids")
            << menu << "AboutToShowGroup" << QVariantList{QVariant::fromValue(QList<int>(10000, 0))} << 1 << false;
        // The ids are the menu's own, filled in once it is known.
        QTest::newRow("GetGroupProperties of 100,000 known ids")
            << menu << "GetGroupProperties" << QVariantList{QVariant(), QStringList()} << 1 << false;
        QTest::newRow("ContextMenu") << item << "ContextMenu" << QVariantList{300, 200} << 1000 << false;
        QTest::newRow("Activate") << item << "Activate" << QVariantList{600, 12} << 1000 << false;
        QTest::newRow("AboutToShow, one by one") << menu << "AboutToShow" << QVariantList{0} << 1000 << true;
        QTest::newRow("GetLayout, one by one") << menu << "GetLayout" << QVariantList{0, -1, QStringList()} << 1000
                                               << true;
        QTest::newRow("ContextMenu, one by one") << item << "ContextMenu" << QVariantList{300, 200} << 1000 << true;
        QTest::newRow("Activate, one by one") << item << "Activate" << QVariantList{600, 12} << 1000 << true;
        // What the item does nothing for: how long the calls themselves take.
        QTest::newRow("Scroll") << item << "Scroll" << QVariantList{1, QStringLiteral("vertical")} << 1000 << false;
    }
    void aBurstLeavesTheProgramSmallAndAnswering() {
        QFETCH(QString, path);
        QFETCH(QString, member);
        QFETCH(QVariantList, args);
        QFETCH(int, calls);
        QFETCH(bool, oneByOne);
        PrivateBus bus;
        StandInWatcher panel(bus.connect(QStringLiteral("panel")));
        QVERIFY(panel.start());
        ProgramHome home;
        QVERIFY(home.isValid() && home.writeLaunchedBefore());
        QProcess app;
        app.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        QVERIFY(home.start(app, env));
        auto stopProgram = [&] {
            app.kill();
            app.waitForFinished(5000);
        };
        const auto stop = qScopeGuard(stopProgram);
        QVERIFY2(QTest::qWaitFor([&] { return !panel.registered.isEmpty(); }, 20000), app.readAll().constData());
        const QString service = panel.registered.last();

        const DBusMenuLayoutItem root = panel.layout().second;
        QVERIFY(!root.children.isEmpty());
        if (member == "GetGroupProperties") {
            QList<int> ids;
            while (ids.size() < 100000)
                for (const DBusMenuLayoutItem& child : root.children) ids << child.id;
            ids.resize(100000);
            args[0] = QVariant::fromValue(ids);
        }
        const QString interface = path == "/MenuBar" ? QString::fromLatin1(DBusMenuExporter::interfaceName)
                                                     : QStringLiteral("org.kde.StatusNotifierItem");
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, member);
        call.setArguments(args);
        QDBusConnection flooder = bus.connect(QStringLiteral("flooder"));
        // A few first, so that what the program makes once (a menu's first showing) is not
        // counted as growth.
        for (int i = 0; i < 20; ++i) flooder.send(call);
        const QDBusPendingCall warmedUp = flooder.asyncCall(call);
        QVERIFY(answered(warmedUp, 30000, [] { return false; }));
        QVERIFY2(!warmedUp.isError(), qPrintable(warmedUp.error().message()));
        const QString labelBefore = firstLabel(panel);

        const qint64 pid = app.processId();
        const long baseKB = residentKB(pid);
        long peakKB = baseKB;
        auto grownTooMuch = [&] {
            peakKB = std::max(peakKB, residentKB(pid));
            return peakKB - baseKB > kGiveUpKB;
        };
        // A single call, however many ids it names, has the budget of a thousand.
        const double thousands = std::max(1.0, calls / 1000.0);
        const double budgetMs = 100.0 * thousands;
        // The shared machine may hold any process back for a while: of up to three bursts, the
        // quietest counts for the reads; the program's size counts over all of them.
        double quietestMs = 1e9;
        QString summary;
        for (int burst = 0; burst < 3 && quietestMs >= budgetMs; ++burst) {
            Reader reader(bus.connect(QStringLiteral("reader")), service);
            const Steady::time_point start = Steady::now();
            for (int i = 1; i < calls; ++i) {
                if (!oneByOne) {
                    flooder.send(call);
                    continue;
                }
                const QDBusPendingCall one = flooder.asyncCall(call, 30000);
                if (!answered(one, 30000, grownTooMuch) || one.isError() || grownTooMuch()) break;
            }
            const QDBusPendingCall last = flooder.asyncCall(call, 60000);
            const bool done = answered(last, 60000, grownTooMuch);
            const double burstMs = msSince(start);
            grownTooMuch();
            // The read on its way counts too.
            reader.stop();
            if (answered(reader.current(), 30000, [] { return false; })) QCoreApplication::processEvents();
            summary += QStringLiteral("\n%1 x%2: %3 ms (%4 ms per 1,000), grew %5 KB, longest of %6 reads %7 ms")
                           .arg(QTest::currentDataTag())
                           .arg(calls)
                           .arg(burstMs, 0, 'f', 0)
                           .arg(burstMs / thousands, 0, 'f', 1)
                           .arg(peakKB - baseKB)
                           .arg(reader.reads())
                           .arg(reader.longestMs(), 0, 'f', 1);
            QVERIFY2(done, qPrintable(summary));
            QVERIFY2(!last.isError(), qPrintable(last.error().message()));
            QVERIFY2(reader.failed() == 0, qPrintable(summary));
            quietestMs = std::min(quietestMs, reader.longestMs());
        }
        qInfo().noquote() << summary.mid(1);
        QVERIFY2(peakKB - baseKB < 4 * 1024, qPrintable(summary));
        QVERIFY2(quietestMs < budgetMs, qPrintable(summary));
        // Every click counted: an even number of them leaves the popover as it was.
        QCOMPARE(firstLabel(panel), labelBefore);
    }
};

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    StatusFloodTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "status_flood_test.moc"
