// The popover as a focused window on a real X server (a virtual display, no window manager):
// it takes the keyboard when it opens, loses it to another program's window and closes then,
// and the clear window laid over the screen turns a real click outside into a close, and one on
// the icon into a toggle.
#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <xcb/xcb.h>

#include "app/popover/PopoverWindow.h"

namespace {
void xdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(10000);
}
void click(const QPoint& p) {
    xdotool({"mousemove", QString::number(p.x()), QString::number(p.y()), "click", "1"});
}

// Another program's window: its own connection, mapped, and given the focus on demand.
class ForeignWindow {
public:
    ForeignWindow() : c_(xcb_connect(nullptr, nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 500, 200, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(c_, window_);
        xcb_aux_sync();
    }
    ~ForeignWindow() { xcb_disconnect(c_); }
    void takeFocus() {
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        xcb_aux_sync();
    }

private:
    void xcb_aux_sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    xcb_connection_t* c_;
    xcb_window_t window_ = 0;
};

// Which window holds the X server's input focus.
xcb_window_t focusedWindow() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const xcb_window_t focus = reply ? reply->focus : 0;
    free(reply);
    xcb_disconnect(c);
    return focus;
}

struct Opened {
    QLineEdit* field = new QLineEdit;
    std::unique_ptr<PopoverWindow> popover;
    int anchorClicks = 0;
    Opened() {
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->addWidget(field);
        popover = std::make_unique<PopoverWindow>(content, PopoverStyle::FocusedWindow);
        popover->onAnchorClicked = [this] {
            ++anchorClicks;
            popover->close();
        };
        // A host's point in a top panel of the 1280 x 800 display.
        popover->showRelativeTo(QRect(1200, 12, 1, 1));
        field->setFocus();
    }
};
}  // namespace

class PopoverFocusTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(QGuiApplication::platformName() == "xcb", "run under scripts/with-xvfb"); }

    void opensWithTheKeyboardAndClosesWhenAnotherWindowTakesIt() {
        ForeignWindow other;
        Opened o;
        QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(), xcb_window_t(o.popover->winId()), 10000);
        xdotool({"type", "--delay", "20", "abc"});
        QTRY_COMPARE_WITH_TIMEOUT(o.field->text(), QStringLiteral("abc"), 10000);

        QSignalSpy lost(o.popover.get(), &PopoverWindow::closedByFocusLoss);
        other.takeFocus();
        QTRY_VERIFY_WITH_TIMEOUT(!o.popover->isVisible(), 10000);
        QCOMPARE(lost.count(), 1);
        QVERIFY(!o.popover->catcher()->isVisible());
    }

    void escapeClosesIt() {
        Opened o;
        QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(), xcb_window_t(o.popover->winId()), 10000);
        xdotool({"key", "Escape"});
        QTRY_VERIFY_WITH_TIMEOUT(!o.popover->isVisible(), 10000);
    }

    void aClickOutsideClosesItAndOneOnTheIconToggles() {
        ForeignWindow other;  // what the click outside lands on, but for the clear window
        {
            Opened o;
            QTRY_VERIFY_WITH_TIMEOUT(o.popover->catcher()->isVisible(), 10000);
            QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(), xcb_window_t(o.popover->winId()), 10000);
            // Inside the popover the clear window has a hole: the click reaches the field.
            click(o.popover->geometry().topLeft() + o.field->geometry().center());
            QVERIFY(!QTest::qWaitFor([&] { return !o.popover->isVisible(); }, 500));
            click(QPoint(100, 600));
            QTRY_VERIFY_WITH_TIMEOUT(!o.popover->isVisible(), 10000);
            QCOMPARE(o.anchorClicks, 0);
        }
        Opened o;
        QTRY_VERIFY_WITH_TIMEOUT(o.popover->catcher()->isVisible(), 10000);
        click(QPoint(1203, 10));
        QTRY_VERIFY_WITH_TIMEOUT(!o.popover->isVisible(), 10000);
        QCOMPARE(o.anchorClicks, 1);
    }
};

QTEST_MAIN(PopoverFocusTest)
#include "popover_focus_test.moc"
