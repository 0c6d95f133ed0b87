// The device list in its typical states, drawn in a light and a dark palette. With
// PQ_SCREENSHOT_DIR set (scripts/screenshot-lists), each state is also written there as PNG.
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QScrollArea>
#include <QtTest>

#include "engine/AggregateDeviceManager.h"
#include "engine/AudioLevelMonitor.h"
#include "support/EngineFixture.h"
#include "ui/AggregateDeviceRowView.h"
#include "ui/ContentView.h"
#include "ui/DeviceListSection.h"
#include "ui/DeviceRowView.h"
#include "ui/IgnoredDevicesSection.h"
#include "ui/ListSectionBinding.h"
#include "ui/RevealContainer.h"
#include "ui/RowComponents.h"
#include "ui/SymbolViews.h"
#include "ui/SystemColors.h"

namespace {
// Only the roles set here differ from a default QPalette; Scene installs the palette
// application-wide, and shot() picks the dark file name from SystemColors::isDark of that palette.
QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(40, 40, 42));
    p.setColor(QPalette::WindowText, QColor(235, 235, 235));
    p.setColor(QPalette::Base, QColor(30, 30, 32));
    p.setColor(QPalette::Text, QColor(235, 235, 235));
    p.setColor(QPalette::Button, QColor(58, 58, 60));
    p.setColor(QPalette::ButtonText, QColor(235, 235, 235));
    p.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    return p;
}
// The light counterpart of darkPalette, setting the same seven roles; the test runs this palette
// first and the dark one second.
QPalette lightPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(246, 246, 246));
    p.setColor(QPalette::WindowText, QColor(20, 20, 20));
    p.setColor(QPalette::Base, QColor(255, 255, 255));
    p.setColor(QPalette::Text, QColor(20, 20, 20));
    p.setColor(QPalette::Button, QColor(236, 236, 236));
    p.setColor(QPalette::ButtonText, QColor(20, 20, 20));
    p.setColor(QPalette::PlaceholderText, QColor(140, 140, 140));
    return p;
}

// An input list with an active row, an offline row, an expanded aggregate, the editor row
// and the expanded ignored devices.
struct Scene : EngineWorld {
    AggregateDeviceManager aggregates{defaults};
    // Installed as the shared monitor in the constructor and cleared in the destructor only after
    // the view is gone, so the shared pointer never outlives this member.
    AudioLevelMonitor monitor{hardware, queue};
    std::unique_ptr<ContentView> view;
    std::unique_ptr<QWidget> window;
    DeviceListSection* section = nullptr;

    // The order matters: hardware, saved order and ignored list exist before the view is built,
    // and the aggregate and editor row are created before the section widget reads the view.
    explicit Scene(const QPalette& palette) {
        AudioLevelMonitor::setShared(&monitor);
        QApplication::setPalette(palette);
        // Named as PulseAudio and PipeWire describe them.
        const AudioObjectID mic = hardware.addDevice(SimulatedDevice::make(
            "Family 17h/19h HD Audio Controller Analog Stereo", "builtin", true, false, kTransportBuiltIn));
        hardware.addDevice(SimulatedDevice::make("WH-1000XM4 (Headset Head Unit (HSP/HFP, mSBC))", "headset", true,
                                                 false, kTransportBluetooth, "Sony"));
        hardware.addDevice(
            SimulatedDevice::make("Bang & Olufsen Beoplay H95", "beoplay", true, false, kTransportBluetooth));
        hardware.addDevice(SimulatedDevice::make("HD Pro Webcam C920 Analog Stereo", "cam", true, false));
        // The builtin microphone becomes the default input, which is what makes the first row the
        // active one.
        hardware.setDefaultDevice(kPropDefaultInput, mic);
        // The studio entry has no simulated device, so it is listed without being present; the
        // test expects it as the second row, drawn at half opacity.
        store().saveInputOrder({saved("Family 17h/19h HD Audio Controller Analog Stereo", "builtin"),
                                saved("Scarlett 2i2 USB Analog Stereo", "studio"),
                                saved("WH-1000XM4 (Headset Head Unit (HSP/HFP, mSBC))", "headset")});
        // The webcam is present but ignored, and the loopback entry has no device, so the expanded
        // ignored section shows both kinds.
        store().saveIgnoredInputDevices(
            {saved("HD Pro Webcam C920 Analog Stereo", "cam"), saved("Loopback Analog Stereo", "loopback")});
        view = std::make_unique<ContentView>(audio, aggregates, defaults, analytics, appNotifications, queue, clock);
        // A no-op sleep, so any wait the view asks for returns at once instead of blocking the
        // test thread.
        view->sleepMainThread = [](double) {};
        view->setUpOnAppear();
        // Builds an input aggregate from the builtin and headset uids; the test expects it as the
        // fifth and last row.
        view->handleCreateAggregate("Podcast: Family 17h/19h Analog + WH-1000XM4", "input", {"builtin", "headset"});
        view->startMultiDeviceFromContextMenu();

        window = std::make_unique<QWidget>();
        // Lets the window fill itself with the palette's Window color behind the scroll area.
        window->setAutoFillBackground(true);
        auto* scroll = new QScrollArea(window.get());
        scroll->setFrameShape(QFrame::NoFrame);
        // A resizable widget makes the section follow the scroll area's 340 px width instead of
        // its own size hint.
        scroll->setWidgetResizable(true);
        section = makeListSection(*view, DeviceTab::input);
        scroll->setWidget(section);
        scroll->setGeometry(0, 0, 340, 700);
        window->resize(340, 700);
        window->show();
        // Grabs and synthetic mouse moves need a mapped window; on timeout QVERIFY returns from
        // the constructor, leaving the scene half built.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        settle();
        // The ignored section is expanded only after the first settle, so its rows exist, then
        // QTRY_VERIFY polls until its reveal animation reports settled.
        section->ignoredSection()->toggleExpanded();
        QTRY_VERIFY(section->ignoredSection()->rowsContainer()->isSettled());
        // Each aggregate row's expanded panel is waited for too, so the screenshot never catches a
        // panel mid-animation.
        for (QWidget* r : section->rows())
            if (auto* a = qobject_cast<AggregateDeviceRowView*>(r)) QTRY_VERIFY(a->expandedPanel()->isSettled());
        settle();
    }
    // The window goes first because it owns the scroll area and the section, which were built from
    // the view; the view goes next, and the shared monitor is cleared last.
    ~Scene() {
        window.reset();
        view.reset();
        AudioLevelMonitor::setShared(nullptr);
    }
    // Three rounds, because draining the queue can post Qt events and processing events can
    // enqueue more queue work.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            queue.drain();
            QCoreApplication::processEvents();
        }
    }
    QImage shot() const {
        // The pointer rests outside the list, so no row shows its hover state.
        for (QPoint p : {QPoint(338, 698), QPoint(339, 699)}) {
            // Two distinct points guarantee at least one real move even if the pointer already
            // rests at the first one.
            QTest::mouseMove(window->windowHandle(), p);
            QCoreApplication::processEvents();
        }
        // Only the section is grabbed, so image pixels are in section coordinates, which is why
        // the checks map points to the section.
        QImage image = section->grab().toImage();
        // With the variable unset or empty nothing is written; otherwise the directory is created
        // and a file of the same name from an earlier run is overwritten.
        if (const QByteArray dir = qgetenv("PQ_SCREENSHOT_DIR"); !dir.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(dir));
            const QString name = SystemColors::isDark(QApplication::palette()) ? "lists-dark.png" : "lists-light.png";
            image.save(QDir(QString::fromLocal8Bit(dir)).filePath(name));
        }
        return image;
    }
};

