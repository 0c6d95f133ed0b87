/*
 * Qt Test cases for the aggregate device row and the new-aggregate editor row. Each row is built
 * from plain Fields whose callbacks record into a Calls struct or into local counters, placed in a
 * real, shown window, and driven by pointer clicks and key presses. The checks cover which devices
 * the member checklist offers, when rename and delete reach their callbacks, which context-menu
 * actions appear (compared by object name), initial expansion, and focus. Most rows are parented
 * to the window and go with it; the context-menu test builds its rows on the stack and owns the
 * menus they return.
 */
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

#include "common/LocalizationManager.h"
#include "engine/AudioManager.h"
#include "support/WidgetInput.h"
#include "ui/AggregateDeviceRowView.h"
#include "ui/NewAggregateDeviceRow.h"
#include "ui/RevealContainer.h"
#include "ui/RowComponents.h"
#include "ui/SymbolViews.h"
#include "ui/SystemColors.h"

namespace {
// Builds a device's row data with a fixed manufacturer. An empty id stands for a device that is
// not present, and the checklists in these tests draw such a device at half opacity.
AudioDevice device(const std::string& name, const std::string& uid, std::optional<AudioObjectID> id,
                   const std::string& io = "output") {
    AudioDevice d;
    d.name = name;
    d.uid = uid;
    d.id = id;
    d.ioType = io;
    d.manufacturer = "Acme";
    return d;
}

// Each call generates a new configuration id, so two aggregates never share the uid that
// AudioManager::aggregateUID derives from it, even when their names are equal. The device is
// flagged as aggregate and carries its configuration; devices built here are the ones the
// checklists are expected to leave out.
AudioDevice aggregate(const std::string& name, std::vector<std::string> members, std::optional<AudioObjectID> id) {
    AggregateDeviceConfig config;
    config.id = Uuid::generate();
    config.name = name;
    config.ioType = "output";
    config.subDeviceUIDs = std::move(members);
    AudioDevice d = device(name, AudioManager::aggregateUID(config), id);
    d.isAggregateDevice = true;
    d.aggregateConfig = config;
    return d;
}

// The calls a row made, in order.
struct Calls {
    // One entry per onUpdateSubDevices call, each holding the full member list that was handed
    // over, so back() is always the latest.
    std::vector<std::vector<std::string>> updates;
    std::vector<std::string> renames;
    // One plain counter per callback that takes no arguments.
    int deletes = 0, moves = 0, ignores = 0, taps = 0;
};

// A top-level window whose margin-free vertical layout receives the rows before show(). show()
// then appends a stretch so the rows sit at the top, sizes the window and waits until it is
// active, so that pointer and key input reach it.
struct Window {
    QWidget window;
    QVBoxLayout* layout;
    Window() : layout(new QVBoxLayout(&window)) { layout->setContentsMargins(0, 0, 0, 0); }
    void show() {
        layout->addStretch(1);
        window.resize(340, 400);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }
};

// Every callback captures c by reference, so c must outlive the row. With withIgnore false,
// onIgnore stays empty; the context-menu test builds its offline row that way.
AggregateDeviceRowView::Fields rowFields(const AudioDevice& d, std::vector<AudioDevice> available, Calls& c,
                                         bool withIgnore = true) {
    AggregateDeviceRowView::Fields f;
    f.device = d;
    f.availableDevices = std::move(available);
    f.onTap = [&c] { ++c.taps; };
    f.deleteAction = [&c] { ++c.deletes; };
    f.moveToTopAction = [&c] { ++c.moves; };
    f.onUpdateSubDevices = [&c](const std::vector<std::string>& m) { c.updates.push_back(m); };
    f.onRename = [&c](const std::string& n) { c.renames.push_back(n); };
    if (withIgnore) f.onIgnore = [&c] { ++c.ignores; };
    return f;
}

// Uses object names rather than texts, so the check does not depend on the current localization.
QStringList actionNames(QMenu* menu) {
    QStringList names;
    for (QAction* a : menu->actions()) names << a->objectName();
    return names;
}
}  // namespace

