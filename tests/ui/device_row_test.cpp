/*
 * Drives one DeviceRowView through hover, click, context menu, level toggle and icon checks, using
 * a Fields struct whose callbacks only bump counters in a Calls record. Each test builds Fields
 * with rowFields. When a test needs real hover and click events, it places the row in a shown
 * Window. It then compares the counters and the row's exposed child widgets with what the gesture
 * should produce. Tests that show an active row hold a MeterWorld declared before the Window, so
 * the shared AudioLevelMonitor is installed before the row exists and is cleared only after the
 * row is destroyed.
 */
#include <QApplication>
#include <QMenu>
#include <QVBoxLayout>
#include <QtTest>

#include "common/LocalizationManager.h"
#include "engine/AudioLevelMonitor.h"
#include "support/EngineFixture.h"
#include "support/WidgetInput.h"
#include "ui/AudioVisualizerView.h"
#include "ui/DeviceRowView.h"
#include "ui/RowComponents.h"
#include "ui/SymbolViews.h"
#include "ui/SystemColors.h"

namespace {
// Passing {} as id gives a device with no hardware object, which these tests treat as offline. The
// manufacturer is chosen by whether an id is present.
AudioDevice device(const std::string& name, const std::string& uid, std::optional<AudioObjectID> id,
                   const std::string& io = "input") {
    AudioDevice d;
    d.name = name;
    d.uid = uid;
    d.id = id;
    d.ioType = io;
    d.manufacturer = id ? "Acme" : "-";
    return d;
}

// The callbacks built by rowFields write here, so a test can see which action a gesture fired and
// how many times.
struct Calls {
    int taps = 0, deletes = 0, moves = 0, ignores = 0;
    std::vector<std::string> merged;
};

// Every callback captures c by reference, so the Calls must outlive the row and any menu taken
// from it. Passing withIgnore false leaves onIgnore empty, and the menu is then expected to lose
// its ignore_device item. iconName is mic.fill for an "input" device and speaker.wave.2 for any
// other ioType.
DeviceRowView::Fields rowFields(const AudioDevice& d, Calls& c, bool active = false,
                                std::vector<AudioDevice> available = {}, bool withIgnore = true) {
    DeviceRowView::Fields f;
    f.device = d;
    f.isActive = active;
    f.onTap = [&c] { ++c.taps; };
    f.deleteAction = [&c] { ++c.deletes; };
    f.moveToTopAction = [&c] { ++c.moves; };
    f.iconName = d.ioType == "input" ? QStringLiteral("mic.fill") : QStringLiteral("speaker.wave.2");
    f.availableDevices = std::move(available);
    f.onMergeWith = [&c](const AudioDevice& other) { c.merged.push_back(other.uid); };
    if (withIgnore) f.onIgnore = [&c] { ++c.ignores; };
    return f;
}

// Items are compared by objectName rather than text, so menu checks do not depend on the localized
// strings.
QStringList actionNames(QMenu* menu) {
    QStringList names;
    for (QAction* a : menu->actions()) names << a->objectName();
    return names;
}

// A shown window holding one row above some empty space.
struct Window {
    QWidget window;
    DeviceRowView* row;
    // Zero margins and a trailing stretch keep the row at the top of the 340x200 window, so the
    // points used by leaveRow lie in empty space below it. The constructor moves the pointer there
    // and waits, so each test starts with isHovering false.
    explicit Window(DeviceRowView::Fields f) {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        row = new DeviceRowView(std::move(f), &window);
        layout->addWidget(row);
        layout->addStretch(1);
        window.resize(340, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        leaveRow();
        QTRY_VERIFY(!row->isHovering());
    }
    // Moves the pointer to two points in the empty area; callers then wait with QTRY_VERIFY for
    // the hover state to clear.
    void leaveRow() {
        WidgetInput::hover(&window, QPoint(5, 180));
        WidgetInput::hover(&window, QPoint(5, 190));
    }
};

// The engine, with the level monitor installed as the shared one.
struct MeterWorld {
    EngineWorld world;
    // Declared after world, so it is built from world's hardware and queue and destroyed before
    // them.
    AudioLevelMonitor monitor{world.hardware, world.queue};
    // The destructor clears the shared pointer, so nothing can reach this monitor after it is
    // gone.
    MeterWorld() { AudioLevelMonitor::setShared(&monitor); }
    ~MeterWorld() { AudioLevelMonitor::setShared(nullptr); }
};
}  // namespace

class DeviceRowTest : public QObject {
    Q_OBJECT
private slots:
    void offlineRowIsDimmedShowsTrashOnHoverAndForgetsItself() {
        Calls c;
        Window w(rowFields(device("Old Mic", "old", {}), c));
        DeviceRowView* row = w.row;
        // A device without an id is expected at half opacity, with no trailing action icon until
        // the row is hovered.
        QCOMPARE(row->rowOpacity(), 0.5);
        QCOMPARE(row->trailing()->actionIcon(), nullptr);
        QVERIFY(!row->trashButton()->isVisible());

        // Hovering the header installs the trash button as the action icon in secondary colour;
        // hovering the trash itself turns it red.
        WidgetInput::hover(row->header());
        QTRY_VERIFY(row->isHovering());
        QCOMPARE(row->trailing()->actionIcon(), row->trashButton());
        QVERIFY(row->trashButton()->isVisible());
        QCOMPARE(row->trashButton()->color(), SystemColors::secondary(row->palette()));
        WidgetInput::hover(row->trashButton());
        QTRY_VERIFY(row->isHoveringDelete());
        QCOMPARE(row->trashButton()->color(), SystemColors::red(row->palette()));
        WidgetInput::click(row->trashButton());
        QCOMPARE(c.deletes, 1);

        // A click on an offline header is handed on; the list section drops it.
        WidgetInput::click(row->header(), row->header()->nameLabel()->geometry().center());
        QCOMPARE(c.taps, 1);

        w.leaveRow();
        QTRY_VERIFY(!row->isHovering());
        QCOMPARE(row->trailing()->actionIcon(), nullptr);

        // The caller owns the menu returned by rowContextMenu. For an offline row with onIgnore
        // set, the items are move to top, ignore, then forget. Forget fires the same deleteAction
        // as the trash button, so deletes goes from 1 to 2.
        std::unique_ptr<QMenu> menu(row->rowContextMenu());
        QCOMPARE(actionNames(menu.get()), (QStringList{"move_to_top", "ignore_device", "forget_offline_device"}));
        QCOMPARE(menu->actions()[2]->text(), LocalizationManager::localizedString("forget_offline_device"));
        menu->actions()[2]->trigger();
        QCOMPARE(c.deletes, 2);
        menu->actions()[1]->trigger();
        QCOMPARE(c.ignores, 1);

        // This row is never shown, but it still builds its menu. Without onIgnore only two items
        // remain, and no merge item appears because availableDevices is empty.
        DeviceRowView noIgnore(rowFields(device("Old Mic", "old", {}), c, false, {}, false));
        menu.reset(noIgnore.rowContextMenu());
        QCOMPARE(actionNames(menu.get()), (QStringList{"move_to_top", "forget_offline_device"}));
    }

