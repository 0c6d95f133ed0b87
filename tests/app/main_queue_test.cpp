// The Qt main queue: order, cross-thread posting, delays and repeating timers.
#include <QCoreApplication>
#include <QTest>
#include <thread>
#include <vector>

#include "common/QtMainQueue.h"

class MainQueueTest : public QObject {
    Q_OBJECT
private slots:
    // None of the five posts runs inside post(). They run once QTRY_COMPARE spins the event loop,
    // in posting order, each on the application's main thread.
    void postsRunLaterInOrderOnTheMainThread() {
        QtMainQueue queue;
        std::vector<int> ran;
        std::vector<bool> onMain;
        for (int i = 0; i < 5; ++i)
            queue.post([&, i] {
                ran.push_back(i);
                onMain.push_back(QThread::currentThread() == qApp->thread());
            });
        QVERIFY(ran.empty());  // never inline
        QTRY_COMPARE(ran.size(), size_t(5));
        QCOMPARE(ran, (std::vector<int>{0, 1, 2, 3, 4}));
        QCOMPARE(onMain, std::vector<bool>(5, true));
    }

    // Four threads each post 50 immediate and 50 delayed tasks, 4 × (50 + 50) = 400 increments in
    // all, and every one must arrive. allOnMain is written only by the tasks themselves.
    void postFromOtherThreadsReachesTheMainThread() {
        QtMainQueue queue;
        std::atomic<int> count{0};
        bool allOnMain = true;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 50; ++i) {
                    queue.post([&] {
                        allOnMain = allOnMain && QThread::currentThread() == qApp->thread();
                        ++count;
                    });
                    queue.postAfter(0.001, [&] { ++count; });
                }
            });
        for (auto& t : threads) t.join();
        QTRY_COMPARE(count.load(), 400);
        QVERIFY(allOnMain);
    }

    void delayedTaskRunsAfterTasksPostedBeforeIt() {
        QtMainQueue queue;
        std::vector<std::string> ran;
        // The delayed task is posted first, but its 10 ms delay lets the later immediate post run
        // ahead of it.
        queue.postAfter(0.01, [&] { ran.push_back("delayed"); });
        queue.post([&] { ran.push_back("now"); });
        QTRY_COMPARE(ran.size(), size_t(2));
        QCOMPARE(ran, (std::vector<std::string>{"now", "delayed"}));
    }

    // The timer ticks every 5 ms. After reset() a 50 ms wait must add no tick, so dropping the
    // Registration stops the timer.
    void repeatingTimerTicksUntilItsRegistrationIsDropped() {
        QtMainQueue queue;
        int ticks = 0;
        Registration timer = queue.startRepeating(0.005, [&] { ++ticks; });
        QTRY_VERIFY(ticks >= 3);
        timer.reset();
        const int stoppedAt = ticks;
        QTest::qWait(50);
        QCOMPARE(ticks, stoppedAt);
    }

    void timerStartedFromAnotherThreadTicksOnTheMainThread() {
        QtMainQueue queue;
        int ticks = 0;
        bool onMain = true;
        Registration timer;
        // The repeating timer is created on a worker thread and moved into the test's
        // Registration, yet every tick must still run on the main thread.
        std::thread([&] {
            timer = queue.startRepeating(0.005, [&] {
                onMain = onMain && QThread::currentThread() == qApp->thread();
                ++ticks;
            });
        }).join();
        QTRY_VERIFY(ticks >= 2);
        QVERIFY(onMain);
        timer.reset();
    }

    // The Registration outlives the queue by leaving the inner scope. The one-second period means
    // no tick is expected before the queue is destroyed.
    void queueGoneBeforeItsTimerIsDropped() {
        Registration timer;
        {
            QtMainQueue queue;
            timer = queue.startRepeating(1, [] {});
        }
        timer.reset();  // must not touch the dead queue
    }
};

QTEST_GUILESS_MAIN(MainQueueTest)
#include "main_queue_test.moc"