class AggregateRowsTest : public QObject {
    Q_OBJECT
private slots:
    // The candidates are given in the order mine, a, other, b, gone. The two aggregates are
    // dropped and the other three keep the given order, with spk ticked as mine's member and the
    // absent old device dimmed.
    void checklistNeverOffersOurAggregatesAndReMembers() {
        AudioDevice a = device("Speakers", "spk", 10), b = device("Headphones", "hp", 11), gone = device("Old", "old", {});
        AudioDevice mine = aggregate("Both", {"spk"}, 20);
        AudioDevice other = aggregate("Other", {}, {});
        Calls c;
        Window w;
        auto* row = new AggregateDeviceRowView(rowFields(mine, {mine, a, other, b, gone}, c), &w.window);
        w.layout->addWidget(row);
        w.show();
        // The badge counts members: mine has one. The next test's aggregate has none and reads 0.
        QCOMPARE(row->badge()->text(), QStringLiteral("1"));
        QCOMPARE(row->gearButton()->symbol(), QStringLiteral("gearshape.circle"));
        // Clicking the gear expands the row and swaps its symbol for the filled variant.
        WidgetInput::click(row->gearButton());
        QVERIFY(row->isExpanded());
        QCOMPARE(row->gearButton()->symbol(), QStringLiteral("gearshape.circle.fill"));
        // Polls until the reveal animation has ended, so the checklist rows exist and have their
        // geometry before they are clicked.
        QTRY_VERIFY(row->expandedPanel()->isSettled());

        auto rows = row->checklist()->rows();
        QCOMPARE(rows.size(), size_t(3));  // spk, hp, old: never one of ours
        QCOMPARE(rows[0]->device().uid, std::string("spk"));
        QCOMPARE(rows[1]->device().uid, std::string("hp"));
        QCOMPARE(rows[2]->device().uid, std::string("old"));
        QVERIFY(rows[0]->checkbox()->isChecked());
        QVERIFY(!rows[1]->checkbox()->isChecked());
        QCOMPARE(rows[2]->rowOpacity(), 0.5);
        QVERIFY(row->checklist()->emptyLabel()->isHidden());

        // Ticking appends after the existing members; the box waits for the reload.
        WidgetInput::click(rows[1]->checkbox());
        QCOMPARE(c.updates.back(), (std::vector<std::string>{"spk", "hp"}));
        QVERIFY(!rows[1]->checkbox()->isChecked());
        // Unticking the last member hands over an empty list.
        WidgetInput::click(rows[0]->checkbox());
        // The list is empty rather than {hp}: with no reload the row still holds mine's original
        // single member, so the earlier tick does not count.
        QCOMPARE(c.updates.back(), std::vector<std::string>{});
    }

    // Only the aggregate itself is offered, so no rows remain and the localized no-devices label
    // shows. This aggregate is absent and has no members, and it is drawn at half opacity.
    void emptyCandidatesShowTheNoDevicesText() {
        Calls c;
        Window w;
        AudioDevice mine = aggregate("Mine", {}, {});
        auto* row = new AggregateDeviceRowView(rowFields(mine, {mine}, c), &w.window);
        w.layout->addWidget(row);
        w.show();
        QCOMPARE(row->badge()->text(), QStringLiteral("0"));
        QCOMPARE(row->rowOpacity(), 0.5);
        row->toggleExpanded();
        QTRY_VERIFY(row->expandedPanel()->isSettled());
        QVERIFY(row->checklist()->rows().empty());
        QVERIFY(row->checklist()->emptyLabel()->isVisible());
        QCOMPARE(row->checklist()->emptyLabel()->text(), LocalizationManager::localizedString("no_devices_available"));
    }