    void levelToggleShowsTheBarAndRunsTheMonitor() {
        // Must outlive the Window below, whose active row talks to the shared monitor.
        MeterWorld meter;
        Calls c;
        AudioDevice mic = device("USB Mic", "usb", 7);
        Window w(rowFields(mic, c, true));
        DeviceRowView* row = w.row;
        HoverSymbolButton* toggle = row->levelToggle();
        // An active input row with an id shows the level toggle as its action icon without any
        // hover, in secondary colour until hovered.
        QCOMPARE(row->trailing()->actionIcon(), toggle);
        QCOMPARE(toggle->symbol(), QStringLiteral("waveform.circle"));
        QCOMPARE(toggle->color(), SystemColors::secondary(row->palette()));
        WidgetInput::hover(toggle);
        QTRY_VERIFY(row->isHoveringVisualizer());
        QCOMPARE(toggle->color(), SystemColors::primary(row->palette()));

        // The collapsed height is kept so the test can check that showing the bar raises the size
        // hint.
        const int collapsedHeight = row->sizeHint().height();
        // One click starts the shared monitor and shows the bar, and the toggle switches to the
        // filled symbol in blue.
        WidgetInput::click(toggle);
        QVERIFY(row->showingVisualizer());
        QVERIFY(meter.monitor.isActive());
        QVERIFY(row->levelBarArea()->isVisible());
        QVERIFY(row->levelBar() && row->levelBar()->isVisible());
        // The bar is expected to be 24 pixels narrower than the row.
        QCOMPARE(row->levelBar()->width(), row->width() - 24);
        QVERIFY(row->sizeHint().height() > collapsedHeight);
        QCOMPARE(toggle->symbol(), QStringLiteral("waveform.circle.fill"));
        QCOMPARE(toggle->color(), SystemColors::blue(row->palette()));

        // A second click hides the bar and stops the monitor again.
        WidgetInput::click(toggle);
        QVERIFY(!row->showingVisualizer());
        QVERIFY(!meter.monitor.isActive());
        QVERIFY(!row->levelBarArea()->isVisible());

        // Another input becomes the default while the bar is shown.
        WidgetInput::click(toggle);
        QVERIFY(meter.monitor.isActive());
        // Here setFields with isActive false stands for the list reporting another default. The
        // row must stop the monitor, drop the bar and lose its toggle.
        row->setFields(rowFields(mic, c, false));
        QVERIFY(!row->showingVisualizer());
        QVERIFY(!meter.monitor.isActive());
        QVERIFY(!row->levelBarArea()->isVisible());
        QCOMPARE(row->trailing()->actionIcon(), nullptr);
        // Active again: the bar stays hidden until asked for.
        row->setFields(rowFields(mic, c, true));
        QVERIFY(!row->levelBarArea()->isVisible());
        QVERIFY(!meter.monitor.isActive());
    }

