// The popover as a pop-up on a real X server (a virtual display, no window manager), opened
// while a panel still holds the pointer, as Cinnamon's does when it activates its item on the
// press: once the panel lets go, a click outside still closes it.
#include <QApplication>
#include <QProcess>
#include <QTest>
#include <QWindow>
#include <memory>
#include <xcb/xcb.h>

#include "app/popover/PopoverWindow.h"

namespace {
void xdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(10000);
}

// A panel's window on its own connection: a press over it holds the pointer for it until the
// release, as the X server gives every press to the window it began in.
class Panel {
public:
    static constexpr QRect kArea{0, 0, 1280, 40};
    Panel() : c_(xcb_connect(nullptr, nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        const uint32_t values[] = {1, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, int16_t(kArea.x()), int16_t(kArea.y()),
                          uint16_t(kArea.width()), uint16_t(kArea.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c_, window_);
        free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    ~Panel() { xcb_disconnect(c_); }
private:
    xcb_connection_t* c_;
    xcb_window_t window_ = 0;
};

// Whether some client holds the pointer: a grab of a client of its own is turned down.
bool pointerGrabbed() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_grab_pointer_reply_t* reply = xcb_grab_pointer_reply(
        c, xcb_grab_pointer(c, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
        nullptr);
    const bool grabbed = reply && reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
    free(reply);
    xcb_disconnect(c);
    return grabbed;
}
}  // namespace

class PopoverGrabTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(QGuiApplication::platformName() == "xcb", "run under scripts/with-xvfb"); }

    void aClickOutsideClosesItWhenItOpenedWhileThePanelHeldThePointer() {
        Panel panel;
        xdotool({"mousemove", "1200", "12", "mousedown", "1"});
        PopoverWindow popover(new QWidget, PopoverStyle::Popup);
        popover.showRelativeTo(QRect(1200, 12, 1, 1));
        QTRY_VERIFY_WITH_TIMEOUT(popover.windowHandle() && popover.windowHandle()->isExposed(), 10000);
        QVERIFY(pointerGrabbed());
        xdotool({"mouseup", "1"});

        // Once the panel lets go the popover holds the pointer, so a click outside reaches it.
        QTRY_VERIFY_WITH_TIMEOUT(pointerGrabbed(), 5000);
        xdotool({"mousemove", "100", "600", "click", "1"});
        QTRY_VERIFY_WITH_TIMEOUT(!popover.isVisible(), 10000);
    }
};

QTEST_MAIN(PopoverGrabTest)
#include "popover_grab_test.moc"
