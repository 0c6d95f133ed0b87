/*
 * Tests DeviceListSection, the list of one direction's devices, by driving real widgets with
 * simulated mouse and keyboard input. Host places a section in a window and hands it a Fields
 * value built from its own members. Every callback in that value only records what the section
 * asked for, so moves, taps and deletions are checked against those records, while the device list
 * itself changes only when a test edits it and calls update(). MeterWorld installs a shared
 * AudioLevelMonitor for the life of a test and clears it afterwards. The icon rule is checked
 * through the section's static functions without building any widget.
 */
#include <QApplication>
#include <QMenu>
#include <QVBoxLayout>
#include <QtTest>

#include "common/LocalizationManager.h"
#include "engine/AudioLevelMonitor.h"
#include "engine/AudioManager.h"
#include "support/EngineFixture.h"
#include "support/WidgetInput.h"
#include "ui/AggregateDeviceRowView.h"
#include "ui/DeviceListSection.h"
#include "ui/DeviceRowView.h"
#include "ui/IgnoredDevicesSection.h"
#include "ui/NewAggregateDeviceRow.h"
#include "ui/RevealContainer.h"
#include "ui/RowComponents.h"
#include "ui/SymbolViews.h"

namespace {
// An entry with an id counts as present and gets manufacturer "Acme"; without an id it is an
// offline entry and gets "-", the same manufacturer the icon table uses for its offline case.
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

// The UID comes from AudioManager::aggregateUID over a config with a freshly generated id; the
// config is also kept on the entry, which is marked as an aggregate and is always an input.
AudioDevice aggregate(const std::string& name, std::optional<AudioObjectID> id) {
    AggregateDeviceConfig config;
    config.id = Uuid::generate();
    config.name = name;
    config.ioType = "input";
    AudioDevice d = device(name, AudioManager::aggregateUID(config), id);
    d.isAggregateDevice = true;
    d.aggregateConfig = config;
    return d;
}

// The root view's side of a section, reduced to recording what the section asks for.
struct Host {
    // The window owns the section through its parent link; the members below hold what the next
    // fields() call hands to the section, followed by the records of every callback.
    QWidget window;
    DeviceListSection* section = nullptr;
    std::vector<AudioDevice> devices;
    std::vector<SavedDevice> ignored;
    bool creating = false;
    // The id treated as active; when empty, no row is active.
    std::optional<AudioObjectID> current;
    // Passed as newlyCreatedAggregateUID on the next fields() call, not to rows already made.
    std::optional<std::string> newlyCreated;
    std::vector<std::pair<std::set<int>, int>> moves;
    std::vector<AudioObjectID> taps;
    std::vector<std::string> unignored, deleted, toTop, ignoredNow;
    std::vector<std::pair<std::string, std::string>> merges;
    std::vector<std::pair<std::string, std::vector<std::string>>> saves;

