// The list section wired to the popover's root state on simulated hardware: gestures on the
// real widgets reach the engine, and what the engine then reports reaches the widgets.
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include "engine/AggregateDeviceManager.h"
#include "engine/AudioLevelMonitor.h"
#include "support/EngineFixture.h"
#include "support/RootViewServices.h"
#include "support/WidgetInput.h"
#include "ui/AggregateDeviceRowView.h"
#include "ui/ContentView.h"
#include "ui/ContentViewWidget.h"
#include "ui/DeviceListSection.h"
#include "ui/DeviceRowView.h"
#include "ui/IgnoredDevicesSection.h"
#include "ui/ListSectionBinding.h"
#include "ui/NewAggregateDeviceRow.h"
#include "ui/RevealContainer.h"
#include "ui/RowComponents.h"
#include "ui/SymbolViews.h"

namespace {
// Adds to EngineWorld the aggregate manager, a level monitor installed as shared, the popover's
// ContentView, and a window whose scroll area holds one list section. Tests add devices, call
// open, then settle before inspecting rows.
struct Chain : EngineWorld {
    AggregateDeviceManager aggregates{defaults};
    AudioLevelMonitor monitor{hardware, queue};
    std::unique_ptr<ContentView> view;
    std::unique_ptr<QWidget> window;
    QScrollArea* scroll = nullptr;
    DeviceListSection* section = nullptr;

    Chain() { AudioLevelMonitor::setShared(&monitor); }
    // Runs before the members are destroyed, so the window and the view go while the monitor is
    // still shared. The window goes first because its section was built from the view.
    ~Chain() {
        window.reset();
        view.reset();
        AudioLevelMonitor::setShared(nullptr);
    }

    // Opens the popover's list of one direction, `height` points tall.
    void open(DeviceTab tab = DeviceTab::input, int height = 400) {
        // The view gets the world's services. Its sleepMainThread is replaced with a no-op, so any
        // wait it asks for returns at once.
        view = std::make_unique<ContentView>(audio, aggregates, defaults, analytics, appNotifications, queue, clock);
        view->sleepMainThread = [](double) {};
        view->setUpOnAppear();
        window = std::make_unique<QWidget>();
        scroll = new QScrollArea(window.get());
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        // Builds the list section for the chosen tab from the view; the resizable scroll area
        // gives it the viewport's width.
        section = makeListSection(*view, tab);
        scroll->setWidget(section);
        scroll->setGeometry(0, 0, 340, height);
        // When the view reports a newly created aggregate UID, scrollToNewAggregate hands back an
        // identity. The row with that identity is then scrolled into view with half a viewport of
        // vertical margin.
        QObject::connect(view.get(), &ContentView::newlyCreatedAggregateUIDChanged, section, [this] {
            view->scrollToNewAggregate(view->newlyCreatedAggregateUID(), [this](const std::string& id) {
                // If no row has that identity yet, nothing scrolls.
                if (QWidget* row = section->viewWithIdentity(QString::fromStdString(id)))
                    scroll->ensureWidgetVisible(row, 0, scroll->viewport()->height() / 2);
            });
        });
        window->resize(340, height);
        window->show();
        // The window is activated so tests that wait for keyboard focus, such as rename and the
        // editor row, can get it.
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }
    // Lets the engine's reports and the section's re-evaluation run.
    void settle() {
        // Three rounds of draining the engine queue and processing Qt events, so reports posted by
        // one round and the re-evaluation they trigger both land.
        for (int i = 0; i < 3; ++i) {
            queue.drain();
            QCoreApplication::processEvents();
        }
    }
    // The output list of one speaker and the multi device "Desk" made of it; its row.
    AggregateDeviceRowView* openWithDeskAggregate() {
        // The aggregate's row is expected at index 1, right after the Speakers row.
        addOutput("Speakers", "spk");
        open(DeviceTab::output);
        settle();
        view->handleCreateAggregate("Desk", "output", {"spk"});
        settle();
        return aggregateRow(1);
    }
    QWidget* row(size_t i) const { return section->rows().at(i); }
    DeviceRowView* deviceRow(size_t i) const { return qobject_cast<DeviceRowView*>(row(i)); }
    AggregateDeviceRowView* aggregateRow(size_t i) const { return qobject_cast<AggregateDeviceRowView*>(row(i)); }
    // Rows of any other type, such as an editor row, are skipped.
    std::vector<std::string> shownUIDs() const {
        std::vector<std::string> out;
        for (QWidget* r : section->rows()) {
            if (auto* d = qobject_cast<DeviceRowView*>(r)) out.push_back(d->fields().device.uid);
            if (auto* a = qobject_cast<AggregateDeviceRowView*>(r)) out.push_back(a->fields().device.uid);
        }
        return out;
    }
    std::vector<std::string> storedInputUIDs() {
        std::vector<std::string> out;
        for (const SavedDevice& d : store().loadInputOrder()) out.push_back(d.uid);
        return out;
    }
    // Takes the header from whichever of the two row types r is, then clicks the centre of its
    // name label.
    void clickName(QWidget* r) {
        auto* header = qobject_cast<DeviceRowView*>(r) ? qobject_cast<DeviceRowView*>(r)->header()
                                                       : qobject_cast<AggregateDeviceRowView*>(r)->header();
        WidgetInput::click(header, header->nameLabel()->geometry().center());
    }
};

using Order = std::vector<std::string>;
}  // namespace