    // Cases are an active output, an inactive input and an inactive output. None gets a trailing
    // button even when hovered, and all have an id, so all are at full opacity.
    void onlyTheActiveInputRowHasATrailingButton() {
        MeterWorld meter;
        Calls c;
        struct Case {
            AudioDevice device;
            bool active;
        };
        for (const Case& k : {Case{device("Out", "out", 3, "output"), true}, Case{device("In", "in", 4), false},
                              Case{device("Out", "out", 3, "output"), false}}) {
            Window w(rowFields(k.device, c, k.active));
            WidgetInput::hover(w.row->header());
            QTRY_VERIFY(w.row->isHovering());
            QCOMPARE(w.row->trailing()->actionIcon(), nullptr);
            QCOMPARE(w.row->rowOpacity(), 1.0);
            // Each case taps the name once, so the shared counter reaches 3 while each Window is
            // destroyed at the end of its iteration.
            WidgetInput::click(w.row->header(), w.row->header()->nameLabel()->geometry().center());
        }
        QCOMPARE(c.taps, 3);
    }

    void mergeSubmenuOffersOnlyPresentPlainOtherDevices() {
        Calls c;
        // twin shares self's UID under another id, gone has no id, and agg is flagged as
        // aggregate. Of the six available devices, only other and third should be offered.
        AudioDevice self = device("Mic", "mic", 1), twin = device("Mic again", "mic", 9), other = device("Cam", "cam", 2),
                    gone = device("Gone", "gone", {}), agg = device("Agg", "agg", 5), third = device("Desk", "desk", 6);
        agg.isAggregateDevice = true;
        DeviceRowView row(rowFields(self, c, false, {self, other, twin, gone, agg, third}));
        // A device with the row's own UID is not a candidate, even though its id differs.
        QVERIFY(!row.isMergeCandidate(twin));
        std::unique_ptr<QMenu> menu(row.rowContextMenu());
        QCOMPARE(actionNames(menu.get()), (QStringList{"move_to_top", "merge_with", "ignore_device"}));
        QMenu* merge = menu->actions()[1]->menu();
        QVERIFY(merge);
        QCOMPARE(menu->actions()[1]->text(), LocalizationManager::localizedString("merge_with"));
        QStringList offered;
        for (QAction* a : merge->actions()) offered << a->text();
        // Offered names keep the order of availableDevices, Cam before Desk. Triggering index 1
        // passes Desk's UID to onMergeWith.
        QCOMPARE(offered, (QStringList{"Cam", "Desk"}));
        merge->actions()[1]->trigger();
        QCOMPARE(c.merged, std::vector<std::string>{"desk"});

        // No candidate, an aggregate row or an offline row: no submenu.
        for (auto [d, available] : std::vector<std::pair<AudioDevice, std::vector<AudioDevice>>>{
                 {self, {self, twin, gone, agg}}, {agg, {agg, other}}, {gone, {gone, other}}}) {
            // The three cases are self with only non-candidates, an aggregate row, and an offline
            // row that has a valid candidate; none of them gets merge_with.
            DeviceRowView r(rowFields(d, c, false, available));
            menu.reset(r.rowContextMenu());
            QVERIFY(!actionNames(menu.get()).contains("merge_with"));
        }
    }