    // The section sits at the top of a layout with a stretch below, so the stretch takes the spare
    // height instead of the section. The window is shown and made active, and the constructor
    // waits until it is, so simulated presses and key clicks reach its widgets.
    explicit Host(std::vector<AudioDevice> list) : devices(std::move(list)) {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        section = new DeviceListSection(fields(), &window);
        layout->addWidget(section);
        layout->addStretch(1);
        window.resize(340, 400);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }
    // Stands for a reload by the root view: the section gets a freshly built Fields from the
    // current members.
    void update() { section->setFields(fields()); }
    // Built anew on every call from the current members. The isCreatingAggregate binding reads
    // `creating`, and its setter stores the value and calls update() at once, so the section sees
    // the change within the same call; the editor's cancel relies on this.
    DeviceListSection::Fields fields() {
        DeviceListSection::Fields f;
        f.title = LocalizationManager::localizedString("input_devices");
        f.devices = devices;
        f.availableDevices = devices;
        f.isCreatingAggregate = Binding<bool>{[this] { return creating; }, [this](bool v) {
                                                  creating = v;
                                                  update();
                                              }};
        f.moveAction = [this](const std::set<int>& from, int to) { moves.push_back({from, to}); };
        f.onTap = [this](AudioObjectID id) { taps.push_back(id); };
        // True only when both ids exist and match, so an offline entry is never active and with no
        // current id no row is.
        f.isActive = [this](std::optional<AudioObjectID> id) { return id && current && *id == *current; };
        f.deleteAction = [this](const AudioDevice& d) { deleted.push_back(d.uid); };
        f.moveToTopAction = [this](const AudioDevice& d) { toTop.push_back(d.uid); };
        f.onSaveAggregate = [this](const std::string& n, const std::vector<std::string>& m) { saves.push_back({n, m}); };
        f.onMergeDevices = [this](const AudioDevice& a, const AudioDevice& b) { merges.push_back({a.uid, b.uid}); };
        f.newlyCreatedAggregateUID = newlyCreated;
        f.ignoredDevices = ignored;
        f.onIgnoreDevice = [this](const AudioDevice& d) { ignoredNow.push_back(d.uid); };
        f.onUnignoreDevice = [this](const std::string& uid) { unignored.push_back(uid); };
        return f;
    }
    // Rows are indexed in the section's current order; because moves are only recorded, that order
    // stays the device list's order.
    QWidget* row(int i) const { return section->rows()[size_t(i)]; }
    // Plain rows and aggregate rows each expose their drag handle through their trailing part; any
    // row that is not a DeviceRowView is taken to be an aggregate row.
    QWidget* handle(int i) const {
        if (auto* d = qobject_cast<DeviceRowView*>(row(i))) return d->trailing()->dragHandle();
        return qobject_cast<AggregateDeviceRowView*>(row(i))->trailing()->dragHandle();
    }
    // Drags row `from` by its handle and drops it at `target` (section coordinates).
    void drag(int from, QPoint target) {
        // The target is mapped from section coordinates into the handle's own, since the press,
        // the moves and the release are all delivered to the handle.
        QWidget* h = handle(from);
        const QPoint start = h->rect().center();
        WidgetInput::press(h, start);
        const QPoint end = h->mapFrom(section, target);
        WidgetInput::dragTo(h, start, end);
        WidgetInput::release(h, end);
    }
};

// Installs a shared level monitor on this world's simulated hardware and queue for as long as it
// lives and removes it on destruction; the tests with plain device rows create it before their
// Host.
struct MeterWorld {
    EngineWorld world;
    AudioLevelMonitor monitor{world.hardware, world.queue};
    MeterWorld() { AudioLevelMonitor::setShared(&monitor); }
    ~MeterWorld() { AudioLevelMonitor::setShared(nullptr); }
};
}  // namespace