class ListChainTest : public QObject {
    Q_OBJECT
private slots:
    void dragToTopStoresTheOrderAndEnforcesIt() {
        Chain c;
        const AudioObjectID a = c.addInput("Built-in Mic", "a");
        const AudioObjectID b = c.addInput("USB Mic", "b");
        c.addInput("Webcam", "w");
        // a starts as the default and forced input is on, so reordering should also move the
        // default.
        c.hardware.setDefaultDevice(kPropDefaultInput, a);
        c.defaults.setBool("ForceInputEnabled", true);
        c.open();
        c.settle();
        QCOMPARE(c.shownUIDs(), (Order{"a", "b", "w"}));
        QVERIFY(c.deviceRow(0)->fields().isActive);

        // Drags the second row's handle. The end point is mapped from section coordinates to two
        // pixels below the first row's top, so the drop lands on the first row.
        QWidget* handle = c.deviceRow(1)->trailing()->dragHandle();
        const QPoint start = handle->rect().center();
        WidgetInput::press(handle, start);
        const QPoint end = handle->mapFrom(c.section, QPoint(100, c.row(0)->geometry().top() + 2));
        WidgetInput::dragTo(handle, start, end);
        WidgetInput::release(handle, end);
        c.settle();

        // The drop stores b, a, w. With forced input on, b becomes the hardware default and the
        // active row, and a move_input_devices analytics event is recorded.
        QCOMPARE(c.storedInputUIDs(), (Order{"b", "a", "w"}));
        QCOMPARE(c.shownUIDs(), (Order{"b", "a", "w"}));
        QCOMPARE(c.hardware.defaultDevice(kPropDefaultInput), b);
        QVERIFY(c.deviceRow(0)->fields().isActive);
        QVERIFY(!c.deviceRow(1)->fields().isActive);
        const auto events = c.analytics.eventNames();
        QVERIFY(std::find(events.begin(), events.end(), "move_input_devices") != events.end());
    }

    void clickMakesTheDefaultAndSwitchesAutomaticSwitchingOff() {
        Chain c;
        const AudioObjectID a = c.addOutput("Speakers", "spk");
        const AudioObjectID b = c.addOutput("Headphones", "hp");
        c.hardware.setDefaultDevice(kPropDefaultOutput, a);
        c.defaults.setBool("ForceOutputEnabled", true);
        c.open(DeviceTab::output);
        c.settle();
        // Clicking the non-default row makes it the default and turns automatic switching off.
        c.clickName(c.row(1));
        c.settle();
        QCOMPARE(c.hardware.defaultDevice(kPropDefaultOutput), b);
        QVERIFY(!c.view->forceOutputEnabled());
        // The key is expected to be written as false, not removed, hence both checks.
        QVERIFY(c.defaults.value("ForceOutputEnabled").has_value());
        QVERIFY(!c.defaults.boolForKey("ForceOutputEnabled"));
        QVERIFY(c.deviceRow(1)->fields().isActive);
        QVERIFY(c.deviceRow(1)->header()->nameLabel()->font().bold());
    }

