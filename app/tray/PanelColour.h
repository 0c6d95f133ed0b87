#pragma once
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <optional>

// The colour of the panel our status icon sits in, and the colour a glyph takes there when the
// panel draws it as we give it: dark on a light panel, light on a dark one, as the panel's own
// icons are.
namespace PanelColour {

// What is known of the panel; each part may be missing.
struct Look {
    std::optional<QColor> background;  // the panel behind the icon
    std::optional<QColor> text;        // the colour the panel asks its icons to be
    std::optional<bool> dark;          // the desktop's word on light or dark, where no colour is known
};

// WCAG 2 contrast of two opaque colours: 1 to 21.
double contrast(const QColor& a, const QColor& b);
// A glyph must stand out this much from the panel.
constexpr double kMinimumContrast = 3.0;

// The panel's own text colour where it reads on the panel; else black or white, whichever
// stands out more from the panel; without a panel colour, light on a dark desktop.
QColor glyphFor(const Look& look);
// The thin outline around the glyph: the panel's own colour where it is known, so that it
// vanishes; else the glyph's opposite, which keeps the glyph readable should the guess be wrong.
QColor outlineFor(const Look& look, const QColor& glyph);

// The commonest colour of an image, its pixels grouped by 16 levels a channel and the
// winning group averaged; absent for an image without opaque pixels.
std::optional<QColor> dominantColour(const QImage& image);

// Where the panels of an X screen are: the dock windows, else the bands the work area leaves
// at the screen's edges. With a point, only the area holding it (or nearest, 8 px at most).
QList<QRect> panelAreas(const QRect& screen, const std::optional<QRect>& workArea, const QList<QRect>& docks);
std::optional<QRect> panelAreaAt(const QList<QRect>& areas, const std::optional<QPoint>& point);
// The part of a panel area to look at: around the point along the panel, else all of it.
QRect sampleArea(const QRect& area, const std::optional<QPoint>& point);

// The panel's colour as the X screen shows it, near `point` when given. Absent off X11, under
// Xwayland (its root shows nothing of the Wayland panels) and where no panel is found.
std::optional<QColor> onX11Screen(const std::optional<QPoint>& point);

// A swaybar's colours from sway's answer to GET_BAR_CONFIG for one bar.
Look fromSwayBarConfig(const QByteArray& json);

}  // namespace PanelColour