class DeviceListSectionTest : public QObject {
    Q_OBJECT
private slots:
    // Each case gives a name, a manufacturer and an optional transport, with the icon expected for
    // the input and for the output function. The rows where the two icons differ show the
    // direction-specific fallback: mic.fill for input, speaker.wave.2 for output. The same maker
    // appears with different spellings and letter case, and the entry with "-" as maker stands for
    // an offline device.
    void iconRule() {
        // Sentinel for "no transport"; it becomes an empty optional below, so that 0 is tested as
        // a real transport value distinct from none.
        constexpr uint32_t none = 0xFFFFFFFF;
        struct Case {
            const char* name;
            const char* manufacturer;
            uint32_t transport;  // `none` for no transport type
            const char* input;
            const char* output;
        };
        const Case cases[] = {
            {"Beats Studio Buds", "Apple Inc.", none, "beats.studiobuds", "beats.studiobuds"},
            {"Beats Flex", "Apple", none, "beats.earphones", "beats.earphones"},
            {"Beats Fit Pro", "Apple", none, "beats.fitpro", "beats.fitpro"},
            {"Powerbeats Pro", "Apple", none, "beats.powerbeats", "beats.powerbeats"},
            {"Beats Solo3", "Apple", none, "beats.headphones", "beats.headphones"},
            {"Beats Studio3", "Apple", none, "beats.headphones", "beats.headphones"},
            {"Beats Pill", "Apple", none, "beats.headphones", "beats.headphones"},
            {"AirPods Pro", "Apple", none, "airpodspro", "airpodspro"},
            {"AirPods Max", "Apple", none, "airpodsmax", "airpodsmax"},
            {"Jo's AirPods", "Apple", none, "airpods.gen3", "airpods.gen3"},
            {"Mac mini Speakers", "Apple", none, "macmini", "macmini"},
            {"Mac Studio Speakers", "Apple", none, "macstudio", "macstudio"},
            {"Mac Pro Speakers", "Apple", none, "macpro.gen3", "macpro.gen3"},
            {"iMac Microphone", "Apple", none, "desktopcomputer", "desktopcomputer"},
            {"MacBook Pro Speakers", "Apple Inc.", none, "laptopcomputer", "laptopcomputer"},
            {"Studio Display Speakers", "Apple", none, "display", "display"},
            {"Pro Display XDR", "Apple", none, "display", "display"},
            {"HomePod mini", "Apple", none, "homepodmini", "homepodmini"},
            {"Kitchen HomePod", "Apple", none, "homepod", "homepod"},
            {"Apple TV", "Apple", none, "appletv", "appletv"},
            {"Desk Headphones", "Apple", none, "headphones", "headphones"},  // table A misses, B4 holds
            {"WH-1000XM4", "Sony", none, "headphones", "headphones"},
            {"WF-1000XM5", "SONY", none, "headphones", "headphones"},
            {"Sony TV", "Sony", none, "mic.fill", "speaker.wave.2"},  // neither wh- nor wf-: on to B3...
            {"QC45", "Bose Corporation", none, "headphones", "headphones"},
            {"USB Headset", "Logitech", none, "headphones", "headphones"},
            {"Desk Speaker", "Acme", none, "hifispeaker", "hifispeaker"},
            {"MacBook Speakers", "Acme", none, "mic.fill", "speaker.wave.2"},  // B6 excludes macbook
            {"MacBook Speakers", "Acme", fourCC("bltn"), "laptopcomputer", "laptopcomputer"},
            {"Galaxy Earbuds", "Samsung", none, "earbuds", "earbuds"},
            {"Wired Earphones", "Acme", none, "earbuds", "earbuds"},
            {"Living Room", "Acme", fourCC("airp"), "airplay.audio", "airplay.audio"},
            {"Thing", "Acme", fourCC("blea"), "headphones", "headphones"},
            {"Thing", "Acme", fourCC("blue"), "headphones", "headphones"},
            {"Phone", "Acme", fourCC("ccwd"), "iphone", "iphone"},
            {"Phone", "Acme", fourCC("ccwl"), "iphone", "iphone"},
            {"Stage box", "Acme", fourCC("eavb"), "network", "network"},
            {"Monitor", "Acme", fourCC("hdmi"), "tv", "tv"},
            {"Loopback", "Acme", fourCC("virt"), "waveform", "waveform"},
            {"Interface", "Acme", fourCC("usb "), "mic.fill", "speaker.wave.2"},
            {"Interface", "Acme", 0, "mic.fill", "speaker.wave.2"},
            {"Old headset", "-", none, "headphones", "headphones"},  // an offline entry: name alone
        };
        for (const Case& c : cases) {
            const std::optional<uint32_t> t = c.transport == none ? std::nullopt : std::optional<uint32_t>(c.transport);
            const QString name = QString::fromUtf8(c.name), maker = QString::fromUtf8(c.manufacturer);
            QCOMPARE(DeviceListSection::inputIconName(name, maker, t), QString::fromLatin1(c.input));
            QCOMPARE(DeviceListSection::outputIconName(name, maker, t), QString::fromLatin1(c.output));
        }
        // For a name and maker with no match the shared rule gives no name at all, while the
        // direction functions fall back to mic.fill and speaker.wave.2, as the Interface cases
        // show.
        QCOMPARE(DeviceListSection::deviceIconName("Interface", "Acme"), std::nullopt);
    }

