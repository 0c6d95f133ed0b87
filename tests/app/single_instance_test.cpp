// A second start finds the running program and hands it a reopen.
#include <QCoreApplication>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <future>

#include "app/SingleInstance.h"

class SingleInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void secondStartReachesTheFirst() {
        QTemporaryDir dir;
        const QString path = dir.filePath("run/instance.sock");
        SingleInstance first(path);
        QVERIFY(!first.notifyRunningInstance());  // nobody yet
        QVERIFY(first.listen());
        int reopens = 0;
        connect(&first, &SingleInstance::reopenRequested, this, [&] { ++reopens; });

        // The later start blocks on its socket, so it runs off the event loop's thread.
        for (int round = 1; round <= 2; ++round) {
            auto second = std::async(std::launch::async, [path] { return SingleInstance(path).notifyRunningInstance(); });
            QTRY_VERIFY(second.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
            QVERIFY(second.get());
            QTRY_COMPARE(reopens, round);
        }
    }

    void anythingElseOnTheSocketIsIgnored() {
        QTemporaryDir dir;
        const QString path = dir.filePath("instance.sock");
        SingleInstance first(path);
        QVERIFY(first.listen());
        int reopens = 0;
        connect(&first, &SingleInstance::reopenRequested, this, [&] { ++reopens; });
        QLocalSocket socket;
        socket.connectToServer(path);
        QVERIFY(socket.waitForConnected(1000));
        socket.write("quit\n");
        QTRY_VERIFY(socket.bytesAvailable() > 0 || socket.state() == QLocalSocket::UnconnectedState);
        QCOMPARE(reopens, 0);
    }

    void staleSocketFromACrashedRunIsTakenOver() {
        QTemporaryDir dir;
        const QString path = dir.filePath("instance.sock");
        {
            QFile stale(path);
            QVERIFY(stale.open(QIODevice::WriteOnly));
        }
        SingleInstance first(path);
        QVERIFY(!first.notifyRunningInstance());
        QVERIFY(first.listen());
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
