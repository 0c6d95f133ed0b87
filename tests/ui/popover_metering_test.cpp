// The level bar across closes of the popover: every close stops the microphone capture, the
// bar keeps its state, and the next opening captures again while the bar is still shown.
// The shell's popover hosts the real root view on simulated hardware with the real monitor.
#include <QApplication>
#include <QJsonObject>
#include <QtTest>
#include <memory>

#include "app/AppDelegate.h"
#include "app/EngineShellAudio.h"
#include "app/InfoDictionary.h"
#include "app/desktop/AnalyticsClient.h"
#include "app/popover/PopoverWindow.h"
#include "engine/AggregateDeviceManager.h"
#include "engine/AudioLevelMonitor.h"
#include "support/EngineFixture.h"
#include "support/WidgetInput.h"
#include "ui/ContentViewWidget.h"
#include "ui/DeviceRowView.h"
#include "ui/SymbolViews.h"

namespace {
// Keeps only the event names passed to logEvent; the other calls do nothing, so the test can
// compare exactly which events a close logs.
class RecordingAnalyticsService : public AnalyticsService {
public:
    void configure(const AnalyticsOptions&) override {}
    void setAnalyticsCollectionEnabled(bool) override {}
    void setSessionTimeoutInterval(double) override {}
    void logEvent(const std::string& name, const AnalyticsParams&) override { names.push_back(name); }
    void setUserProperty(const std::string&, const std::string&) override {}
    std::vector<std::string> names;
};

// Members initialize in declaration order: aggregates and monitor need engine, the shell audio
// captures this to stop the monitor, and the two inputs are added before the constructor runs.
struct MeteringWorld {
    EngineWorld engine;
    AggregateDeviceManager aggregates{engine.defaults};
    AudioLevelMonitor monitor{engine.hardware, engine.queue};
    // Gives the shell audio a callback that stops this world's monitor.
    EngineShellAudio shellAudio{engine.audio, aggregates, [this] { monitor.stop(); }};
    RecordingAnalyticsService shellAnalytics;
    InfoDictionary info{QJsonObject{}};
    AudioObjectID mic = engine.addInput("Desk Mic", "mic-uid");
    AudioObjectID headset = engine.addInput("Headset", "headset-uid");
    std::unique_ptr<AppDelegate> delegate;

    MeteringWorld() {
        // Both shared pointers are set before the delegate exists and cleared in the destructor
        // only after the delegate is reset.
        AggregateDeviceManager::setShared(&aggregates);
        AudioLevelMonitor::setShared(&monitor);
        // Draining the queue after making the mic the default lets the change land before the
        // popover first loads its lists.
        engine.hardware.setDefaultDevice(kPropDefaultInput, mic);
        engine.queue.drain();
        engine.defaults.setBool("HasDonated", true);
        // The popover hosts the real root view; the factory is reset to empty in the destructor so
        // it does not reach other tests.
        AppDelegate::setRootViewFactory(&ContentViewWidget::makeRootView);
        AppDelegate::Services s;
        s.defaults = &engine.defaults;
        s.mainQueue = &engine.queue;
        s.clock = &engine.clock;
        s.analytics = &shellAnalytics;
        s.audio = &shellAudio;
        s.info = &info;
        delegate = std::make_unique<AppDelegate>(s);
        delegate->setupPopover();
    }
    ~MeteringWorld() {
        delegate.reset();
        AppDelegate::setRootViewFactory({});
        AudioLevelMonitor::setShared(nullptr);
        AggregateDeviceManager::setShared(nullptr);
    }
    PopoverWindow& popover() { return *delegate->popover; }
    // Opens from the closed state; a failing QVERIFY returns only from this helper, and the
    // caller's next check then fails.
    void open() {
        delegate->togglePopover(nullptr);
        QVERIFY(popover().isShown());
        QVERIFY(QTest::qWaitForWindowExposed(&popover()));
        settle();
    }
    // Queued Qt work first (the rows' resume), then the monitor's main-queue work.
    void settle() {
        QCoreApplication::processEvents();
        engine.queue.drain();
    }
    // Returns the first active input row among the popover's descendant rows, or nullptr when none
    // is active.
    DeviceRowView* activeInputRow() {
        for (DeviceRowView* row : popover().findChildren<DeviceRowView*>())
            if (row->fields().isActive && row->fields().device.ioType == "input") return row;
        return nullptr;
    }
};
}  // namespace

