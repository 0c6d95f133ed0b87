/*
 * Tests IgnoredDevicesSection, the collapsible block of ignored saved devices, with a Host
 * standing in for its owner. Host keeps the device list and the expanded flag, and its fields()
 * builds a Fields whose isExpanded setter writes the flag and then pushes a fresh Fields into the
 * section. A toggle therefore round-trips through Host before the section changes. Tests drive the
 * header line and row buttons with real input, wait for the reveal container to settle, and
 * compare rows, symbols, colours and recorded unignore calls.
 */
#include <QApplication>
#include <QVBoxLayout>
#include <QtTest>

#include "common/LocalizationManager.h"
#include "support/TempDir.h"
#include "support/WidgetInput.h"
#include "ui/IgnoredDevicesSection.h"
#include "ui/RevealContainer.h"
#include "ui/SymbolViews.h"
#include "ui/SystemColors.h"

namespace {
// Builds an entry with only name and UID set; the other SavedDevice fields are left empty or
// false.
SavedDevice ignored(const std::string& name, const std::string& uid) { return SavedDevice{name, uid, {}, false, {}}; }

// The list section's side: it owns the expansion flag and re-evaluates the block on writes.
struct Host {
    QWidget window;
    bool expanded = false;
    std::vector<std::string> unignored;
    IgnoredDevicesSection* section = nullptr;
    std::vector<SavedDevice> devices;

    // fields() reads this on every call, so each re-evaluated Fields keeps or omits onUnignore in
    // the same way.
    bool withUnignore;

    // fields() runs here while section is still null. That is fine, because only the binding's
    // setter dereferences section, and the setter runs only after construction.
    explicit Host(std::vector<SavedDevice> list, bool unignore = true) : devices(std::move(list)), withUnignore(unignore) {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        section = new IgnoredDevicesSection(fields(), &window);
        layout->addWidget(section);
        layout->addStretch(1);
        window.resize(340, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    IgnoredDevicesSection::Fields fields() {
        IgnoredDevicesSection::Fields f;
        f.ignoredDevices = devices;
        // Both lambdas capture this, so they stay valid only while the Host lives.
        f.isExpanded = Binding<bool>{[this] { return expanded; },
                                     [this](bool v) {
                                         expanded = v;
                                         // The setter writes the flag first, then hands the
                                         // section a new Fields, so the getter it reads reports
                                         // the updated value.
                                         section->setFields(fields());
                                     }};
        // Without onUnignore the field stays empty, and the row's unignore button is expected to
        // do nothing.
        if (withUnignore) f.onUnignore = [this](const std::string& uid) { unignored.push_back(uid); };
        return f;
    }
};
}  // namespace

class IgnoredDevicesTest : public QObject {
    Q_OBJECT
private slots:
    void collapsedIsOneLineWithTheCount() {
        Host h({ignored("Webcam", "cam"), ignored("Dock", "dock")});
        QCOMPARE(h.section->chevron()->symbol(), QStringLiteral("chevron.right"));
        QCOMPARE(h.section->countLabel()->text(), LocalizationManager::localizedString("ignored_count", 2));
        QVERIFY(h.section->countLabel()->text().contains(QLatin1Char('2')));
        QVERIFY(!h.section->rowsContainer()->isVisible());
        // Equal heights mean the collapsed block adds nothing below its header line.
        QCOMPARE(h.section->height(), h.section->headerLine()->height());
    }

    void clickAnywhereOnTheLineTogglesWithMoveAndFade() {
        Host h({ignored("Webcam", "cam"), ignored("Dock", "dock")});
        QWidget* line = h.section->headerLine();
        // Far right of the line, clear of the text.
        WidgetInput::click(line, QPoint(line->width() - 4, line->height() / 2));
        // The click goes through the binding, so h.expanded and the chevron change at once. The
        // container reports isRevealed immediately, while isSettled needs QTRY_VERIFY because the
        // reveal animates.
        QVERIFY(h.expanded);
        QCOMPARE(h.section->chevron()->symbol(), QStringLiteral("chevron.down"));
        QVERIFY(h.section->rowsContainer()->isRevealed());
        QTRY_VERIFY(h.section->rowsContainer()->isSettled());
        // Rows follow the order of ignoredDevices.
        auto rows = h.section->rows();
        QCOMPARE(rows.size(), size_t(2));
        QCOMPARE(rows[0]->nameLabel()->text(), QStringLiteral("Webcam"));
        QCOMPARE(rows[1]->nameLabel()->text(), QStringLiteral("Dock"));
        QVERIFY(rows[0]->isVisible());

        // A click at the left edge collapses the block again. The container hides only after its
        // animation, hence the wait.
        WidgetInput::click(line, QPoint(4, line->height() / 2));
        QVERIFY(!h.expanded);
        QCOMPARE(h.section->chevron()->symbol(), QStringLiteral("chevron.right"));
        QTRY_VERIFY(!h.section->rowsContainer()->isVisible());
    }

