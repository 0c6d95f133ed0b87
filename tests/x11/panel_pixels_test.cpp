// The panel's colour as the program reads it from a real X server (a virtual display): a dock
// window's, or the colour of the band the work area leaves out, and nothing without a panel.
#include <QApplication>
#include <QTest>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

#include "app/tray/PanelColour.h"

namespace {
// Another program's windows and root properties, on its own connection.
class Desktop {
public:
    // This connects to the default display and uses the first screen, the one whose root the panel
    // colour is read from.
    Desktop() : c_(xcb_connect(nullptr, nullptr)), screen_(xcb_setup_roots_iterator(xcb_get_setup(c_)).data) {}
    ~Desktop() { xcb_disconnect(c_); }

    xcb_window_t window(const QRect& r, QRgb colour, bool dock) {
        const xcb_window_t w = xcb_generate_id(c_);
        // XCB takes values in mask-bit order, so the background pixel comes before
        // override-redirect. The mask drops the alpha byte, and the 1 turns on override-redirect.
        const uint32_t values[] = {colour & 0xffffff, 1};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()),
                          uint16_t(r.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        if (dock) {
            // Marking the window as a dock through the window-type property is what tells a dock
            // apart from an ordinary window here.
            const xcb_atom_t type = atom("_NET_WM_WINDOW_TYPE"), dockType = atom("_NET_WM_WINDOW_TYPE_DOCK");
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, type, XCB_ATOM_ATOM, 32, 1, &dockType);
        }
        xcb_map_window(c_, w);
        // Each change ends with a round trip, so the server has applied it before the code under
        // test looks.
        sync();
        return w;
    }
    void destroy(xcb_window_t w) {
        xcb_destroy_window(c_, w);
        sync();
    }
    // The work area is written as x, y, width and height on the root window, as four 32-bit
    // cardinals.
    void setWorkArea(const QRect& r) {
        const uint32_t values[] = {uint32_t(r.x()), uint32_t(r.y()), uint32_t(r.width()), uint32_t(r.height())};
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, screen_->root, atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL, 32, 4, values);
        sync();
    }
    void clearWorkArea() {
        xcb_delete_property(c_, screen_->root, atom("_NET_WORKAREA"));
        sync();
    }

private:
    // Passing 0 for only-if-exists creates the atom when it is missing. The reply is freed by the
    // unique_ptr, and a failed reply gives NONE.
    xcb_atom_t atom(const char* name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr), &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    // Any request with a reply forces the server to process everything sent before it; the reply
    // is only freed.
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    xcb_connection_t* c_;
    xcb_screen_t* screen_;
};

// Each channel may be off by up to 4, and an absent colour never matches.
bool near(const std::optional<QColor>& found, QRgb want) {
    return found && std::abs(found->red() - qRed(want)) <= 4 && std::abs(found->green() - qGreen(want)) <= 4 &&
           std::abs(found->blue() - qBlue(want)) <= 4;
}

QString name(const std::optional<QColor>& c) { return c ? c->name() : QStringLiteral("nothing"); }
}  // namespace

class PanelColourX11Test : public QObject {
    Q_OBJECT
private slots:
    // The test needs the xcb platform, so its readings come from the X server.
    void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb")); }

    void nothingWithoutAPanel() {
        Desktop desktop;
        // Clearing the work area ensures that a value left by an earlier test does not count as a
        // panel.
        desktop.clearWorkArea();
        QCOMPARE(name(PanelColour::onX11Screen(std::nullopt)), QStringLiteral("nothing"));
    }

    // waybar's blue on a dock at the bottom, a clock on it in another colour.
    void aDockWindowsColour() {
        Desktop desktop;
        const xcb_window_t dock = desktop.window(QRect(0, 770, 1280, 30), 0x2980b9, true);
        // A white window placed over part of the dock. The probe at (1130, 785) lies inside it,
        // yet the dock's colour is expected.
        const xcb_window_t clock = desktop.window(QRect(1100, 775, 60, 20), 0xffffff, false);
        // The reading is polled for up to five seconds, because the new windows may not be seen at
        // once.
        QVERIFY2(QTest::qWaitFor([] { return near(PanelColour::onX11Screen(std::nullopt), 0x2980b9); }, 5000),
                 qPrintable(name(PanelColour::onX11Screen(std::nullopt))));
        QVERIFY2(near(PanelColour::onX11Screen(QPoint(1130, 785)), 0x2980b9), qPrintable(name(PanelColour::onX11Screen(QPoint(1130, 785)))));
        desktop.destroy(clock);
        desktop.destroy(dock);
    }

    // Cinnamon's panel is no window of its own: its band below the work area is looked at.
    void theBandTheWorkAreaLeavesOut() {
        Desktop desktop;
        // A 760-high work area on an 800-high screen leaves a 40-pixel band at the bottom, which
        // this plain window fills.
        desktop.setWorkArea(QRect(0, 0, 1280, 760));
        const xcb_window_t panel = desktop.window(QRect(0, 760, 1280, 40), 0x555555, false);
        QVERIFY2(QTest::qWaitFor([] { return near(PanelColour::onX11Screen(QPoint(1158, 760)), 0x555555); }, 5000),
                 qPrintable(name(PanelColour::onX11Screen(QPoint(1158, 760)))));
        // Two panels: the one at the icon.
        desktop.setWorkArea(QRect(0, 24, 1280, 736));
        const xcb_window_t top = desktop.window(QRect(0, 0, 1280, 24), 0xf6f5f4, false);
        QVERIFY2(QTest::qWaitFor([] { return near(PanelColour::onX11Screen(QPoint(1200, 12)), 0xf6f5f4); }, 5000),
                 qPrintable(name(PanelColour::onX11Screen(QPoint(1200, 12)))));
        // A point in the bottom band must still give the bottom panel's colour once the top one
        // exists.
        QVERIFY(near(PanelColour::onX11Screen(QPoint(600, 780)), 0x555555));
        desktop.destroy(top);
        desktop.destroy(panel);
        // The work area is removed so later tests do not see these bands.
        desktop.clearWorkArea();
    }
};

int main(int argc, char** argv) {
    // QApplication is constructed before the test runs, so the platform check in initTestCase has
    // an application to read.
    QApplication app(argc, argv);
    PanelColourX11Test test;
    return QTest::qExec(&test, argc, argv);
}
#include "panel_pixels_test.moc"
