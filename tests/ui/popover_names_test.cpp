// The popover with the names Linux sound servers really give: long ALSA descriptions, a
// Bluetooth headset with its profile, USB, CJK and emoji, "&". Every row keeps its controls
// inside the 340-point popover, and names stay plain text in labels, tooltips and menus.
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocumentFragment>
#include <QtTest>
#include <memory>

#include "engine/AggregateDeviceManager.h"
#include "support/EngineFixture.h"
#include "support/RootViewServices.h"
#include "support/WidgetInput.h"
#include "ui/AggregateDeviceRowView.h"
#include "ui/ContentView.h"
#include "ui/ContentViewWidget.h"
#include "ui/DeviceListSection.h"
#include "ui/DeviceRowView.h"
#include "ui/IgnoredDevicesSection.h"
#include "ui/InlineAlert.h"
#include "ui/NewAggregateDeviceRow.h"
#include "ui/PlainText.h"
#include "ui/RevealContainer.h"
#include "ui/RowComponents.h"
#include "ui/SymbolViews.h"

namespace {
// One simulated input device: the display name, unique identifier and transport kind that the
// Popover constructor passes to SimulatedDevice::make.
struct Name {
    const char* name;
    const char* uid;
    uint32_t transport;
};

// Five connected inputs, the first of which becomes the default input. The tests count rows
// against std::size(kInputs) plus one for the offline entry, so one more entry here raises every
// expected count: 6 device rows, 6 checklist rows and 6 ignored rows.
const Name kInputs[] = {
    {"Family 17h/19h HD Audio Controller Analog Stereo", "alsa_input.pci-0000_0b_00.6.analog-stereo",
     kTransportBuiltIn},
    {"WH-1000XM4 (Headset Head Unit (HSP/HFP, mSBC))", "bluez_input.14_3F_A6_28_DC_51.0", kTransportBluetooth},
    {"Scarlett 2i2 USB Analog Stereo", "alsa_input.usb-Focusrite_Scarlett_2i2_USB_Y8RN2NC1A4B7F6-00.analog-stereo",
     kTransportUSB},
    {"会議室のマイク 🎙️ USB オーディオ アナログステレオ", "alsa_input.usb-0c76_USB_PnP_Audio_Device-00.mono-fallback",
     kTransportUSB},
    {"Bang & Olufsen Beoplay H95", "bluez_input.20_9B_E6_01_2C_7A.0", kTransportBluetooth},
};
// This name is saved only in the input order and never added to the simulated hardware, so its row
// is an offline one, and its length adds width pressure.
const char* const kOfflineName = "HD Pro Webcam C920 Analog Stereo (Logitech, unplugged since Tuesday)";

// The text a menu draws for an item: "&x" shows as "x", "&&" as "&".
QString shownMenuText(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A '&' that is not the last character is skipped and the next character is kept as it is.
        // For example, "A && B &C" gives "A & B C". A lone trailing '&' stays because i + 1 < size
        // fails.
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// The text a tooltip shows: rich text when it looks like markup, as Qt decides.
QString shownToolTip(const QString& tip) {
    // This uses Qt's own heuristic to pick between markup and plain text, so a tooltip built by
    // PlainText::toolTip must come back equal to the original name after this conversion.
    return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
}

// Builds a complete input list over the simulated engine: device rows, two expanded multi device
// rows, the new multi device editor and the expanded ignored section. Member order matters,
// because aggregates reads engine.defaults and root holds a reference to *state. For that reason
// the destructor destroys root before state.
struct Popover {
    EngineWorld engine;
    AggregateDeviceManager aggregates{engine.defaults};
    std::unique_ptr<ContentView> state;
    std::unique_ptr<ContentViewWidget> root;

    Popover() {
        std::vector<AudioObjectID> ids;
        for (const Name& n : kInputs)
            ids.push_back(engine.hardware.addDevice(SimulatedDevice::make(n.name, n.uid, true, false, n.transport)));
        // ids[0] is the first entry of kInputs, which makes it the default input. The first test
        // expects devices[0] to show its level toggle.
        engine.hardware.setDefaultDevice(kPropDefaultInput, ids[0]);
        // Draining here lets the device additions and the default change run before the store and
        // the view read them.
        engine.queue.drain();
        engine.defaults.setBool("HasDonated", true);
        std::vector<SavedDevice> order;
        for (const Name& n : kInputs) order.push_back(saved(n.name, n.uid));
        order.push_back(saved(kOfflineName, "alsa_input.usb-046d_HD_Pro_Webcam_C920_7E6F2D1F-02.analog-stereo"));
        engine.store().saveInputOrder(order);
        // Ignored entries of every kind of name.
        std::vector<SavedDevice> ignored;
        // Each ignored entry reuses a listed name but adds ".ignored" to its uid, so no ignored
        // uid is equal to a connected device's uid.
        for (const Name& n : kInputs) ignored.push_back(saved(n.name, std::string(n.uid) + ".ignored"));
        engine.store().saveIgnoredInputDevices(ignored);

        state = std::make_unique<ContentView>(engine.audio, aggregates, engine.defaults, engine.analytics,
                                              engine.appNotifications, engine.queue, engine.clock);
        // The replacement is a no-op, so any wait the view asks for returns at once and the tests
        // do not pause.
        state->sleepMainThread = [](double) {};
        root = std::make_unique<ContentViewWidget>(*state, rootViewServices(engine));
        // Tall enough to show every row; the width is the popover's.
        root->resize(ContentViewWidget::kMinimumWidth, 1600);
        root->show();
        // The window must be active for the focus and hover input that the tests simulate to reach
        // the widgets.
        QApplication::setActiveWindow(root.get());
        QVERIFY(QTest::qWaitForWindowActive(root.get()));
        settle();
        // Two multi devices, one named by a merge; the editor for a third.
        const auto shown = state->devices(DeviceTab::input);
        // This merges the second and fifth listed inputs. The second test later expects the name
        // of the first multi device row to contain '&'.
        state->handleMergeDevices(shown[1], shown[4], "input");
        settle();
        // The name mixes CJK text, an emoji and a long device name, and the members are the uids
        // of kInputs[0] and kInputs[2].
        state->handleCreateAggregate("会議室 🎙️ Family 17h/19h HD Audio Controller + Scarlett 2i2", "input",
                                     {kInputs[0].uid, kInputs[2].uid});
        settle();
        // This opens the new multi device editor row, which the first test reaches through
        // editorRow().
        state->startMultiDeviceFromContextMenu();
        settle();
        // Each multi device row is expanded and the test waits for its panel to settle, so the
        // checklist rows have their final geometry before anything is measured.
        for (auto* agg : aggregateRows()) {
            if (!agg->isExpanded()) agg->toggleExpanded();
            QTRY_VERIFY(agg->expandedPanel()->isSettled());
        }
        section()->ignoredSection()->toggleExpanded();
        QTRY_VERIFY(section()->ignoredSection()->rowsContainer()->isSettled());
        settle();
    }
    ~Popover() {
        while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        root.reset();
        state.reset();
    }
    // Queue drains and event processing alternate three times, so work that one of them posts to
    // the other also runs before a check.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            engine.queue.drain();
            QCoreApplication::processEvents();
        }
    }
    // qobject_cast gives null if listSection() is not a DeviceListSection.
    DeviceListSection* section() const { return qobject_cast<DeviceListSection*>(root->listSection()); }
    std::vector<AggregateDeviceRowView*> aggregateRows() const {
        std::vector<AggregateDeviceRowView*> out;
        for (QWidget* r : section()->rows())
            if (auto* a = qobject_cast<AggregateDeviceRowView*>(r)) out.push_back(a);
        return out;
    }
    std::vector<DeviceRowView*> deviceRows() const {
        std::vector<DeviceRowView*> out;
        for (QWidget* r : section()->rows())
            if (auto* d = qobject_cast<DeviceRowView*>(r)) out.push_back(d);
        return out;
    }
    // The widget's horizontal extent lies inside the list's visible area.
    bool inside(QWidget* w) const {
        QWidget* viewport = root->list()->viewport();
        const QRect r(w->mapTo(viewport, QPoint(0, 0)), w->size());
        return w->isVisible() && r.width() > 0 && r.left() >= 0 && r.right() < viewport->width();
    }
};
}  // namespace