// The mean lightness of a row's line, away from its text.
int lightnessAt(const QImage& image, QPoint p) { return image.pixelColor(p).lightness(); }
}  // namespace

class ListScreensTest : public QObject {
    Q_OBJECT
private slots:
    void listStatesInBothPalettes() {
        // A fresh Scene per palette, destroyed at the end of each pass, so the dark run starts
        // from the same state as the light one.
        for (const QPalette& palette : {lightPalette(), darkPalette()}) {
            Scene scene(palette);
            DeviceListSection* s = scene.section;
            QCOMPARE(s->rows().size(), size_t(5));
            auto* active = qobject_cast<DeviceRowView*>(s->rows()[0]);
            auto* offline = qobject_cast<DeviceRowView*>(s->rows()[1]);
            auto* aggregate = qobject_cast<AggregateDeviceRowView*>(s->rows()[4]);
            QVERIFY(active && offline && aggregate);
            QVERIFY(active->fields().isActive);
            QCOMPARE(active->deviceIcon()->symbol(), QStringLiteral("laptopcomputer"));
            QCOMPARE(offline->rowOpacity(), 0.5);
            QVERIFY(aggregate->isExpanded());
            QVERIFY(s->editorRow());
            QVERIFY(s->isIgnoredExpanded());
            // The level bar is switched on before the screenshot so it appears in the image, and
            // the settle lets it show.
            active->toggleVisualizer();
            scene.settle();
            QVERIFY(active->levelBarArea()->isVisible());

            const QImage image = scene.shot();
            // The active row's circle is drawn in blue.
            const QPoint circle = active->header()->circle()->mapTo(s, QPoint(12, 2));
            const QColor blue = SystemColors::blue(s->palette());
            const QColor seen = image.pixelColor(circle);
            // Only red and blue are compared, each within 40 of the palette's blue; green is not
            // checked.
            QVERIFY2(qAbs(seen.red() - blue.red()) < 40 && qAbs(seen.blue() - blue.blue()) < 40,
                     qPrintable(seen.name()));
            // The offline row's name is drawn fainter than the active row's.
            auto inkOf = [&](DeviceRowView* row) {
                QLabel* label = row->header()->nameLabel();
                const QRect r(label->mapTo(s, QPoint(0, 0)), label->size());
                const int background = lightnessAt(image, QPoint(r.right() + 30, r.center().y()));
                int ink = 0;
                for (int x = r.left(); x < r.right(); ++x)
                    for (int y = r.top(); y < r.bottom(); ++y)
                        ink = std::max(ink, qAbs(lightnessAt(image, QPoint(x, y)) - background));
                return ink;
            };
            // The offline row is drawn at half opacity, so its strongest text contrast must be
            // lower than the active row's.
            QVERIFY(inkOf(offline) < inkOf(active));
            // The editor row lays its blue wash over the whole list width.
            const QRect editor = s->editorRow()->geometry();
            // Samples one pixel just inside the editor row's bottom-left corner, where only the
            // wash should show.
            const QColor wash = image.pixelColor(editor.left() + 1, editor.bottom() - 1);
            QVERIFY2(wash.blue() > wash.red(), qPrintable(wash.name()));
        }
        // Restores a default palette so the dark palette does not leak into later tests in this
        // process.
        QApplication::setPalette(QPalette());
    }
};

QTEST_MAIN(ListScreensTest)
#include "list_screens_test.moc"