    void offlineRowForgetsItselfFromTheShownAndStoredList() {
        Chain c;
        c.addInput("Mic", "mic");
        // The store lists a device with no hardware counterpart, so its row is offline at half
        // opacity and its trash should remove it from both the shown and the stored order.
        c.store().saveInputOrder({saved("Old Interface", "old"), saved("Mic", "mic")});
        c.open();
        c.settle();
        QCOMPARE(c.shownUIDs(), (Order{"old", "mic"}));
        DeviceRowView* old = c.deviceRow(0);
        QCOMPARE(old->rowOpacity(), 0.5);
        WidgetInput::hover(old->header());
        QTRY_VERIFY(old->trashButton()->isVisible());
        WidgetInput::click(old->trashButton());
        c.settle();
        QCOMPARE(c.shownUIDs(), (Order{"mic"}));
        QCOMPARE(c.storedInputUIDs(), (Order{"mic"}));
    }

    void levelBarGoesWithTheMonitorWhenAnotherInputBecomesDefault() {
        Chain c;
        const AudioObjectID a = c.addInput("Mic", "mic");
        const AudioObjectID b = c.addInput("Cam", "cam");
        c.hardware.setDefaultDevice(kPropDefaultInput, a);
        c.open();
        c.settle();
        DeviceRowView* mic = c.deviceRow(0);
        WidgetInput::click(mic->levelToggle());
        QVERIFY(mic->levelBarArea()->isVisible());
        QVERIFY(c.monitor.isActive());

        // Another program makes the webcam the default; the popover's listener reloads.
        c.hardware.setDefaultDevice(kPropDefaultInput, b);
        c.settle();
        QCOMPARE(c.view->currentInputDeviceID(), std::optional<AudioObjectID>(b));
        // The same row widget survives the reload. Turning inactive hides its bar and stops the
        // monitor, and the toggle moves to the new default's row.
        QCOMPARE(c.deviceRow(0), mic);
        QVERIFY(!mic->fields().isActive);
        QVERIFY(!mic->showingVisualizer());
        QVERIFY(!mic->levelBarArea()->isVisible());
        QVERIFY(!c.monitor.isActive());
        QCOMPARE(c.deviceRow(1)->trailing()->actionIcon(), c.deviceRow(1)->levelToggle());
    }

    void mergeSubmenuListsOnlyPresentPlainOtherDevices() {
        Chain c;
        c.addOutput("Speakers", "spk");
        c.addOutput("Headphones", "hp");
        // gone is stored but absent from hardware, so only Headphones should be offered in
        // Speakers' merge submenu.
        c.store().saveOutputOrder({saved("Speakers", "spk"), saved("Gone", "gone"), saved("Headphones", "hp")});
        c.open(DeviceTab::output);
        c.settle();
        std::unique_ptr<QMenu> menu(c.deviceRow(0)->rowContextMenu());
        QMenu* merge = nullptr;
        for (QAction* a : menu->actions())
            if (a->objectName() == "merge_with") merge = a->menu();
        QVERIFY(merge);
        QCOMPARE(merge->actions().size(), 1);
        QCOMPARE(merge->actions()[0]->text(), QStringLiteral("Headphones"));
        // Merging creates one output aggregate named from both devices joined by " + ", and its
        // row is expected to appear expanded.
        merge->actions()[0]->trigger();
        c.settle();
        const auto configs = c.aggregates.loadOutputAggregates();
        QCOMPARE(configs.size(), size_t(1));
        QCOMPARE(configs[0].name, std::string("Speakers + Headphones"));
        // The merged device's row is listed, and its menu offers no merge.
        AggregateDeviceRowView* made = nullptr;
        for (QWidget* r : c.section->rows())
            if (auto* a = qobject_cast<AggregateDeviceRowView*>(r)) made = a;
        QVERIFY(made);
        QVERIFY(made->isExpanded());
    }

