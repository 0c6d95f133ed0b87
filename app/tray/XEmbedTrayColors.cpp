/*
 * Reads the foreground colour an X11 system tray publishes for its icons. foreground() takes the X
 * connection from the running Qt application and interns two atoms: the tray selection atom for
 * the DISPLAY's screen and the colours atom. It finds the window that owns the selection, reads up
 * to twelve 32-bit values of that window's colours property, and hands them to
 * foregroundFromProperty, which turns the first three into a colour with 8 bits per channel. Any
 * failure along the way gives no colour, never a default.
 */
#include "XEmbedTrayColors.h"

#include <QGuiApplication>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace {
using Reply = std::unique_ptr<void, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* connection, const QByteArray& name) {
    // only_if_exists is set, so an atom no client has created comes back as XCB_ATOM_NONE instead
    // of being made; a failed request also gives XCB_ATOM_NONE.
    const Reply reply(xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.constData()),
                                            nullptr),
                      &std::free);
    return reply ? static_cast<xcb_intern_atom_reply_t*>(reply.get())->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The screen number of DISPLAY (":0.1" is screen 1).
int screenNumber() {
    const QString display = QString::fromLocal8Bit(qgetenv("DISPLAY"));
    // Only what follows the last colon is read, so a host part with colons does not shift it:
    // ":0.1" gives colon 0, dot 2 and screen 1, and ":0" has no dot and gives 0.
    const int colon = display.lastIndexOf(QLatin1Char(':'));
    const int dot = display.indexOf(QLatin1Char('.'), colon);
    return (colon >= 0 && dot > colon) ? display.mid(dot + 1).toInt() : 0;
}
}  // namespace

namespace XEmbedTrayColors {

std::optional<QColor> foregroundFromProperty(const std::vector<uint32_t>& values) {
    if (values.size() < 3) return std::nullopt;
    // Each 16-bit channel is capped at 65535 and keeps its high byte: 65535 becomes 255, and 32896
    // (0x8080) becomes 128.
    auto channel = [](uint32_t v) { return int(std::min<uint32_t>(v, 65535) >> 8); };
    return QColor(channel(values[0]), channel(values[1]), channel(values[2]));
}

std::optional<QColor> foreground() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return std::nullopt;
    // The tray manager owns _NET_SYSTEM_TRAY_S<n> for screen n, and the colours property sits on
    // that owner's window.
    const xcb_atom_t selection = atom(connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber()));
    const xcb_atom_t colors = atom(connection, "_NET_SYSTEM_TRAY_COLORS");
    if (selection == XCB_ATOM_NONE || colors == XCB_ATOM_NONE) return std::nullopt;
    const Reply owner(xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr),
                      &std::free);
    const xcb_window_t tray =
        owner ? static_cast<xcb_get_selection_owner_reply_t*>(owner.get())->owner : xcb_window_t(XCB_WINDOW_NONE);
    if (tray == XCB_WINDOW_NONE) return std::nullopt;
    const Reply property(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, tray, colors, XCB_ATOM_CARDINAL, 0, 12), nullptr),
        &std::free);
    auto* reply = static_cast<xcb_get_property_reply_t*>(property.get());
    // Only 32-bit items can hold the channels, so any other format gives no colour.
    if (!reply || reply->format != 32) return std::nullopt;
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    // The value length is in bytes, so dividing by four gives the number of values; fewer than
    // three give no colour.
    const int count = xcb_get_property_value_length(reply) / 4;
    return foregroundFromProperty(std::vector<uint32_t>(data, data + count));
}

}  // namespace XEmbedTrayColors
