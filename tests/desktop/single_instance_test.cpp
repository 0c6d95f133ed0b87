// The real program started many times at once, and a running one that idle clients press
// on: exactly one copy runs, and every later start hands its reopen over and ends.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QTest>
#include <memory>
#include <vector>

#include "support/ProgramHome.h"

namespace {
std::unique_ptr<QProcess> startProgram(const ProgramHome& home) {
    auto app = std::make_unique<QProcess>();
    app->setProcessChannelMode(QProcess::MergedChannels);
    home.start(*app);
    return app;
}

void stop(QProcess& app) {
    if (app.state() == QProcess::NotRunning) return;
    app.terminate();
    if (!app.waitForFinished(5000)) {
        app.kill();
        app.waitForFinished(5000);
    }
}

int openDescriptors(qint64 pid) {
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

int connectIdle(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    qstrncpy(addr.sun_path, name.constData(), sizeof addr.sun_path);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

class SingleInstanceProgramTest : public QObject {
    Q_OBJECT
private slots:
    void manyStartsAtOnceLeaveExactlyOneRunning() {
        constexpr int kRounds = 5;
        constexpr int kStarts = 8;
        for (int round = 1; round <= kRounds; ++round) {
            ProgramHome home;
            QVERIFY(home.isValid());
            QVERIFY(home.writeLaunchedBefore());
            std::vector<std::unique_ptr<QProcess>> starts;
            for (int i = 0; i < kStarts; ++i) starts.push_back(startProgram(home));
            auto running = [&] {
                int n = 0;
                for (auto& s : starts) n += s->state() != QProcess::NotRunning;
                return n;
            };
            // Every start but one hands over and ends; a second copy would keep running.
            (void)QTest::qWaitFor([&] { return running() <= 1; }, 30000);  // checked below
            QString outputs;
            for (auto& s : starts) outputs += QString::fromUtf8(s->readAll());
            const int survivors = running();
            for (auto& s : starts) {
                if (s->state() != QProcess::NotRunning) continue;
                QVERIFY2(s->exitStatus() == QProcess::NormalExit && s->exitCode() == 0, qPrintable(outputs));
            }
            for (auto& s : starts) stop(*s);
            QVERIFY2(survivors == 1, qPrintable(QStringLiteral("round %1: %2 copies running\n%3")
                                                   .arg(round)
                                                   .arg(survivors)
                                                   .arg(outputs)));
        }
    }

    void idleClientsPastTheLimitNeitherPileUpNorKeepANewStartOut() {
        ProgramHome home;
        QVERIFY(home.isValid());
        QVERIFY(home.writeLaunchedBefore());
        auto first = startProgram(home);
        QString out;
        // The restore summary comes after settings, enforcement and the status item.
        QTRY_VERIFY_WITH_TIMEOUT((out += QString::fromUtf8(first->readAll())).contains("Restored "), 20000);
        const int before = openDescriptors(first->processId());

        constexpr int kIdle = 100;
        std::vector<int> idle;
        for (int i = 0; i < kIdle; ++i) {
            const int fd = connectIdle(home.filePath("runtime/pebblequart/instance.sock"));
            QVERIFY(fd >= 0);
            idle.push_back(fd);
        }
        auto second = startProgram(home);
        QVERIFY2(second->waitForFinished(20000), "a new start did not hand over");
        QCOMPARE(second->exitCode(), 0);
        // The program took every idle client before the new start's, and holds only a few.
        const int during = openDescriptors(first->processId());
        // Those it still holds are let go after a short while: each idle client sees its end.
        auto closedByProgram = [&] {
            for (int fd : idle) {
                char c;
                if (::recv(fd, &c, 1, MSG_DONTWAIT) != 0) return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(closedByProgram(), 10000);
        for (int fd : idle) ::close(fd);
        QCOMPARE(first->state(), QProcess::Running);
        stop(*first);
        QVERIFY2(during - before <= 16, qPrintable(QStringLiteral("%1 descriptors, %2 before the idle clients")
                                                       .arg(during)
                                                       .arg(before)));
    }
};

QTEST_GUILESS_MAIN(SingleInstanceProgramTest)
#include "single_instance_test.moc"