    void rightClickOpensTheMenuAndItsItemRuns() {
        Calls c;
        Window w(rowFields(device("Mic", "mic", 1), c, false, {device("Mic", "mic", 1), device("Cam", "cam", 2)}));
        // A real right-button click at x=200 on the row's vertical middle. The menu opens as a
        // popup and is found through activePopupWidget once it appears.
        WidgetInput::click(w.row, QPoint(200, w.row->height() / 2), Qt::RightButton);
        QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QAction* top = menu->actions().value(0);
        QCOMPARE(top->objectName(), QStringLiteral("move_to_top"));
        // The item is clicked through the popup's own window at the action's geometry, exercising
        // the live menu rather than trigger().
        QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, menu->actionGeometry(top).center());
        QCOMPARE(c.moves, 1);
        // After the action runs, the popup is expected to close.
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }

    void iconFileWinsOverTheSymbolAndIsNotTinted() {
        MeterWorld meter;
        TempDir dir;
        // A solid green image twice as wide as it is tall, so fitting it into the icon leaves
        // empty rows above and below.
        QImage png(32, 16, QImage::Format_ARGB32);
        png.fill(Qt::green);
        const std::string path = dir.file("dev.png");
        QVERIFY(png.save(QString::fromStdString(path)));
        Calls c;
        AudioDevice d = device("Cam", "cam", 2);
        d.iconURL = Url{"file://" + path};
        Window w(rowFields(d, c, true));
        QVERIFY(w.row->deviceIcon()->showsImage());
        // Renders only the icon widget and its children onto a transparent image, so pixel checks
        // see exactly what the icon draws.
        QImage shot(w.row->deviceIcon()->size(), QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::transparent);
        w.row->deviceIcon()->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
        QCOMPARE(shot.pixelColor(8, 8).rgb(), QColor(Qt::green).rgb());  // untinted, also when active
        QCOMPARE(shot.pixelColor(8, 1).alpha(), 0);  // 16 x 8 after fitting: rows above stay clear

        // With a URL to a missing file, the icon falls back to iconName's symbol. An active row
        // draws it white and an inactive row draws it in primary colour.
        d.iconURL = Url{"file:///nonexistent.png"};
        w.row->setFields(rowFields(d, c, true));
        QVERIFY(!w.row->deviceIcon()->showsImage());
        QCOMPARE(w.row->deviceIcon()->symbol(), QStringLiteral("mic.fill"));
        QCOMPARE(w.row->deviceIcon()->color(), SystemColors::white());
        w.row->setFields(rowFields(d, c, false));
        QCOMPARE(w.row->deviceIcon()->color(), SystemColors::primary(w.row->palette()));
    }
};

// Creates the QApplication that the widget tests need and runs each private slot as a test.
QTEST_MAIN(DeviceRowTest)
#include "device_row_test.moc"