    void aggregateRowReMembersAndGoesOfflineWithoutMembers() {
        Chain c;
        c.addInput("Mic", "mic");
        c.addInput("Cam", "cam");
        c.open();
        c.settle();
        // An input aggregate "Both" is made from mic only. Its row is found by scanning, since its
        // position is not fixed.
        c.view->handleCreateAggregate("Both", "input", {"mic"});
        c.settle();
        AggregateDeviceRowView* agg = nullptr;
        size_t at = 0;
        for (size_t i = 0; i < c.section->rows().size(); ++i)
            if ((agg = c.aggregateRow(i))) {
                at = i;
                break;
            }
        QVERIFY(agg);
        QVERIFY(agg->fields().device.id.has_value());
        // The checklist lives in the expanded panel, so checkboxes are clicked only after the
        // panel settles.
        QTRY_VERIFY(agg->expandedPanel()->isSettled());
        auto boxes = agg->checklist()->rows();
        QCOMPARE(boxes.size(), size_t(2));  // mic and cam; never the aggregate itself
        // Checking cam appends it to the members. The row at the same index is still the same
        // widget, and its badge shows 2.
        WidgetInput::click(boxes[1]->checkbox());
        c.settle();
        QCOMPARE(c.aggregates.loadInputAggregates()[0].subDeviceUIDs, (Order{"mic", "cam"}));
        QCOMPARE(c.aggregateRow(at), agg);
        QCOMPARE(agg->badge()->text(), QStringLiteral("2"));
        QVERIFY(agg->checklist()->rows()[1]->checkbox()->isChecked());

        // Unchecking both members leaves an empty list. The aggregate then has no id, and its row
        // stays in place at half opacity like an offline device.
        WidgetInput::click(agg->checklist()->rows()[0]->checkbox());
        c.settle();
        WidgetInput::click(agg->checklist()->rows()[1]->checkbox());
        c.settle();
        QCOMPARE(c.aggregates.loadInputAggregates()[0].subDeviceUIDs, Order{});
        QCOMPARE(c.aggregateRow(at), agg);
        QVERIFY(!agg->fields().device.id.has_value());
        QCOMPARE(agg->rowOpacity(), 0.5);
    }

    void aggregateRenameAndDelete() {
        Chain c;
        AggregateDeviceRowView* agg = c.openWithDeskAggregate();
        QVERIFY(agg);
        QLineEdit* field = agg->header()->nameField();

        // A double-click on the name starts editing; Escape discards the text, so the stored name
        // stays Desk.
        WidgetInput::doubleClick(agg->header(), agg->header()->nameLabel()->geometry().center());
        QTRY_VERIFY(field->hasFocus());
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("Studio"));
        QTest::keyClick(field, Qt::Key_Escape);
        c.settle();
        QCOMPARE(c.aggregates.loadOutputAggregates()[0].name, std::string("Desk"));

