/*
 * Tests the shared row pieces, ClickableDeviceHeader and RowTrailingIcons, in real shown windows.
 * Owner stands in for the row that owns a header's editing state. fieldsFor connects the header's
 * Fields to an Owner through lambdas and Bindings, and Window places the header next to a second
 * focusable QLineEdit so that focus loss can be simulated. The cases check the active look, the
 * difference between a click and a double click, how Return, Escape and focus loss end a rename,
 * and the trailing slot's sizes and hover cursor.
 */
#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

#include "support/WidgetInput.h"
#include "ui/RowComponents.h"
#include "ui/SymbolViews.h"
#include "ui/SystemColors.h"

namespace {
// An owner that holds the header's editing state the way a row does.
struct Owner {
    bool editing = false;
    QString edited;
    int taps = 0;
    int finishes = 0;
    // This starts at true, so it only becomes false if the finish callback runs after editing has
    // already been cleared.
    bool editingAtFinish = true;
};

// Every lambda captures o by reference, so the Owner must outlive the header that gets these
// fields. In each test the Owner is declared before the Window. Passing withFinish = false leaves
// onFinishEditing empty.
ClickableDeviceHeader::Fields fieldsFor(Owner& o, bool rename, bool withFinish = true) {
    ClickableDeviceHeader::Fields f;
    f.name = QStringLiteral("Studio Mic");
    f.onTap = [&o] { ++o.taps; };
    f.supportsRename = rename;
    if (rename) {
        // The getter and setter read and write the Owner directly, so the tests can watch every
        // change the header makes.
        f.isEditing = Binding<bool>{[&o] { return o.editing; }, [&o](bool v) { o.editing = v; }};
        f.editedName = Binding<QString>{[&o] { return o.edited; }, [&o](QString v) { o.edited = v; }};
        if (withFinish)
            f.onFinishEditing = [&o] {
                ++o.finishes;
                // This records whether editing was still true at the moment the callback ran.
                o.editingAtFinish = o.editing;
            };
    }
    return f;
}

// A window with the header and a second focusable widget, shown and active.
struct Window {
    QWidget window;
    ClickableDeviceHeader* header;
    QLineEdit* other;
    // The fields are set before the window is shown, and the window is made active so that
    // keyboard focus can reach the name field.
    explicit Window(ClickableDeviceHeader::Fields f) {
        auto* layout = new QHBoxLayout(&window);
        header = new ClickableDeviceHeader(new SymbolView(QStringLiteral("mic.fill")), &window);
        other = new QLineEdit(&window);
        layout->addWidget(header);
        layout->addWidget(other);
        header->setFields(std::move(f));
        window.resize(340, 60);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }
    // This is the point the tests click or double-click on the header.
    QPoint nameCenter() const { return header->nameLabel()->geometry().center(); }
};
}  // namespace

class RowComponentsTest : public QObject {
    Q_OBJECT
private slots:
    void activeHeaderHasBlueCircleAndBoldName() {
        Owner o;
        // A fresh Window is built for each state, while both iterations share one Owner.
        for (bool active : {true, false}) {
            auto f = fieldsFor(o, false);
            f.isActive = active;
            Window w(f);
            QImage shot(w.header->circle()->size(), QImage::Format_ARGB32_Premultiplied);
            shot.fill(Qt::transparent);
            w.header->circle()->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
            // The sample is taken two pixels down from the top, at the horizontal centre, which
            // lies on the circle but away from the icon.
            const QColor centre = shot.pixelColor(shot.width() / 2, 2);  // on the circle, clear of the icon
            const QPalette& p = w.header->palette();
            if (active) {
                QCOMPARE(centre.rgb(), SystemColors::blue(p).rgb());
                QVERIFY(w.header->nameLabel()->font().bold());
            } else {
                // An inactive circle draws at 30% opacity: qRound(255 * 0.3) = qRound(76.5) = 77.
                QCOMPARE(centre.alpha(), qRound(255 * 0.3));
                QVERIFY(!w.header->nameLabel()->font().bold());
            }
            QCOMPARE(w.header->circle()->size(), QSize(24, 24));
        }
    }

    void clickTapsAndDoubleClickRenamesOnlyWhereAllowed() {
        Owner o;
        {
            Window w(fieldsFor(o, false));
            WidgetInput::click(w.header, w.nameCenter());
            QCOMPARE(o.taps, 1);
            WidgetInput::doubleClick(w.header, w.nameCenter());
            // Without supportsRename, a double click never opens the edit field.
            QVERIFY(!w.header->showsEditField());
            QCOMPARE(o.taps, 3);  // each click of the double click is a click
        }
        Owner r;
        Window w(fieldsFor(r, true));
        WidgetInput::doubleClick(w.header, w.nameCenter());
        QVERIFY(r.editing);
        QCOMPARE(r.edited, QStringLiteral("Studio Mic"));
        QVERIFY(w.header->showsEditField());
        QCOMPARE(w.header->nameField()->text(), QStringLiteral("Studio Mic"));
        // Focus moves to the field asynchronously, so the test waits for it.
        QTRY_VERIFY(w.header->isNameFieldFocused());
        // The edit field is capped at 150 so it leaves room in a 340-wide row.
        QVERIFY(w.header->nameField()->maximumWidth() <= 150);
    }