class PopoverNamesTest : public QObject {
    Q_OBJECT
private slots:
    void everyRowKeepsItsControlsInsideThePopover() {
        Popover p;
        DeviceListSection* s = p.section();
        // The popover is forced to its minimum width, which is the tightest case for long names.
        QVERIFY(p.root->width() == ContentViewWidget::kMinimumWidth);
        QVERIFY2(s->width() <= p.root->list()->viewport()->width(), qPrintable(QString::number(s->width())));

        // A failure message names the row kind, the widget's class, its x position in the viewport
        // and its width.
        auto checkControls = [&](const char* kind, std::initializer_list<QWidget*> controls) {
            for (QWidget* c : controls)
                QVERIFY2(p.inside(c), qPrintable(QStringLiteral("%1: %2 at %3, width %4")
                                                     .arg(QLatin1String(kind), c->metaObject()->className())
                                                     .arg(c->mapTo(p.root->list()->viewport(), QPoint(0, 0)).x())
                                                     .arg(c->width())));
        };
        const auto devices = p.deviceRows();
        // This expects five connected rows plus the offline row.
        QCOMPARE(devices.size(), std::size(kInputs) + 1);
        for (DeviceRowView* row : devices) {
            WidgetInput::hover(row, QPoint(row->width() / 2, 10));  // the offline row's trash shows on hover
            checkControls("device row", {row->header(), row->trailing()->dragHandle()});
            // Some rows have no action icon, so this check runs only when one exists.
            if (row->trailing()->actionIcon()) checkControls("device row action", {row->trailing()->actionIcon()});
        }
        // Only the default input's row is checked for a visible level toggle.
        QVERIFY(devices[0]->levelToggle()->isVisible());
        const auto aggregates = p.aggregateRows();
        QCOMPARE(aggregates.size(), size_t(2));
        for (AggregateDeviceRowView* row : aggregates) {
            checkControls("multi device row", {row->header(), row->badge(), row->gearButton(),
                                               row->trailing()->dragHandle(), row->renameButton(), row->deleteButton()});
            // Each checklist lists every device row, including the offline one: 5 + 1 = 6.
            QCOMPARE(row->checklist()->rows().size(), std::size(kInputs) + 1);
            for (SubDeviceCheckboxRow* member : row->checklist()->rows())
                checkControls("member row", {member->checkbox(), member->nameLabel()});
        }
        NewAggregateDeviceRow* editor = s->editorRow();
        QVERIFY(editor);
        // Two of the longest names are joined with " + " and typed in, to push the editor's name
        // field as wide as it gets.
        editor->nameField()->insert(QString::fromUtf8(kInputs[0].name) + " + " + QString::fromUtf8(kInputs[3].name));
        checkControls("new multi device row", {editor->nameField(), editor->saveButton(), editor->cancelButton()});
        QCOMPARE(editor->checklist()->rows().size(), std::size(kInputs) + 1);
        for (SubDeviceCheckboxRow* member : editor->checklist()->rows())
            checkControls("new member row", {member->checkbox(), member->nameLabel()});
        const auto ignored = s->ignoredSection()->rows();
        QCOMPARE(ignored.size(), std::size(kInputs));
        for (IgnoredDeviceRow* row : ignored) checkControls("ignored row", {row->nameLabel(), row->unignoreButton()});

        // Every name shows its beginning; an elided one carries the whole name as its tooltip.
        int elided = 0, whole = 0;
        // Every visible elided label in the section is swept. Labels that are hidden, such as
        // those in collapsed parts, are skipped.
        for (ElidedLabel* label : s->findChildren<ElidedLabel*>()) {
            if (!label->isVisible()) continue;
            QVERIFY(p.inside(label));
            const QString name = label->text();
            const QString shown = label->shownText();
            if (label->isElided()) {
                ++elided;
                // An elided label ends with U+2026, and the text before it must be at least three
                // characters long and a prefix of the full name.
                QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
                const QString start = shown.chopped(1);
                QVERIFY2(start.size() >= 3 && name.startsWith(start), qPrintable(shown + " / " + name));
                // The tooltip is read back as plain text, so '&', CJK text and the emoji must
                // survive it unchanged.
                QCOMPARE(shownToolTip(label->toolTip()), name);
            } else {
                ++whole;
                QCOMPARE(shown, name);
                // A name shown whole carries no tooltip.
                QVERIFY(label->toolTip().isEmpty());
            }
        }
        // At least five labels in each branch are needed, so the sweep covers both elided and
        // whole names.
        QVERIFY2(elided >= 5 && whole >= 5, qPrintable(QStringLiteral("%1 elided, %2 whole").arg(elided).arg(whole)));
    }

