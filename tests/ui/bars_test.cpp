// The tab bar, the bottom bar and the empty-area menu, driven by clicks.
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QtTest>

#include "support/RecordingFakes.h"
#include "ui/BottomBarView.h"
#include "ui/DeviceTabBar.h"
#include "ui/EmptyListContextMenu.h"
#include "ui/SymbolButton.h"
#include "ui/ViewStyle.h"

namespace {
// Reads the tab parameter as a string; at() throws if the parameter is missing, and std::get
// throws if it holds another type.
std::string tabParam(const RecordingAnalytics::Event& e) { return std::get<std::string>(e.params.at("tab")); }

// The pop-up menu open right now, if any.
QMenu* openMenu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }
}  // namespace

// Each slot builds its bar as a top-level window, shows it and waits until it is exposed before
// clicking, so the buttons have their final geometry.
class BarsTest : public QObject {
    Q_OBJECT
private slots:
    // A click writes the bound local, restyles both buttons and slides the selection background.
    // Clicking the tab that is already selected changes nothing visible but still logs, so the
    // three clicks log output, output, input.
    void tabClickSelectsTheTabAndLogsEvenWhenAlreadySelected() {
        RecordingAnalytics analytics;
        DeviceTab selected = DeviceTab::input;
        // The bar writes through to selected, so the test reads the tab from the local.
        DeviceTabBar bar(Binding<DeviceTab>::to(selected), analytics);
        bar.resize(308, bar.sizeHint().height());
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QVERIFY(bar.button(DeviceTab::input)->isSelected());
        QCOMPARE(bar.selectionRect(), QRectF(bar.button(DeviceTab::input)->geometry()));

        QTest::mouseClick(bar.button(DeviceTab::output), Qt::LeftButton);
        QCOMPARE(selected, DeviceTab::output);
        QVERIFY(bar.button(DeviceTab::output)->isSelected());
        QVERIFY(!bar.button(DeviceTab::input)->isSelected());
        QCOMPARE(bar.button(DeviceTab::output)->foreground(), QColor(Qt::white));
        QCOMPARE(bar.button(DeviceTab::input)->foreground(), ViewStyle::primary(bar.button(DeviceTab::input)));
        // The background slides to the new button and ends there.
        QVERIFY(bar.isAnimating());
        QTRY_VERIFY(!bar.isAnimating());
        QCOMPARE(bar.selectionRect(), QRectF(bar.button(DeviceTab::output)->geometry()));

        QTest::mouseClick(bar.button(DeviceTab::output), Qt::LeftButton);
        QCOMPARE(selected, DeviceTab::output);
        // The tab was already selected, so no slide starts.
        QVERIFY(!bar.isAnimating());

        QTest::mouseClick(bar.button(DeviceTab::input), Qt::LeftButton);
        QCOMPARE(selected, DeviceTab::input);
        QCOMPARE(analytics.eventNames(), (std::vector<std::string>{"switch_device_tab", "switch_device_tab",
                                                                   "switch_device_tab"}));
        QCOMPARE(tabParam(analytics.events[0]), std::string("output"));
        QCOMPARE(tabParam(analytics.events[1]), std::string("output"));
        QCOMPARE(tabParam(analytics.events[2]), std::string("input"));
    }

    void tabButtonsShowTheirSymbolAndLabelAndShareTheWidth() {
        RecordingAnalytics analytics;
        // owned keeps the value inside the binding itself, since no local is read here.
        DeviceTabBar bar(Binding<DeviceTab>::owned(DeviceTab::input), analytics);
        bar.resize(308, bar.sizeHint().height());
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QCOMPARE(bar.button(DeviceTab::input)->symbolName(), QStringLiteral("mic.fill"));
        QCOMPARE(bar.button(DeviceTab::output)->symbolName(), QStringLiteral("speaker.wave.2.fill"));
        QCOMPARE(bar.button(DeviceTab::input)->title(), QStringLiteral("Input"));
        QCOMPARE(bar.button(DeviceTab::output)->title(), QStringLiteral("Output"));
        QCOMPARE(bar.button(DeviceTab::input)->width(), bar.button(DeviceTab::output)->width());
        // The first button starts 4 from the bar's left edge.
        QCOMPARE(bar.button(DeviceTab::input)->x(), 4);
        // The selected tab is drawn in the accent colour, the other on the bar's background.
        const QImage image = bar.grab().toImage();
        const QPoint inputSpot = bar.button(DeviceTab::input)->geometry().topLeft() + QPoint(8, 3);
        const QPoint outputSpot = bar.button(DeviceTab::output)->geometry().topLeft() + QPoint(8, 3);
        // The grabbed image is in device pixels, so each spot is scaled by the image's ratio
        // before its colour is read.
        QCOMPARE(image.pixelColor(inputSpot * image.devicePixelRatio()).rgb(), ViewStyle::accent(&bar).rgb());
        QCOMPARE(image.pixelColor(outputSpot * image.devicePixelRatio()).rgb(),
                 ViewStyle::controlBackground(&bar).rgb());
    }