    void hoverBackgroundsAndUnignoreButton() {
        Host h({ignored("Webcam", "cam"), ignored("Dock", "dock")});
        // Expands without a click; the test then waits for the animation to settle before hovering
        // rows.
        h.section->toggleExpanded();
        QTRY_VERIFY(h.section->rowsContainer()->isSettled());
        WidgetInput::hover(h.section->headerLine());
        // Hovering the header sets the section's button hover state, and moving onto a row clears
        // it.
        QTRY_VERIFY(h.section->isHoveringButton());

        IgnoredDeviceRow* dock = h.section->rows()[1];
        // x=40 lies off the unignore button, as the click there later confirms by recording
        // nothing.
        WidgetInput::hover(dock, QPoint(40, dock->height() / 2));
        QTRY_VERIFY(dock->isHovering());
        QVERIFY(!h.section->isHoveringButton());
        const QPalette& p = dock->palette();
        QCOMPARE(dock->unignoreButton()->color(), SystemColors::secondary(p));
        QCOMPARE(dock->unignoreButton()->toolTip(), LocalizationManager::localizedString("unignore_device"));
        WidgetInput::hover(dock->unignoreButton());
        QTRY_VERIFY(dock->isHoveringUnignore());
        QCOMPARE(dock->unignoreButton()->color(), SystemColors::primary(p));

        // The rest of the row does nothing; the eye takes exactly this row's UID off the list.
        WidgetInput::click(dock, QPoint(40, dock->height() / 2));
        QVERIFY(h.unignored.empty());
        WidgetInput::click(dock->unignoreButton());
        QCOMPARE(h.unignored, std::vector<std::string>{"dock"});
    }

    void iconFileOrDimmedSpeakerSymbol() {
        TempDir dir;
        // A real PNG in a temporary directory gives one row a loadable icon, while the other row
        // points at a missing file.
        QImage png(8, 8, QImage::Format_ARGB32);
        png.fill(Qt::red);
        const std::string path = dir.file("icon.png");
        QVERIFY(png.save(QString::fromStdString(path)));
        SavedDevice withIcon = ignored("Headset", "hs");
        withIcon.iconURL = Url{"file://" + path};
        SavedDevice broken = ignored("Broken", "br");
        broken.iconURL = Url{"file:///nonexistent/icon.png"};
        Host h({withIcon, broken});
        h.section->toggleExpanded();
        QTRY_VERIFY(h.section->rowsContainer()->isSettled());
        auto rows = h.section->rows();
        // Both rows draw their icon at half opacity, whether it is the image or the speaker.wave.2
        // fallback.
        QVERIFY(rows[0]->icon()->showsImage());
        QCOMPARE(rows[0]->icon()->opacity(), 0.5);
        QVERIFY(!rows[1]->icon()->showsImage());
        QCOMPARE(rows[1]->icon()->symbol(), QStringLiteral("speaker.wave.2"));
        QCOMPARE(rows[1]->icon()->opacity(), 0.5);
    }

    void aUIDStoredTwiceHasARowPerEntryAndNoneLeftAfterAReload() {
        // Two entries share the UID cam, and the test expects one row per entry, three in all.
        Host h({ignored("Webcam", "cam"), ignored("Webcam (again)", "cam"), ignored("Dock", "dock")});
        h.section->toggleExpanded();
        QTRY_VERIFY(h.section->rowsContainer()->isSettled());
        // Flushes deferred deletes before scanning, so rows removed with deleteLater are gone.
        // Visible children that rows() no longer reports would then still show up as extra names.
        auto shownRows = [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
            std::vector<std::string> out;
            for (auto* row : h.section->findChildren<IgnoredDeviceRow*>())
                if (row->isVisible()) out.push_back(row->device().name);
            return out;
        };
        QCOMPARE(h.section->rows().size(), size_t(3));
        QCOMPARE(shownRows().size(), size_t(3));
        // Two reloads, first dropping the duplicate and then Webcam. After each one, rows() and
        // the visible children both match the list, in size and in order by name.
        for (const auto& list : std::vector<std::vector<SavedDevice>>{
                 {ignored("Webcam", "cam"), ignored("Dock", "dock")}, {ignored("Dock", "dock")}}) {
            h.devices = list;
            h.section->setFields(h.fields());
            QCOMPARE(h.section->rows().size(), list.size());
            auto shown = shownRows();
            QCOMPARE(shown.size(), list.size());
            for (size_t i = 0; i < list.size(); ++i)
                QCOMPARE(h.section->rows()[i]->device().name, list[i].name);
        }
    }

    void withoutUnignoreTheButtonDoesNothing() {
        Host h({ignored("Webcam", "cam")}, false);
        h.section->toggleExpanded();
        QTRY_VERIFY(h.section->rowsContainer()->isSettled());
        WidgetInput::click(h.section->rows()[0]->unignoreButton());
        // With no onUnignore, a click on the button records nothing.
        QVERIFY(h.unignored.empty());
    }
};

QTEST_MAIN(IgnoredDevicesTest)
#include "ignored_devices_test.moc"