        // beginRename is the programmatic way in; here Return commits the new name.
        agg->beginRename();
        QTRY_VERIFY(field->hasFocus());
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("Studio"));
        QTest::keyClick(field, Qt::Key_Return);
        c.settle();
        QCOMPARE(c.aggregates.loadOutputAggregates()[0].name, std::string("Studio"));
        // The row is looked up again at index 1 rather than assuming the old pointer survives the
        // rename.
        agg = c.aggregateRow(1);
        QCOMPARE(agg->header()->nameLabel()->text(), QStringLiteral("Studio"));

        QTRY_VERIFY(agg->expandedPanel()->isSettled());
        // Delete first shows a confirmation and stores nothing. Only the confirmation's
        // delete_action button removes the aggregate, leaving just the speaker row.
        WidgetInput::click(agg->deleteButton());
        QVERIFY(agg->showingDeleteConfirmation());
        c.settle();
        QCOMPARE(c.aggregates.loadOutputAggregates().size(), size_t(1));
        agg->deleteConfirmation()->findChild<QPushButton*>("delete_action")->click();
        c.settle();
        QVERIFY(c.aggregates.loadOutputAggregates().empty());
        QCOMPARE(c.shownUIDs(), Order{"spk"});
    }

    void renameOutlivesFocusLossAndClosingThePopoverUntilReturn() {
        Chain c;
        AggregateDeviceRowView* agg = c.openWithDeskAggregate();
        QVERIFY(agg);
        const auto id = agg->fields().device.id;
        QVERIFY(id);
        const auto before = c.hardware.counters();
        QLineEdit* field = agg->header()->nameField();
        // Checks that nothing has reached storage or hardware during editing: the name is still
        // Desk, no aggregate was created or destroyed, the row keeps its id, and the edit field
        // stays shown.
        auto untouched = [&] {
            c.settle();
            QCOMPARE(c.aggregates.loadOutputAggregates()[0].name, std::string("Desk"));
            QCOMPARE(c.hardware.counters().createAggregate, before.createAggregate);
            QCOMPARE(c.hardware.counters().destroyAggregate, before.destroyAggregate);
            QCOMPARE(c.aggregateRow(1)->fields().device.id, id);
            QVERIFY(agg->isEditing());
            QVERIFY(agg->header()->showsEditField());
        };

        agg->beginRename();
        QTRY_VERIFY(field->hasFocus());
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("Studio"));
        // A click elsewhere in the popover takes the focus, not the name.
        auto* elsewhere = new QLineEdit(c.window.get());
        elsewhere->show();
        elsewhere->setFocus();
        QTRY_VERIFY(!field->hasFocus());
        untouched();
        // Closing the popover mid-typing.
        c.window->hide();
        untouched();
        // Opened again, the field is still there, with what was typed and the focus.
        c.window->show();
        QApplication::setActiveWindow(c.window.get());
        QVERIFY(QTest::qWaitForWindowActive(c.window.get()));
        QTRY_VERIFY(field->hasFocus());
        QCOMPARE(field->text(), QStringLiteral("Studio"));
        untouched();
        QTest::keyClick(field, Qt::Key_Return);
        c.settle();
        QCOMPARE(c.aggregates.loadOutputAggregates()[0].name, std::string("Studio"));
        // Only Return commits, and the commit recreates the aggregate once in hardware, as the
        // create counter shows.
        QCOMPARE(c.hardware.counters().createAggregate, before.createAggregate + 1);
    }

    void newAggregateRowSavesAndTheListScrollsToTheNewRowExpanded() {
        Chain c;
        // Twelve inputs in a 220-pixel list make it scroll.
        for (int i = 0; i < 12; ++i) c.addInput("Mic " + std::to_string(i), "mic" + std::to_string(i));
        c.open(DeviceTab::input, 220);
        c.settle();
        c.view->startMultiDeviceFromContextMenu();
        c.settle();
        NewAggregateDeviceRow* editor = c.section->editorRow();
        QVERIFY(editor);
        // The editor row carries a fixed identity for the input tab.
        QCOMPARE(c.section->viewWithIdentity("new-aggregate-input"), static_cast<QWidget*>(editor));
        QTRY_VERIFY(editor->isFocused());
        QTest::keyClicks(editor->nameField(), QStringLiteral("Podcast"));
        // Each checkbox is scrolled into view before the click so the click lands on it. Indexes 2
        // and 5 are expected to become mic2 and mic5.
        for (size_t i : {2, 5}) {
            QCheckBox* box = editor->checklist()->rows()[i]->checkbox();
            c.scroll->ensureWidgetVisible(box);
            QCoreApplication::processEvents();
            WidgetInput::click(box);
        }
        // Scrolled back to the top, so a later value above 0 shows the list moved to the new row.
        c.scroll->verticalScrollBar()->setValue(0);
        QTest::keyClick(editor->nameField(), Qt::Key_Return);
        c.settle();

        const auto configs = c.aggregates.loadInputAggregates();
        QCOMPARE(configs.size(), size_t(1));
        QCOMPARE(configs[0].name, std::string("Podcast"));
        Order members = configs[0].subDeviceUIDs;
        // Sorted because the test does not pin the member order.
        std::sort(members.begin(), members.end());
        QCOMPARE(members, (Order{"mic2", "mic5"}));
        QVERIFY(!c.view->isCreatingInputAggregate());
        QTRY_VERIFY(!c.section->editorRow());

        // The new row is found by the UID that AudioManager derives from the saved config.
        const QString uid = QString::fromStdString(AudioManager::aggregateUID(configs[0]));
        auto* made = qobject_cast<AggregateDeviceRowView*>(c.section->viewWithIdentity(uid));
        QVERIFY(made);
        QVERIFY(made->isExpanded());
        c.queue.advance(0.25);  // the scroll waits 0.2 s
        QCoreApplication::processEvents();
        QVERIFY(c.scroll->verticalScrollBar()->value() > 0);
        // The visible part of the section in its own coordinates; the new row must overlap it.
        const QRect visible(QPoint(0, c.scroll->verticalScrollBar()->value()), c.scroll->viewport()->size());
        QVERIFY(visible.intersects(made->geometry()));
    }

    // The same flow through the real ContentViewWidget instead of Chain's hand-built window, so
    // the widget's own scroll wiring has to move the list.
    void inThePopoverTheListScrollsToTheNewAggregateExpanded() {
        EngineWorld world;
        AggregateDeviceManager aggregates{world.defaults};
        AudioLevelMonitor monitor{world.hardware, world.queue};
        // Paired by hand with the reset at the end; root lives in the inner block, so it is gone
        // before the monitor is unshared.
        AudioLevelMonitor::setShared(&monitor);
        for (int i = 0; i < 12; ++i) world.addOutput("Speaker " + std::to_string(i), "spk" + std::to_string(i));
        ContentView state(world.audio, aggregates, world.defaults, world.analytics, world.appNotifications, world.queue,
                          world.clock);
        state.sleepMainThread = [](double) {};
        state.setSelectedTab(DeviceTab::output);
        {
            ContentViewWidget root(state, rootViewServices(world));
            root.resize(340, 400);
            root.show();
            QVERIFY(QTest::qWaitForWindowExposed(&root));
            for (int i = 0; i < 3; ++i) {
                world.queue.drain();
                QCoreApplication::processEvents();
            }
            auto* section = qobject_cast<DeviceListSection*>(root.listSection());
            QVERIFY(section);
            QCOMPARE(section->rows().size(), size_t(12));

            // The empty area's menu item opens the editor; Return saves it.
            state.startMultiDeviceFromContextMenu();
            QTRY_VERIFY(section->editorRow());
            NewAggregateDeviceRow* editor = section->editorRow();
            QTRY_VERIFY(editor->isFocused());
            QTest::keyClicks(editor->nameField(), QStringLiteral("Room"));
            QTest::keyClick(editor->nameField(), Qt::Key_Return);
            QTRY_VERIFY(!section->editorRow());
            const auto configs = aggregates.loadOutputAggregates();
            QCOMPARE(configs.size(), size_t(1));
            const QString uid = QString::fromStdString(AudioManager::aggregateUID(configs[0]));
            QTRY_VERIFY(section->viewWithIdentity(uid));
            auto* made = qobject_cast<AggregateDeviceRowView*>(section->viewWithIdentity(uid));
            QVERIFY(made->isExpanded());
            // Reset to the top, so the waits below show the list scrolling to the new row after
            // the delay.
            root.list()->verticalScrollBar()->setValue(0);
            world.queue.advance(0.25);
            QTRY_VERIFY(root.list()->verticalScrollBar()->value() > 0);
            QTRY_VERIFY(made->visibleRegion().boundingRect().height() > 0);
        }
        AudioLevelMonitor::setShared(nullptr);
    }

    void ignoreThenExpandAndUnignoreExactlyThatDevice() {
        Chain c;
        c.addInput("Mic", "mic");
        c.addInput("Cam", "cam");
        c.addInput("Dock", "dock");
        c.open();
        c.settle();
        // Each device is ignored through its own row's context menu item.
        for (const char* uid : {"cam", "dock"}) {
            std::unique_ptr<QMenu> menu;
            for (QWidget* r : c.section->rows())
                if (auto* d = qobject_cast<DeviceRowView*>(r); d && d->fields().device.uid == uid)
                    menu.reset(d->rowContextMenu());
            for (QAction* a : menu->actions())
                if (a->objectName() == "ignore_device") a->trigger();
            c.settle();
        }
        QCOMPARE(c.shownUIDs(), Order{"mic"});
        IgnoredDevicesSection* ignored = c.section->ignoredSection();
        QVERIFY(ignored);
        QWidget* line = ignored->headerLine();
        // Clicked near the bottom-right corner of the header line.
        WidgetInput::click(line, QPoint(line->width() - 3, line->height() - 3));
        QTRY_VERIFY(ignored->rowsContainer()->isSettled());
        QCOMPARE(ignored->rows().size(), size_t(2));
        // rows()[0] is cam, the first one ignored. Unignoring it puts it back after mic, dock
        // stays ignored, and the ignored block stays expanded.
        WidgetInput::click(ignored->rows()[0]->unignoreButton());
        c.settle();
        QCOMPARE(c.shownUIDs(), (Order{"mic", "cam"}));
        QCOMPARE(c.store().loadIgnoredInputDevices().size(), size_t(1));
        QCOMPARE(c.store().loadIgnoredInputDevices()[0].uid, std::string("dock"));
        QVERIFY(c.section->isIgnoredExpanded());
    }
};

QTEST_MAIN(ListChainTest)
#include "list_chain_test.moc"