    // Runs the test below once per row: tab 0 for input and 1 for output, each cast to DeviceTab.
    void bottomSwitchWritesOnlyTheShownDirectionsFlag_data() {
        QTest::addColumn<int>("tab");
        QTest::newRow("input") << 0;
        QTest::newRow("output") << 1;
    }
    // Input starts off and output on, so the toggle starts off on tab 0 and on on tab 1. One click
    // flips only the shown tab's flag and calls only that direction's callback, with the new
    // value.
    void bottomSwitchWritesOnlyTheShownDirectionsFlag() {
        QFETCH(int, tab);
        bool in = false, out = true;
        std::vector<std::pair<std::string, bool>> calls;
        BottomBarView bar(
            DeviceTab(tab), Binding<bool>::to(in), Binding<bool>::to(out),
            [&](bool v) { calls.emplace_back("input", v); }, [&](bool v) { calls.emplace_back("output", v); });
        bar.resize(340, bar.sizeHint().height());
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        const bool startIn = in, startOut = out;
        const bool shownBefore = tab == 0 ? in : out;
        // Before the click, the toggle mirrors the flag of the shown tab.
        QCOMPARE(bar.toggle()->isChecked(), shownBefore);
        QTest::mouseClick(bar.toggle(), Qt::LeftButton);
        if (tab == 0) {
            QCOMPARE(in, !startIn);
            QCOMPARE(out, startOut);
            QCOMPARE(calls, (std::vector<std::pair<std::string, bool>>{{"input", !startIn}}));
        } else {
            QCOMPARE(out, !startOut);
            QCOMPARE(in, startIn);
            QCOMPARE(calls, (std::vector<std::pair<std::string, bool>>{{"output", !startOut}}));
        }
        QCOMPARE(bar.toggle()->isChecked(), !shownBefore);
    }

    // The label's text and colour and the warning symbol follow the shown tab's flag. When on, the
    // label is primary and there is no symbol; when off, it is red and the symbol sits beside the
    // text.
    void bottomBarShowsTheStateInWordsAndWarnsWhileOff() {
        bool in = true, out = false;
        BottomBarView bar(DeviceTab::input, Binding<bool>::to(in), Binding<bool>::to(out), {}, {});
        bar.resize(340, bar.sizeHint().height());
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QCOMPARE(bar.label()->text(), QStringLiteral("Automatic switching is on"));
        QCOMPARE(bar.label()->palette().color(QPalette::WindowText), ViewStyle::primary(&bar));
        QVERIFY(!bar.warningSymbol()->isVisible());

        QTest::mouseClick(bar.toggle(), Qt::LeftButton);  // off
        QVERIFY(!in);
        QCOMPARE(bar.label()->text(), QStringLiteral("Automatic switching is off"));
        QCOMPARE(bar.label()->palette().color(QPalette::WindowText), ViewStyle::red(&bar));
        QVERIFY(bar.warningSymbol()->isVisible());
        QCOMPARE(bar.warningSymbol()->symbol(), QStringLiteral("exclamationmark.triangle.fill"));
        // Two points closer to the text than the row's six.
        QCOMPARE(bar.warningSymbol()->x() - (bar.label()->x() + bar.label()->width()), 4);

        // The output flag was false from the start, so the warning stays after the switch.
        bar.setSelectedTab(DeviceTab::output);  // the output flag is off too
        QVERIFY(bar.warningSymbol()->isVisible());
        out = true;
        // Writing the local does not update the bar by itself; sync() makes the bar show the new
        // value.
        bar.sync();
        QVERIFY(!bar.warningSymbol()->isVisible());
        QVERIFY(bar.toggle()->isChecked());
    }

    // The event goes to the inner view, which opens the menu without blocking, so openMenu() finds
    // it right after sendEvent. The menu's single item runs the callback once.
    void emptyAreaRightClickOffersOneItemThatRunsTheCallbackOnce() {
        int created = 0;
        EmptyListContextMenu row([&] { ++created; });
        row.resize(340, 60);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(100, 30), row.mapToGlobal(QPoint(100, 30)));
        QCoreApplication::sendEvent(row.view(), &click);
        QMenu* menu = openMenu();
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 1);
        QAction* item = menu->actions().first();
        QCOMPARE(item->text(), QStringLiteral("New Multi Device"));
        QVERIFY(!item->icon().isNull());
        QVERIFY(item->shortcut().isEmpty());
        item->trigger();
        // Closed by hand so that the next openMenu() finds the new popup rather than this one.
        menu->close();
        QCOMPARE(created, 1);

        // Each click builds a new menu; the wrapper's newest callback is the one used.
        int replaced = 0;
        row.setOnCreateMultiDevice([&] { ++replaced; });
        QCoreApplication::sendEvent(row.view(), &click);
        QMenu* second = openMenu();
        QVERIFY(second);
        QCOMPARE(second->actions().size(), 1);
        second->actions().first()->trigger();
        second->close();
        QCOMPARE(created, 1);
        QCOMPARE(replaced, 1);
    }

    // A view with no callback, and a wrapper given a widget of another kind, must both get through
    // without any effect.
    void menuViewWithoutCallbackDoesNothing() {
        EmptyListContextMenuView view;
        auto menu = view.makeContextMenu();
        QCOMPARE(menu->actions().size(), 1);
        menu->actions().first()->trigger();  // must not crash
        EmptyListContextMenu wrapper({});
        QLabel other;
        wrapper.updateView(&other);  // another kind of view is left alone
    }
};

QTEST_MAIN(BarsTest)
#include "bars_test.moc"
