/*
 * Answers questions about the X server and its window manager through xcb. Quick queries use the
 * toolkit's own connection, while activate opens a private one so it can block on its own events.
 * Small helpers free replies with free(), look up atoms and read one window-typed property value.
 * managerCheckWindow confirms a live EWMH manager by matching the check property on the root and
 * on the check window itself. activate chains these steps: find the manager, take a fresh server
 * timestamp from a property change on a throwaway window, then send _NET_ACTIVE_WINDOW to the
 * root. Every public function returns early with false or empty unless Qt runs on xcb.
 */
#include "X11Session.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>
#include <xcb/xcb.h>

namespace {
// xcb allocates replies with malloc and expects the caller to free them; tying free() to scope
// releases them on every early return.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T>
Reply<T> own(T* reply) {
    return Reply<T>(reply, &std::free);
}

xcb_connection_t* qtConnection() {
    // Null unless Qt runs on the xcb platform and exposes its X11 native interface; every public
    // function bails out on null.
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The root of the first screen in the setup, not the screen named by the display; activate walks
// to its own screen number instead.
xcb_window_t firstRoot(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

xcb_atom_t atom(xcb_connection_t* c, const char* name, bool onlyIfExists = true) {
    // With onlyIfExists true the server answers NONE for an atom no client has interned, so the
    // lookup creates nothing; a failed reply also gives NONE.
    auto reply = own(xcb_intern_atom_reply(c, xcb_intern_atom(c, onlyIfExists, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::optional<xcb_window_t> windowProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    if (property == XCB_ATOM_NONE) return std::nullopt;
    // Asks for one 32-bit unit at offset 0 of a WINDOW-typed property. A missing property or one
    // of another type comes back with format 0 and no value, so it yields nullopt.
    auto reply = own(xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

// The window manager's check window, as it names itself on the root and on the window alike
// (a stale root property can outlive a window manager).
std::optional<xcb_window_t> managerCheckWindow(xcb_connection_t* c, xcb_window_t root) {
    const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
    const auto onRoot = windowProperty(c, root, check);
    if (!onRoot || *onRoot == XCB_WINDOW_NONE) return std::nullopt;
    // The check window must name itself; the read on a dangling id from a dead manager fails or
    // gives another value.
    const auto onItself = windowProperty(c, *onRoot, check);
    if (!onItself || *onItself != *onRoot) return std::nullopt;
    return onRoot;
}

// The server's current time: the stamp of a property change on a window of our own.
std::optional<xcb_timestamp_t> serverTime(xcb_connection_t* c, xcb_window_t root) {
    // An input-only 1x1 window, never mapped, that selects PropertyChange only, so that the change
    // below reports back with the server's timestamp.
    const xcb_window_t probe = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    // Appending zero bytes alters nothing but still counts as a property change and produces a
    // PropertyNotify.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, probe, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
    std::optional<xcb_timestamp_t> time;
    // Blocks until that notify arrives and drops any other event on this connection, which is why
    // it must not run on the toolkit's connection.
    while (!time) {
        auto event = own(xcb_wait_for_event(c));
        if (!event) break;  // the connection broke
        // The top bit of response_type marks events sent with SendEvent; masking it matches the
        // type either way.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
            time = reinterpret_cast<xcb_property_notify_event_t*>(event.get())->time;
    }
    xcb_destroy_window(c, probe);
    return time;
}
}  // namespace

namespace X11Session {

bool isXwayland() {
    if (!qtConnection()) return false;
    // Xwayland names its outputs XWAYLAND0, XWAYLAND1, ...; a program started inside a Wayland
    // session also finds the compositor's socket named.
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name().startsWith(QLatin1String("XWAYLAND"))) return true;
    // When no output name matches, a set WAYLAND_DISPLAY still counts as Xwayland.
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QString windowManagerName() {
    xcb_connection_t* c = qtConnection();
    if (!c) return {};
    const auto check = managerCheckWindow(c, firstRoot(c));
    if (!check) return {};
    const xcb_atom_t name = atom(c, "_NET_WM_NAME"), utf8 = atom(c, "UTF8_STRING");
    if (name == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) return {};
    // Reads at most 256 four-byte units (1024 bytes) of a UTF8_STRING value; a longer name is cut
    // there.
    auto reply = own(xcb_get_property_reply(c, xcb_get_property(c, 0, *check, name, utf8, 0, 256), nullptr));
    if (!reply || reply->format != 8) return {};
    return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply.get())),
                             xcb_get_property_value_length(reply.get()));
}

void keepOffTaskbar(WId window) {
    xcb_connection_t* c = qtConnection();
    if (!c || !window) return;
    // onlyIfExists false interns the atoms if missing, so the property can be written even when no
    // client created them yet.
    const xcb_atom_t state = atom(c, "_NET_WM_STATE", false);
    std::vector<xcb_atom_t> atoms;
    auto reply = own(xcb_get_property_reply(c, xcb_get_property(c, 0, xcb_window_t(window), state, XCB_ATOM_ATOM, 0, 64),
                                            nullptr));
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        // The value length is in bytes, so dividing by 4 gives the count of 32-bit atoms; at most
        // 64 are read.
        atoms.assign(data, data + xcb_get_property_value_length(reply.get()) / 4);
    }
    // Existing state atoms are kept and each skip atom is added only if absent, so repeated calls
    // never duplicate entries.
    for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        const xcb_atom_t a = atom(c, name, false);
        if (std::find(atoms.begin(), atoms.end(), a) == atoms.end()) atoms.push_back(a);
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(window), state, XCB_ATOM_ATOM, 32,
                        uint32_t(atoms.size()), atoms.data());
    xcb_flush(c);
}

bool activate(WId window) {
    if (!qtConnection() || !window) return false;
    // A connection of our own: its events are ours to wait for, unlike the toolkit's.
    int screen = 0;
    // xcb_connect returns a connection object even on failure, so it is disconnected on both paths
    // below.
    xcb_connection_t* c = xcb_connect(nullptr, &screen);
    bool sent = false;
    if (!xcb_connection_has_error(c)) {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        // Steps to the default screen returned by xcb_connect, stopping early if the setup lists
        // fewer screens.
        for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
        const xcb_window_t root = it.data->root;
        const xcb_atom_t active = atom(c, "_NET_ACTIVE_WINDOW");
        // The blocking timestamp probe runs only when a manager is present and the atom exists;
        // otherwise nothing is sent.
        const auto time = managerCheckWindow(c, root) && active != XCB_ATOM_NONE ? serverTime(c, root) : std::nullopt;
        if (time) {
            xcb_client_message_event_t message;
            std::memset(&message, 0, sizeof message);
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = xcb_window_t(window);
            message.type = active;
            // The memset leaves data32[2], the requester's currently active window, at zero.
            message.data.data32[0] = 1;  // from an application
            message.data.data32[1] = *time;
            // EWMH requires messages for the window manager to go to the root with both
            // substructure masks.
            xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&message));
            xcb_flush(c);
            sent = true;
        }
    }
    xcb_disconnect(c);
    return sent;
}

bool pointerButtonHeld() {
    xcb_connection_t* c = qtConnection();
    if (!c) return false;
    auto reply = own(xcb_query_pointer_reply(c, xcb_query_pointer(c, firstRoot(c)), nullptr));
    const uint16_t buttons = XCB_KEY_BUT_MASK_BUTTON_1 | XCB_KEY_BUT_MASK_BUTTON_2 | XCB_KEY_BUT_MASK_BUTTON_3 |
                             XCB_KEY_BUT_MASK_BUTTON_4 | XCB_KEY_BUT_MASK_BUTTON_5;
    // A failed query counts as no button held.
    return reply && (reply->mask & buttons);
}

}  // namespace X11Session
