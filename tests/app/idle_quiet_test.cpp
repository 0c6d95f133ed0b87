// Qt's upkeep while the program rests: drawn pixmaps are let go when it comes to rest with no
// window open (the cache's trim timer goes with them) and kept while one is open; the threads
// that Qt spreads large fills over wait for the next fill without a deadline.
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "app/IdleQuiet.h"
#include "support/ThreadWaits.h"

namespace {
// Runs the event loop until it is about to wait for events: the program comes to rest.
bool rest() {
    QEventLoop loop;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop,
                     [&] { loop.exit(0); });
    QTimer::singleShot(5000, &loop, [&] { loop.exit(1); });
    return loop.exec() == 0;
}

void store(const QString& key) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    QPixmapCache::insert(key, pixmap);
}

bool cached(const QString& key) {
    QPixmap pixmap;
    return QPixmapCache::find(key, &pixmap);
}

std::vector<ThreadWait> poolThreads() {
    std::vector<ThreadWait> pool;
    for (const ThreadWait& w : threadWaits(getpid()))
        if (w.name.rfind("Thread (pooled)", 0) == 0) pool.push_back(w);
    return pool;
}
}  // namespace

class IdleQuietTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { quiet_ = std::make_unique<IdleQuiet>(); }

    void drawnPixmapsAreLetGoAtRestWithNoWindowOpen() {
        // As the status icon's pixmaps for the panel are, with nothing on screen.
        store(QStringLiteral("pq-icon"));
        QVERIFY(cached(QStringLiteral("pq-icon")));
        QVERIFY(rest());
        QVERIFY(!cached(QStringLiteral("pq-icon")));
    }

    void anOpenWindowKeepsThemUntilItCloses() {
        QWidget window;
        window.resize(200, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        store(QStringLiteral("pq-row"));
        QVERIFY(rest());
        QVERIFY(rest());
        QVERIFY(cached(QStringLiteral("pq-row")));

        window.hide();
        QVERIFY(rest());
        QVERIFY(!cached(QStringLiteral("pq-row")));
    }

    void threadsOfLargeFillsWaitForTheNextWithoutADeadline() {
        if (!threadWaitsSupported()) QSKIP("reads x86-64 system call numbers");
        // A gradient over many rows is drawn in bands, on Qt's thread pool.
        QImage image(1000, 1000, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 1000, 1000);
        gradient.setColorAt(0, Qt::white);
        gradient.setColorAt(1, Qt::darkBlue);
        painter.fillRect(image.rect(), gradient);
        painter.end();

        std::vector<ThreadWait> pool;
        QVERIFY(QTest::qWaitFor(
            [&] {
                pool = poolThreads();
                return !pool.empty() && std::all_of(pool.begin(), pool.end(), [](const ThreadWait& w) { return w.blocked; });
            },
            10000));
        for (const ThreadWait& w : pool) QVERIFY2(!w.deadline, w.describe().c_str());
    }

private:
    std::unique_ptr<IdleQuiet> quiet_;
};

QTEST_MAIN(IdleQuietTest)
#include "idle_quiet_test.moc"
