#pragma once
#include <QString>
#include <QWindow>

// What the popover needs to know of, and ask of, the X server and its window manager. Every
// function does nothing (or answers false/empty) off X11.
namespace X11Session {

// True when the X server is Xwayland: a Wayland compositor owns the screen, the pointer and
// the keyboard, and an X window only gets keys while the compositor focuses it.
bool isXwayland();
// The running window manager's name (_NET_WM_NAME of its check window); empty without one.
QString windowManagerName();
// Keeps a window that is not yet shown out of taskbars, pagers and window switchers.
void keepOffTaskbar(WId window);
// Asks the window manager to focus a shown window now, on behalf of the click that opened it,
// with a fresh server time so that focus-stealing prevention lets it through. False when
// there is no window manager to ask.
bool activate(WId window);
// Whether a pointer button is down: whoever it was pressed over holds the pointer until it is up.
bool pointerButtonHeld();

}  // namespace X11Session
