#pragma once
#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>
#include <optional>

// Where the popover opens for a status item: beside the panel that holds the item, at the item,
// inside the screen, and never over the panel.
namespace PopoverPlacement {

// Panels along the top or bottom edge are the common case: a point this close to either is
// taken to be in one before a side panel is considered.
constexpr int kPanelReach = 96;
// How thick a panel is taken to be when only a point of it is known and the desktop does not
// say where its panels are (Xwayland publishes no work area): GNOME's top bar and LXQt's panel
// are 32 px, sway's bar 20 to 30, XFCE's and MATE's 24 to 30.
constexpr int kAssumedPanelThickness = 32;
// A host's point farther than this from the pointer at the click is not where the click was
// (MATE's tray sends a point relative to its applet, waybar one relative to the icon).
constexpr int kPointerSlack = 100;
// A point this close inside the work area's edge is the panel's beyond it: Cinnamon gives the
// first row below its top panel.
constexpr int kPanelEdgeSlack = 2;

// Where a click counts as one on the anchor: a bare point (where the host says the item was
// clicked) stands for an icon around it, which reaches across the panel that holds it.
constexpr int kPointAnchorSlack = 12;
QRect clickTarget(const QRect& anchor);
QRect clickTarget(const QRect& anchor, const QRect& screen, const QRect& available);

enum class Edge { None, Top, Bottom, Left, Right };

// The screen edge whose panel holds `anchor`, and the part of `available` the popover may
// cover. `available` equal to `screen` means the desktop publishes no work area: the panel is
// then guessed from the nearest edge and the anchor's extent. A point with no panel near it
// (or `inPanel` false, as for the detached anchor) gives Edge::None and the available area.
struct Panel {
    Edge edge = Edge::None;
    QRect free;
};
Panel panelAt(const QRect& anchor, const QRect& screen, const QRect& available, bool inPanel = true);

// The popover's rectangle of `size` for `anchor` (global coordinates): below a top panel, above
// a bottom one, beside a side one, centred on the anchor along the panel, and kept inside the
// free area. Without a panel: below the anchor in the upper half of the screen, above it in
// the lower half.
QRect place(const QRect& anchor, QSize size, const QRect& screen, const QRect& available, bool inPanel = true);

// Whether a point lies where panels are: beyond the work area, or near a screen edge when the
// desktop publishes none.
bool inPanelStrip(const QPoint& point, const QRect& screen, const QRect& available);

// `point` moved into `area` (all screens together): a host may send anything.
QPoint clampTo(const QPoint& point, const QRect& area);

// Where a host's activation happened, inside `screens`. `pointer` is where the pointer is;
// `pointerIsLive` says it is where the click was (X11, or Xwayland once the compositor told),
// not where Xwayland last saw it before the pointer went over the compositor's own panels.
// A live pointer near the host's point is the click's own place, and wins; so does one in a
// panel far from the host's point (MATE's point is relative to its applet, waybar's to the
// icon), or any live pointer when the host's point is (0, 0) ("somewhere on the item") or on
// no screen. A host's point far from a pointer that is elsewhere (a host activated from the
// keyboard) holds.
std::optional<QPoint> clickPoint(const QPoint& host, std::optional<QPoint> pointer, bool pointerIsLive,
                                 const QRect& screens, const std::function<bool(const QPoint&)>& inPanel);

// The rectangle that holds every screen of the running display.
QRect allScreens();

}  // namespace PopoverPlacement