    // The direction comes from the title text alone: a custom title such as "My INPUT list" counts
    // as input regardless of letter case, and one without that word, "Speakers", counts as output.
    // Each case reuses the host's fields with only the title changed.
    void directionComesFromTheTitle() {
        Host h({});
        const std::pair<QString, QString> cases[] = {
            {LocalizationManager::localizedString("input_devices"), "input"},
            {QStringLiteral("My INPUT list"), "input"},
            {LocalizationManager::localizedString("output_devices"), "output"},
            {QStringLiteral("Speakers"), "output"},
        };
        for (const auto& [title, expected] : cases) {
            auto f = h.fields();
            f.title = title;
            h.section->setFields(f);
            QCOMPARE(h.section->sectionIOType(), expected);
        }
    }

    // The host only records moves and never reorders its devices, so the rows stay A, B, C for the
    // whole test and each index means the same in every step. A move is reported as the set of
    // source indexes and a destination among the rows as they stood before the move.
    void dragReportsSourceAndDestinationBeforeTheMove() {
        MeterWorld meter;
        Host h({device("A", "a", 1), device("B", "b", 2), device("C", "c", 3)});
        // Second row to the top: dropped above the first row's middle.
        h.drag(1, QPoint(100, h.row(0)->geometry().top() + 3));
        QCOMPARE(h.moves.size(), size_t(1));
        QCOMPARE(h.moves[0].first, std::set<int>{1});
        QCOMPARE(h.moves[0].second, 0);
        // Once the drop is handled the section has left its dragging state and the closed-hand
        // override cursor is gone.
        QVERIFY(!h.section->isDragging());
        QVERIFY(!QGuiApplication::overrideCursor() || QGuiApplication::overrideCursor()->shape() != Qt::ClosedHandCursor);

        // First row to the end: the destination counts the rows as they were.
        h.drag(0, QPoint(100, h.row(2)->geometry().bottom() - 2));
        // Dropping near the bottom of row 2 reports destination 3, one past the last of the three
        // rows, not 2.
        QCOMPARE(h.moves.back(), (std::pair<std::set<int>, int>{{0}, 3}));
        // Dragging from the name works too, and is no click.
        auto* header = qobject_cast<DeviceRowView*>(h.row(2))->header();
        const QPoint start = header->nameLabel()->geometry().center();
        WidgetInput::press(header, start);
        const QPoint end = header->mapFrom(h.section, QPoint(100, h.row(1)->geometry().top() + 3));
        WidgetInput::dragTo(header, start, end);
        WidgetInput::release(header, end);
        QCOMPARE(h.moves.back(), (std::pair<std::set<int>, int>{{2}, 1}));
        QVERIFY(h.taps.empty());

        // A drop onto its own place, and a plain click, move nothing.
        h.drag(1, QPoint(100, h.row(1)->geometry().center().y()));
        WidgetInput::click(h.handle(1));
        // The count stays at the three moves from the earlier drags.
        QCOMPARE(h.moves.size(), size_t(3));
    }

    void aReloadDuringADragMovesTheDraggedEntryOrEndsTheDrag() {
        MeterWorld meter;
        Host h({device("A", "a", 1), device("B", "b", 2), device("C", "c", 3)});
        // C is lifted; a reload puts a new device first; C is dropped before A.
        QWidget* handle = h.handle(2);
        const QPoint start = handle->rect().center();
        WidgetInput::press(handle, start);
        // Moving 12 pixels up is enough to start a drag, as isDragging confirms.
        WidgetInput::dragTo(handle, start, start - QPoint(0, 12));
        QVERIFY(h.section->isDragging());
        h.devices.insert(h.devices.begin(), device("New", "new", 4));
        h.update();
        // Lets the section handle the reload before the drag state is checked.
        QCoreApplication::processEvents();
        QVERIFY(h.section->isDragging());
        const QPoint end = handle->mapFrom(h.section, QPoint(100, h.row(1)->geometry().top() + 3));
        WidgetInput::dragTo(handle, start - QPoint(0, 12), end);
        WidgetInput::release(handle, end);
        // C was index 2 when lifted and is index 3 after New is put first, and the drop above row
        // 1 reports {3} to 1, so the source index follows the dragged entry through the reload.
        QCOMPARE(h.moves, (std::vector<std::pair<std::set<int>, int>>{{{3}, 1}}));

        // The lifted row leaves the list: the drag ends and nothing moves.
        handle = h.handle(2);
        WidgetInput::press(handle, start);
        WidgetInput::dragTo(handle, start, start - QPoint(0, 12));
        QVERIFY(h.section->isDragging());
        h.devices.erase(h.devices.begin() + 2);
        h.update();
        QCoreApplication::processEvents();
        QVERIFY(!h.section->isDragging());
        QVERIFY(!QGuiApplication::overrideCursor() || QGuiApplication::overrideCursor()->shape() != Qt::ClosedHandCursor);
        WidgetInput::release(h.section, h.row(0)->geometry().center());
        // The release after the ended drag adds nothing; the single move from the first part
        // remains.
        QCOMPARE(h.moves.size(), size_t(1));
    }