class PopoverMeteringTest : public QObject {
    Q_OBJECT
private slots:
    // Both ways to close the popover: a press outside it and a second toggle from the icon.
    void everyCloseStopsTheCaptureAndTheNextOpeningResumesIt_data() {
        QTest::addColumn<bool>("fromTheIcon");
        QTest::newRow("click outside") << false;
        QTest::newRow("from the icon") << true;
    }
    void everyCloseStopsTheCaptureAndTheNextOpeningResumesIt() {
        QFETCH(bool, fromTheIcon);
        MeteringWorld w;
        w.open();
        DeviceRowView* row = w.activeInputRow();
        QVERIFY(row);
        QCOMPARE(row->fields().device.uid, std::string("mic-uid"));
        // Capture starts only when the level toggle is clicked, never just by opening the popover.
        QVERIFY(!w.engine.hardware.captureRunning());
        WidgetInput::click(row->levelToggle());
        w.settle();
        QVERIFY(w.engine.hardware.captureRunning());

        // Names are cleared here so the comparison below sees only what the close logged.
        w.shellAnalytics.names.clear();
        if (fromTheIcon) {
            w.delegate->togglePopover(nullptr);
        } else {
            // A point 30 px beyond the popover's bottom-right corner in global coordinates, mapped
            // into the popover's local coordinates so the press lands outside it.
            const QPoint outside = w.popover().mapFromGlobal(w.popover().geometry().bottomRight() + QPoint(30, 30));
            QTest::mousePress(&w.popover(), Qt::LeftButton, {}, outside);
        }
        QVERIFY(!w.popover().isShown());
        w.settle();
        QVERIFY(!w.engine.hardware.captureRunning());
        QVERIFY(!w.monitor.isActive());
        // Stopping also drops the reported level to zero rather than keeping the last reading.
        QCOMPARE(w.monitor.level(), 0.0f);
        // Only the close from the icon is the shell's own; the transient close logs nothing.
        QCOMPARE(w.shellAnalytics.names, fromTheIcon ? std::vector<std::string>{"popover_closed"}
                                                     : std::vector<std::string>{});
        // The close stops capture but leaves the row's visualizer flag set, which is what resumes
        // metering on the next opening.
        QVERIFY(row->showingVisualizer());

        w.open();
        // The same row object is reused across the close, so its state carries over.
        QCOMPARE(w.activeInputRow(), row);
        QVERIFY(row->showingVisualizer());
        QVERIFY(row->levelBarArea()->isVisible());
        QVERIFY(w.monitor.isActive());
        QVERIFY(w.engine.hardware.captureRunning());

        // Hidden by hand, the bar stays off at the next opening.
        WidgetInput::click(row->levelToggle());
        w.settle();
        QVERIFY(!w.engine.hardware.captureRunning());
        // The toggle closes the popover, then open() shows it again with the bar switched off.
        w.delegate->togglePopover(nullptr);
        w.open();
        QVERIFY(!w.engine.hardware.captureRunning());
        QVERIFY(!w.monitor.isActive());
    }

    // The opening reloads the lists first: a row that is no longer the active input does
    // not resume metering, and its bar is gone.
    void anOpeningAfterTheDefaultInputChangedDoesNotCapture() {
        MeteringWorld w;
        w.open();
        // A guarded pointer, because reloading the lists may delete this row; it then reads as
        // null instead of dangling.
        QPointer<DeviceRowView> row = w.activeInputRow();
        QVERIFY(row);
        WidgetInput::click(row->levelToggle());
        w.settle();
        QVERIFY(w.engine.hardware.captureRunning());
        w.delegate->togglePopover(nullptr);
        w.settle();
        QVERIFY(!w.engine.hardware.captureRunning());

        // The default input changes while the popover is closed, and draining delivers the change
        // before the next opening reloads the lists.
        w.engine.hardware.setDefaultDevice(kPropDefaultInput, w.headset);
        w.engine.queue.drain();
        w.open();
        QCOMPARE(w.activeInputRow()->fields().device.uid, std::string("headset-uid"));
        // Passes whether the old row was deleted by the reload or kept with its bar hidden.
        QVERIFY(!row || !row->showingVisualizer());
        QVERIFY(!w.monitor.isActive());
        QVERIFY(!w.engine.hardware.captureRunning());
    }
};

QTEST_MAIN(PopoverMeteringTest)
#include "popover_metering_test.moc"