    void namesAreShownAsTheyAreInMenusTooltipsAndAlerts() {
        Popover p;
        DeviceRowView* first = p.deviceRows()[0];
        // The caller owns the returned menu, and unique_ptr deletes it at the end of the test.
        std::unique_ptr<QMenu> menu(first->rowContextMenu());
        QMenu* merge = menu->findChild<QMenu*>(QStringLiteral("merge_with"));
        QVERIFY(merge);
        QStringList shown, expected;
        // Menu text is compared as it would be drawn, so an escaped "&&" counts as the single '&'
        // in the device name.
        for (QAction* a : merge->actions()) shown << shownMenuText(a->text());
        for (const DeviceRowView* row : p.deviceRows())
            if (first->isMergeCandidate(row->fields().device)) expected << QString::fromStdString(row->fields().device.name);
        QVERIFY(expected.contains(QStringLiteral("Bang & Olufsen Beoplay H95")));
        QCOMPARE(shown, expected);

        // The delete confirmation names the multi device with its "&".
        AggregateDeviceRowView* agg = p.aggregateRows()[0];
        // The name of the first multi device row must contain '&' so that the confirmation message
        // is tested with it.
        QVERIFY(agg->fields().device.name.find('&') != std::string::npos);
        WidgetInput::click(agg->deleteButton());
        QVERIFY(agg->showingDeleteConfirmation());
        QVERIFY(agg->deleteConfirmation()->message().contains(QString::fromStdString(agg->fields().device.name)));
        // Cancelling closes the confirmation without deleting anything, so no multi device is
        // removed during teardown.
        agg->deleteConfirmation()->findChild<QPushButton*>(QStringLiteral("cancel"))->click();

        // Markup-like names stay text in tooltips, spaces included.
        for (const QString& name : {QStringLiteral("<b>Line In</b> & Mic"), QStringLiteral("Rear  <Line Out>"),
                                    QStringLiteral("Bang & Olufsen"), QStringLiteral("会議室 🎙️")})
            QCOMPARE(shownToolTip(PlainText::toolTip(name)), name);
        // PlainText::menuText must escape each '&' so that the drawn text equals the name. With "A
        // && B &C" this includes an existing double ampersand.
        for (const QString& name : {QStringLiteral("Bang & Olufsen"), QStringLiteral("A && B &C")})
            QCOMPARE(shownMenuText(PlainText::menuText(name)), name);
    }
};

QTEST_MAIN(PopoverNamesTest)
#include "popover_names_test.moc"