    // Four entries: a present mic with id 1, an offline entry, a present cam with id 2 and an
    // offline aggregate. With current set to 2, only the cam row is active, and a row is found by
    // identity, which is the entry's UID.
    void rowsAreBoundToTheirEntries() {
        MeterWorld meter;
        AudioDevice mic = device("Mic", "mic", 1), gone = device("Gone", "gone", {}), cam = device("Cam", "cam", 2);
        AudioDevice agg = aggregate("Both", {});
        Host h({mic, gone, cam, agg});
        h.current = 2;
        h.update();
        QVERIFY(qobject_cast<DeviceRowView*>(h.row(0)));
        QVERIFY(qobject_cast<AggregateDeviceRowView*>(h.row(3)));
        auto* camRow = qobject_cast<DeviceRowView*>(h.row(2));
        QVERIFY(camRow->fields().isActive);
        QVERIFY(!qobject_cast<DeviceRowView*>(h.row(0))->fields().isActive);
        QCOMPARE(h.section->viewWithIdentity(QString::fromStdString(agg.uid)), h.row(3));

        // A click on a present row chooses it; on an offline entry it is dropped.
        auto* micRow = qobject_cast<DeviceRowView*>(h.row(0));
        WidgetInput::click(micRow->header(), micRow->header()->nameLabel()->geometry().center());
        auto* goneRow = qobject_cast<DeviceRowView*>(h.row(1));
        WidgetInput::click(goneRow->header(), goneRow->header()->nameLabel()->geometry().center());
        // Only the mic's id 1 is recorded; the offline row has no id to report.
        QCOMPARE(h.taps, std::vector<AudioObjectID>{1});

        // Menu actions carry the row's own device.
        std::unique_ptr<QMenu> menu(goneRow->rowContextMenu());
        // Every action of the offline row's menu is triggered, and each records that row's own UID
        // once: move to top, ignore and delete.
        for (QAction* a : menu->actions()) a->trigger();
        QCOMPARE(h.toTop, std::vector<std::string>{"gone"});
        QCOMPARE(h.ignoredNow, std::vector<std::string>{"gone"});
        QCOMPARE(h.deleted, std::vector<std::string>{"gone"});
        menu.reset(micRow->rowContextMenu());
        // On the mic's menu, action 1 opens a submenu whose first entry records a merge of the mic
        // with the cam.
        menu->actions()[1]->menu()->actions()[0]->trigger();
        QCOMPARE(h.merges, (std::vector<std::pair<std::string, std::string>>{{"mic", "cam"}}));

        // A reload keeps the rows and their state; an entry that leaves takes its row along.
        QWidget* before = h.row(2);
        // The new list drops the offline entry and reorders the rest; rows are reused per entry,
        // so the cam's old row becomes row 0 and the mic's row becomes row 1.
        h.devices = {cam, mic, agg};
        h.update();
        QCOMPARE(h.section->rows().size(), size_t(3));
        QCOMPARE(h.row(0), before);
        QCOMPARE(h.row(1), static_cast<QWidget*>(micRow));
    }