    // Escape drops the typed text. Return commits only a name that changed and is not all
    // whitespace, and a committed name keeps its surrounding spaces.
    void renameCommitsOnReturnOnlyWhenChangedAndNotOnEscape() {
        Calls c;
        Window w;
        AudioDevice mine = aggregate("Desk", {"spk"}, 20);
        auto* row = new AggregateDeviceRowView(rowFields(mine, {mine}, c), &w.window);
        w.layout->addWidget(row);
        w.show();
        QLineEdit* field = row->header()->nameField();

        row->toggleExpanded();
        QTRY_VERIFY(row->expandedPanel()->isSettled());
        WidgetInput::click(row->renameButton());
        QVERIFY(row->isEditing());
        // Polls because the field may take focus only after the click has returned.
        QTRY_VERIFY(field->hasFocus());
        QCOMPARE(field->text(), QStringLiteral("Desk"));
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("Studio"));
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!row->isEditing());
        QVERIFY(c.renames.empty());

        // Double click on the name, then Return with the name unchanged: nothing.
        WidgetInput::doubleClick(row->header(), row->header()->nameLabel()->geometry().center());
        QVERIFY(row->isEditing());
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(c.renames.empty());

        // Only spaces: nothing. Spaces around a new name are kept.
        for (const auto& [typed, expected] : std::vector<std::pair<QString, std::vector<std::string>>>{
                 {QStringLiteral("  \t "), {}}, {QStringLiteral(" Studio "), {" Studio "}}}) {
            // Opens the editor directly, without going through the rename button.
            row->beginRename();
            QTRY_VERIFY(field->hasFocus());
            field->selectAll();
            QTest::keyClicks(field, typed);
            QTest::keyClick(field, Qt::Key_Return);
            QVERIFY(!row->isEditing());
            QCOMPARE(c.renames, expected);
        }
    }

    // Each loop round opens the confirmation again. Cancel leaves deletes at 0, and delete_action
    // raises it to 1. The alert covers the whole window rather than just the row, and its message
    // names the device.
    void deleteAsksFirst() {
        Calls c;
        Window w;
        AudioDevice mine = aggregate("Desk", {"spk"}, 20);
        auto* row = new AggregateDeviceRowView(rowFields(mine, {mine}, c), &w.window);
        w.layout->addWidget(row);
        w.show();
        row->toggleExpanded();
        QTRY_VERIFY(row->expandedPanel()->isSettled());
        for (const char* choice : {"cancel", "delete_action"}) {
            WidgetInput::click(row->deleteButton());
            QVERIFY(row->showingDeleteConfirmation());
            InlineAlert* box = row->deleteConfirmation();
            QCOMPARE(c.deletes, 0);
            QCOMPARE(box->title(), LocalizationManager::localizedString("delete_aggregate_confirm_title"));
            QVERIFY(box->isVisible());
            QCOMPARE(box->geometry(), w.window.rect());
            QVERIFY(box->message().contains(QStringLiteral("Desk")));
            // The button's object name is also the localization key of its text.
            auto* button = box->findChild<QPushButton*>(QString::fromLatin1(choice));
            QVERIFY(button);
            QCOMPARE(button->text(), LocalizationManager::localizedString(QString::fromLatin1(choice)));
            button->click();
            QTRY_VERIFY(!row->showingDeleteConfirmation());
        }
        QCOMPARE(c.deletes, 1);

        // Escape is the cancel button.
        WidgetInput::click(row->deleteButton());
        QVERIFY(row->showingDeleteConfirmation());
        // Waits until focus is inside the alert, so that Escape goes to the alert rather than to
        // the row.
        QTRY_VERIFY(QApplication::focusWidget() && row->deleteConfirmation()->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!row->showingDeleteConfirmation());
        QCOMPARE(c.deletes, 1);
    }

    // The rows are built without a parent or a shown window, and the menus they return are owned
    // here. A present aggregate with onIgnore offers ignore. The offline one, built without
    // onIgnore, offers forget in that place, and forget calls deleteAction.
    void contextMenuItemsFollowTheRowState() {
        Calls c;
        AudioDevice present = aggregate("Desk", {"spk"}, 20), offline = aggregate("Gone", {}, {});
        AggregateDeviceRowView presentRow(rowFields(present, {}, c));
        std::unique_ptr<QMenu> menu(presentRow.rowContextMenu());
        QCOMPARE(actionNames(menu.get()), (QStringList{"move_to_top", "ignore_device"}));
        QCOMPARE(menu->actions()[0]->text(), LocalizationManager::localizedString("move_to_top"));

        AggregateDeviceRowView offlineRow(rowFields(offline, {}, c, false));
        menu.reset(offlineRow.rowContextMenu());
        QCOMPARE(actionNames(menu.get()), (QStringList{"move_to_top", "forget_offline_device"}));
        menu->actions()[1]->trigger();  // forgets at once, no confirmation
        // Both rows share c, but only the offline row's menu is triggered, so the counts come from
        // it alone.
        QCOMPARE(c.deletes, 1);
        menu->actions()[0]->trigger();
        QCOMPARE(c.moves, 1);
    }

    // initiallyExpanded takes effect only once. After a collapse, neither hiding and showing the
    // row nor calling setFields with the flag still set expands it again.
    void initialExpansionHappensOnceForTheRowsLife() {
        Calls c;
        Window w;
        auto f = rowFields(aggregate("New", {}, {}), {}, c);
        f.initiallyExpanded = true;
        auto* row = new AggregateDeviceRowView(f, &w.window);
        w.layout->addWidget(row);
        w.show();
        QVERIFY(row->isExpanded());
        QTRY_VERIFY(row->expandedPanel()->isSettled());
        row->toggleExpanded();
        QVERIFY(!row->isExpanded());
        row->hide();
        row->show();
        row->setFields(f);
        QVERIFY(!row->isExpanded());
    }

    // The candidates are a (present), mine (an aggregate, dropped) and gone (absent), so two rows
    // remain; gone is dimmed and shows the input direction's microphone symbol. The saved name
    // keeps every space typed: "  " followed by "Desk " gives "  Desk ".
    void newAggregateRowSavesNameWithChosenMembers() {
        AudioDevice a = device("Speakers", "spk", 10, "input"), gone = device("Old", "old", {}, "input");
        AudioDevice mine = aggregate("Mine", {}, 30);
        std::vector<std::pair<std::string, std::vector<std::string>>> saves;
        int cancels = 0;
        Window w;
        // The fields in order are the direction, the candidates, the save callback and the cancel
        // callback.
        NewAggregateDeviceRow::Fields f{"input", {a, mine, gone},
                                        [&](const std::string& n, const std::vector<std::string>& m) { saves.push_back({n, m}); },
                                        [&] { ++cancels; }};
        auto* row = new NewAggregateDeviceRow(f, &w.window);
        w.layout->addWidget(row);
        w.show();
        // The name field takes focus as soon as the row is shown.
        QTRY_VERIFY(row->isFocused());
        QCOMPARE(row->nameField()->placeholderText(), LocalizationManager::localizedString("aggregate_name_placeholder"));
        auto rows = row->checklist()->rows();
        QCOMPARE(rows.size(), size_t(2));
        QCOMPARE(rows[1]->rowOpacity(), 0.5);
        QCOMPARE(rows[1]->icon()->symbol(), QStringLiteral("mic.fill"));

        // Blank names cannot be saved, by button or by Return.
        row->nameField()->setText(QStringLiteral(" \t"));
        QVERIFY(!row->canSave());
        row->nameField()->clear();
        QTest::keyClicks(row->nameField(), QStringLiteral("  "));
        QVERIFY(!row->saveButton()->isEnabled());
        QCOMPARE(row->saveButton()->color(), SystemColors::gray(row->palette()));
        QTest::keyClick(row->nameField(), Qt::Key_Return);
        QVERIFY(saves.empty());
        QTest::keyClicks(row->nameField(), QStringLiteral("Desk "));
        QVERIFY(row->saveButton()->isEnabled());
        QCOMPARE(row->saveButton()->color(), SystemColors::green(row->palette()));

        // a is ticked; gone is clicked twice and ends unticked, so only spk is saved.
        WidgetInput::click(rows[0]->checkbox());
        WidgetInput::click(rows[1]->checkbox());
        WidgetInput::click(rows[1]->checkbox());
        QVERIFY(rows[0]->checkbox()->isChecked());
        QVERIFY(!rows[1]->checkbox()->isChecked());
        WidgetInput::click(row->saveButton());
        QCOMPARE(saves.size(), size_t(1));
        QCOMPARE(saves[0].first, std::string("  Desk "));
        QCOMPARE(saves[0].second, std::vector<std::string>{"spk"});
        WidgetInput::click(row->cancelButton());
        QCOMPARE(cancels, 1);
    }

    // Focus comes back both when the whole window is hidden and shown again and when only the row
    // is. Each round first moves focus to the other line edit.
    void newAggregateRowTakesTheFocusEachTimeItComesOnScreen() {
        Window w;
        // The save and cancel callbacks are empty, since neither is used here.
        NewAggregateDeviceRow::Fields f{"input", {device("Speakers", "spk", 10, "input")}, {}, {}};
        auto* row = new NewAggregateDeviceRow(f, &w.window);
        auto* other = new QLineEdit(&w.window);
        w.layout->addWidget(row);
        w.layout->addWidget(other);
        w.show();
        QTRY_VERIFY(row->isFocused());
        for (int time = 0; time < 2; ++time) {
            other->setFocus();
            QTRY_VERIFY(!row->isFocused());
            if (time == 0) {
                // The popover closes and opens again.
                w.window.hide();
                w.window.show();
                QApplication::setActiveWindow(&w.window);
                QVERIFY(QTest::qWaitForWindowActive(&w.window));
            } else {
                row->hide();
                row->show();
            }
            QTRY_VERIFY(row->isFocused());
        }
    }

    // savedMembers starts as {"x"}, so an empty result proves the save ran with no members. Return
    // saves even when there are no candidates.
    void newAggregateRowWithoutCandidates() {
        Window w;
        AudioDevice mine = aggregate("Mine", {}, 30);
        std::vector<std::string> savedMembers{"x"};
        NewAggregateDeviceRow::Fields f{"output", {mine},
                                        [&](const std::string&, const std::vector<std::string>& m) { savedMembers = m; }, {}};
        auto* row = new NewAggregateDeviceRow(f, &w.window);
        w.layout->addWidget(row);
        w.show();
        QVERIFY(row->checklist()->rows().empty());
        QVERIFY(row->checklist()->emptyLabel()->isVisible());
        QTest::keyClicks(row->nameField(), QStringLiteral("Solo"));
        QTest::keyClick(row->nameField(), Qt::Key_Return);
        QVERIFY(savedMembers.empty());
    }
};

// Creates the application object and runs each private slot as a test; the moc file below supplies
// the Q_OBJECT code for this source.
QTEST_MAIN(AggregateRowsTest)
#include "aggregate_rows_test.moc"