    void returnLeavesEditingBeforeTheFinishingCallback() {
        Owner o;
        Window w(fieldsFor(o, true));
        w.header->beginRename();
        QTRY_VERIFY(w.header->isNameFieldFocused());
        QTest::keyClicks(w.header->nameField(), QStringLiteral(" X"));
        // The editedName binding follows each keystroke, not only the final text.
        QCOMPARE(o.edited, w.header->nameField()->text());
        QVERIFY(o.edited.endsWith(QStringLiteral(" X")));
        QTest::keyClick(w.header->nameField(), Qt::Key_Return);
        QVERIFY(!o.editing);
        QCOMPARE(o.finishes, 1);
        // A false value here proves that editing was cleared before onFinishEditing ran.
        QCOMPARE(o.editingAtFinish, false);
        QVERIFY(!w.header->showsEditField());
    }

    void escapeAbandonsAndFocusLossKeepsTheField() {
        Owner o;
        Window w(fieldsFor(o, true));
        w.header->beginRename();
        QTRY_VERIFY(w.header->isNameFieldFocused());
        QTest::keyClick(w.header->nameField(), Qt::Key_Escape);
        QVERIFY(!o.editing);
        // Escape leaves editing without calling the finish callback.
        QCOMPARE(o.finishes, 0);
        QVERIFY(!w.header->showsEditField());

        w.header->beginRename();
        QTRY_VERIFY(w.header->isNameFieldFocused());
        QTest::keyClicks(w.header->nameField(), QStringLiteral("Booth"));
        WidgetInput::click(w.other);
        QTRY_VERIFY(w.other->hasFocus());
        // Clicking the other widget takes focus away, but editing, the field and the typed text
        // all stay.
        QVERIFY(o.editing);
        QVERIFY(w.header->showsEditField());
        QCOMPARE(o.finishes, 0);
        QCOMPARE(o.edited, QStringLiteral("Booth"));
        // Only Return ends it.
        w.header->nameField()->setFocus();
        QTRY_VERIFY(w.header->isNameFieldFocused());
        QTest::keyClick(w.header->nameField(), Qt::Key_Return);
        QVERIFY(!o.editing);
        QCOMPARE(o.finishes, 1);
    }

    // With no finish callback, Return still ends editing and hides the field.
    void returnWithoutFinishingCallbackOnlyLeavesEditing() {
        Owner o;
        Window w(fieldsFor(o, true, false));
        w.header->beginRename();
        QTRY_VERIFY(w.header->isNameFieldFocused());
        QTest::keyClick(w.header->nameField(), Qt::Key_Return);
        QVERIFY(!o.editing);
        QVERIFY(!w.header->showsEditField());
    }

    void trailingAreaKeepsItsSlotAndHandleShowsOpenHand() {
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* trailing = new RowTrailingIcons(&window);
        // The stretching filler leaves the trailing area at its own size, so its measured size is
        // its fixed one.
        layout->addWidget(new QWidget(&window), 1);
        layout->addWidget(trailing);
        window.resize(200, 40);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(trailing->size(), QSize(40, 20));
        QCOMPARE(trailing->actionSlot()->size(), QSize(20, 20));
        // The action slot keeps its 20 by 20 place at the left even when no action icon is set.
        QCOMPARE(trailing->actionSlot()->geometry().topLeft(), QPoint(0, 0));

        DragHandleIcon* handle = trailing->dragHandle();
        const QColor before = handle->symbolColor();
        QVERIFY(!QGuiApplication::overrideCursor());
        // Hovering the window first means the later hover is an entry into the handle.
        WidgetInput::hover(&window, QPoint(5, 5));
        WidgetInput::hover(handle);
        QTRY_VERIFY(handle->isHovering());
        // Hovering sets an application-wide override cursor, and leaving must remove it. Otherwise
        // the open hand would stay over the whole application.
        QVERIFY(QGuiApplication::overrideCursor());
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::OpenHandCursor);
        QCOMPARE(handle->symbolColor(), SystemColors::primary(handle->palette()));
        QVERIFY(before != handle->symbolColor());
        WidgetInput::hover(&window, QPoint(5, 5));
        QTRY_VERIFY(!handle->isHovering());
        QVERIFY(!QGuiApplication::overrideCursor());
        // Leaving restores the secondary colour, which differs from the primary colour used while
        // hovering.
        QCOMPARE(handle->symbolColor(), SystemColors::secondary(handle->palette()));
    }
};

QTEST_MAIN(RowComponentsTest)
#include "row_components_test.moc"