    // Both aggregates are offline inputs; only the newer one's UID is handed over as newly
    // created.
    void newestAggregateStartsExpanded() {
        AudioDevice made = aggregate("New", {}), older = aggregate("Older", {});
        Host h({older, made});
        h.newlyCreated = made.uid;
        h.devices = {older, made};
        h.update();
        auto* madeRow = qobject_cast<AggregateDeviceRowView*>(h.row(1));
        // The rows were made before the UID was known; a fresh section makes them with it.
        DeviceListSection fresh(h.fields());
        fresh.resize(340, 300);
        fresh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        // Rows keep the device order, so index 1 is the newer aggregate and index 0 the older one.
        auto* freshMade = qobject_cast<AggregateDeviceRowView*>(fresh.rows()[1]);
        auto* freshOlder = qobject_cast<AggregateDeviceRowView*>(fresh.rows()[0]);
        QVERIFY(freshMade->isExpanded());
        QVERIFY(!freshOlder->isExpanded());
        QVERIFY(madeRow);
    }

    // With no devices, the editor row exists only while `creating` is true and the ignored block
    // only while the ignored list is non-empty. The editor's identity ends in "-input" because the
    // host's title is the input list's, and it sits above the ignored block.
    void editorAndIgnoredSectionFollowTheirConditions() {
        Host h({});
        QVERIFY(!h.section->editorRow());
        QVERIFY(!h.section->ignoredSection());
        h.creating = true;
        h.ignored = {SavedDevice{"Webcam", "cam", {}, false, {}}, SavedDevice{"Dock", "dock", {}, false, {}}};
        h.update();
        QVERIFY(h.section->rows().empty());
        NewAggregateDeviceRow* editor = h.section->editorRow();
        QVERIFY(editor);
        QCOMPARE(h.section->viewWithIdentity("new-aggregate-input"), static_cast<QWidget*>(editor));
        IgnoredDevicesSection* ignored = h.section->ignoredSection();
        QVERIFY(ignored);
        QVERIFY(editor->geometry().bottom() < ignored->geometry().top());

        // The editor keeps its state across reloads and closes by its cancel.
        QTest::keyClicks(editor->nameField(), QStringLiteral("Desk"));
        h.update();
        QCOMPARE(h.section->editorRow(), editor);
        QCOMPARE(editor->name(), QStringLiteral("Desk"));
        // Save hands the name and members to onSaveAggregate once and the editor is still there to
        // cancel; only cancel, through the binding's setter, clears `creating` and so removes the
        // row.
        WidgetInput::click(editor->saveButton());
        QCOMPARE(h.saves.size(), size_t(1));
        WidgetInput::click(editor->cancelButton());
        QVERIFY(!h.creating);
        QVERIFY(!h.section->editorRow());

        // The ignored block: collapsed at first, a click anywhere on its line opens it, the
        // eye takes exactly that row's UID off the list.
        QVERIFY(!h.section->isIgnoredExpanded());
        QWidget* line = ignored->headerLine();
        // Clicked three pixels from the right end of the header line, away from its label, to show
        // the whole line responds.
        WidgetInput::click(line, QPoint(line->width() - 3, line->height() / 2));
        QVERIFY(h.section->isIgnoredExpanded());
        // QTRY_VERIFY polls until the reveal animation settles, so the rows have their final
        // geometry before the eye is clicked; the update after it must keep the block expanded.
        QTRY_VERIFY(ignored->rowsContainer()->isSettled());
        h.update();
        QVERIFY(h.section->isIgnoredExpanded());
        // Row 1 is the second ignored entry, the dock, so only "dock" is recorded.
        WidgetInput::click(ignored->rows()[1]->unignoreButton());
        QCOMPARE(h.unignored, std::vector<std::string>{"dock"});
        h.ignored.clear();
        // With the ignored list empty on this update, the ignored block is removed.
        h.update();
        QVERIFY(!h.section->ignoredSection());
    }
};

QTEST_MAIN(DeviceListSectionTest)
#include "device_list_section_test.moc"
