/*
 * Checks AudioVisualizerView, the level bar, by its colour thresholds and by rendering it against
 * an AudioLevelMonitor fed from simulated capture. Meter starts the monitor, plays one full-scale
 * buffer and advances the engine's virtual clock. The test then reads the bar's level and fill
 * width and samples its pixels.
 */
#include <QtTest>
#include <vector>

#include "engine/AudioLevelMonitor.h"
#include "support/EngineFixture.h"
#include "ui/AudioVisualizerView.h"
#include "ui/SystemColors.h"

namespace {
struct Meter {
    EngineWorld world;
    AudioLevelMonitor monitor{world.hardware, world.queue};
    // Meters a full-scale input for a second of virtual time.
    void loud() {
        monitor.start();
        // Draining between steps lets work queued by start() and by the played buffer run in order
        // before time advances.
        world.queue.drain();
        std::vector<float> samples(AudioLevelMonitor::framesPerBuffer, 1.0f);
        world.hardware.playCapture(samples);
        world.queue.drain();
        world.queue.advance(1.0);
    }
};

QImage render(QWidget& w) {
    QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}
}  // namespace

class LevelBarTest : public QObject {
    Q_OBJECT
private slots:
    void colourByLoudness() {
        const QPalette p;
        // Thresholds are checked on both sides of each edge: below 0.7 is green, 0.7 up to below
        // 0.9 is yellow, and 0.9 and above is red.
        const std::pair<float, QColor> cases[] = {
            {0.0f, SystemColors::green(p)},  {0.69f, SystemColors::green(p)}, {0.7f, SystemColors::yellow(p)},
            {0.89f, SystemColors::yellow(p)}, {0.9f, SystemColors::red(p)},   {1.0f, SystemColors::red(p)},
        };
        for (const auto& [level, colour] : cases) QCOMPARE(AudioVisualizerView::levelColor(level, p), colour);
    }

    void fillFollowsTheMonitorWithAFourPointStub() {
        Meter m;
        AudioVisualizerView bar(m.monitor);
        bar.resize(200, AudioVisualizerView::kHeight);
        QCOMPARE(bar.height(), 6);
        QCOMPARE(bar.fillWidth(), 4.0);  // silent: a stub at the left end
        QImage image = render(bar);
        // At x=2 the stub is drawn green, while at x=100 only the faint track shows.
        QVERIFY(image.pixelColor(2, 3).green() > image.pixelColor(2, 3).red());
        QVERIFY(image.pixelColor(100, 3).alpha() < 80);  // only the faint track

        m.loud();
        QVERIFY(bar.level() > 0.9f);
        QVERIFY(bar.fillWidth() > 180);
        image = render(bar);
        // x=170 lies inside a fill wider than 180, so it must carry the loud colour, strongly red
        // with little green.
        const QColor end = image.pixelColor(170, 3);
        QVERIFY2(end.red() > 200 && end.green() < 120, qPrintable(end.name()));
    }
};

QTEST_MAIN(LevelBarTest)
#include "level_bar_test.moc"
