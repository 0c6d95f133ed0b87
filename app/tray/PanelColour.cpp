/*
 * Works out the panel's colour and the glyph and outline colours that read on it. On X11,
 * onX11Screen takes candidate panel areas from dock windows, or else from the margins the work
 * area leaves. It picks the area at or near the point and narrows it to a strip around that point.
 * It then reads the root window's pixels there and takes their dominant colour. fromSwayBarConfig
 * reads a sway bar's colours from JSON instead. glyphFor and outlineFor turn either result, held
 * as a Look, into colours using relative luminance and contrast.
 */
#include "PanelColour.h"

#include <QGuiApplication>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include <xcb/xcb.h>

#include "app/popover/X11Session.h"

namespace {
// xcb's replies are the caller's to free.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
std::unique_ptr<T, FreeReply> own(T* reply) {
    return std::unique_ptr<T, FreeReply>(reply);
}

// Relative luminance: each sRGB channel is linearised and then weighted. Black gives 0 and white
// gives 1. A mid grey of 0.5 a channel becomes ((0.5 + 0.055) / 1.055)^2.4 ≈ 0.214.
double luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The outlines of the shipped icons, which read on dark and light panels.
const QColor kLightOutline(0xf6, 0xf5, 0xf4);
const QColor kDarkOutline(0x2e, 0x34, 0x36);

// Panels are thin: an area thicker than this share of the screen is something else.
constexpr int kMaxPanelShare = 4;
// How far along the panel to either side of the icon's point the colour is taken.
constexpr int kSampleReach = 80;
// Caps the sampled strip's length along the panel, counted from its left or top edge.
constexpr int kMaxSampleLength = 4096;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    // only_if_exists is 1, so an unknown name gives XCB_ATOM_NONE instead of creating an atom; a
    // failed reply also gives NONE.
    auto reply = own(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::optional<QRect> workArea(xcb_connection_t* c, xcb_window_t root) {
    const xcb_atom_t property = atom(c, "_NET_WORKAREA");
    if (property == XCB_ATOM_NONE) return std::nullopt;
    // Asks for four 32-bit CARDINALs, the first desktop's x, y, width and height. Fewer than 16
    // bytes, or another format, gives nullopt.
    auto reply = own(xcb_get_property_reply(c, xcb_get_property(c, 0, root, property, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 16) return std::nullopt;
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return QRect(int(v[0]), int(v[1]), int(v[2]), int(v[3]));
}

// The viewable top-level windows that call themselves docks. The requests go out together and
// the answers are read after, so that many windows cost one round trip.
QList<QRect> dockWindows(xcb_connection_t* c, xcb_window_t root) {
    // If either atom is unknown to the server, no window can be typed as a dock, so the list stays
    // empty.
    const xcb_atom_t type = atom(c, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t dock = atom(c, "_NET_WM_WINDOW_TYPE_DOCK");
    QList<QRect> docks;
    if (type == XCB_ATOM_NONE || dock == XCB_ATOM_NONE) return docks;
    auto tree = own(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree) return docks;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    struct Asked {
        xcb_get_property_cookie_t type;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
    };
    std::vector<Asked> asked;
    asked.reserve(size_t(count));
    // Up to 16 window-type atoms are fetched from each window.
    for (int i = 0; i < count; ++i)
        asked.push_back({xcb_get_property(c, 0, children[i], type, XCB_ATOM_ATOM, 0, 16),
                         xcb_get_window_attributes(c, children[i]), xcb_get_geometry(c, children[i])});
    for (const Asked& a : asked) {
        auto types = own(xcb_get_property_reply(c, a.type, nullptr));
        auto attributes = own(xcb_get_window_attributes_reply(c, a.attributes, nullptr));
        auto geometry = own(xcb_get_geometry_reply(c, a.geometry, nullptr));
        // A window whose replies are missing, for example one that vanished between requests, is
        // skipped.
        if (!types || !attributes || !geometry || types->format != 32) continue;
        if (attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(types.get()));
        const int n = xcb_get_property_value_length(types.get()) / 4;
        if (std::find(atoms, atoms + n, dock) == atoms + n) continue;
        // Geometry is relative to the parent, and for children of the root that parent is the root
        // itself.
        docks.append(QRect(geometry->x, geometry->y, geometry->width, geometry->height));
    }
    return docks;
}

// The screen's pixels in `area`, as the X server shows them (what a compositor drew included).
QImage rootPixels(xcb_connection_t* c, const xcb_screen_t& screen, const QRect& area) {
    // The plane mask ~0u asks for every bit plane.
    auto reply = own(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen.root, int16_t(area.x()), int16_t(area.y()),
                      uint16_t(area.width()), uint16_t(area.height()), ~0u),
        nullptr));
    if (!reply) return {};
    const xcb_setup_t* setup = xcb_get_setup(c);
    int bitsPerPixel = 0;
    // Bits per pixel come from the server's pixmap format for the image's depth; only 32 is
    // handled below.
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == reply->depth) bitsPerPixel = f.data->bits_per_pixel;
    const xcb_visualtype_t* visual = nullptr;
    for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem && !visual; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == screen.root_visual) visual = v.data;
    const int length = xcb_get_image_data_length(reply.get());
    // Any mismatch gives a null image; the length check makes sure every row has 4 bytes for each
    // pixel.
    if (bitsPerPixel != 32 || !visual || area.height() <= 0 || length < area.width() * area.height() * 4) return {};
    // The stride is worked out from the total length, so any row padding is skipped. For example,
    // 6400 bytes over 10 rows gives 640 bytes a row.
    const int stride = length / area.height();
    const uint8_t* data = xcb_get_image_data(reply.get());
    const bool lsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    // Scales a masked field to 0..255. Mask 0x00ff0000 has shift 16 and max 255, so values pass
    // through unchanged; a 10-bit field with max 1023 maps 1023 to 255.
    auto channel = [](uint32_t pixel, uint32_t mask) {
        if (mask == 0) return 0;
        int shift = 0;
        while (!((mask >> shift) & 1)) ++shift;
        const uint32_t max = mask >> shift;
        return int(((pixel & mask) >> shift) * 255 / max);
    };
    QImage image(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y) {
        const uint8_t* row = data + y * stride;
        for (int x = 0; x < area.width(); ++x) {
            const uint8_t* p = row + x * 4;
            // The pixel is assembled in the server's byte order before the visual's masks are
            // applied.
            const uint32_t pixel = lsbFirst ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                                            : uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
            image.setPixel(x, y, qRgb(channel(pixel, visual->red_mask), channel(pixel, visual->green_mask),
                                      channel(pixel, visual->blue_mask)));
        }
    }
    return image;
}

std::optional<QColor> swayColour(const QJsonValue& value) {
    // "#rrggbb" or "#rrggbbaa"; the alpha is left out, since what shows through is unknown.
    const QString text = value.toString();
    // Only 7- or 9-character strings starting with '#' pass; an invalid hex string fails in QColor
    // and also gives nullopt.
    if (!text.startsWith(QLatin1Char('#')) || (text.size() != 7 && text.size() != 9)) return std::nullopt;
    const QColor colour(text.left(7));
    return colour.isValid() ? std::optional<QColor>(colour) : std::nullopt;
}
}  // namespace

namespace PanelColour {

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    // The order of the arguments does not matter: black against white gives (1 + 0.05) / (0 +
    // 0.05) = 21, and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor glyphFor(const Look& look) {
    // A text colour with no known background is taken as it is; one with contrast below 3, say
    // 2.5, falls through to black or white.
    if (look.text && (!look.background || contrast(*look.text, *look.background) >= kMinimumContrast)) return *look.text;
    const QColor black(Qt::black), white(Qt::white);
    // On a tie, black wins.
    if (look.background) return contrast(black, *look.background) >= contrast(white, *look.background) ? black : white;
    // An unknown dark setting is treated as a light desktop.
    return look.dark.value_or(false) ? white : black;
}

QColor outlineFor(const Look& look, const QColor& glyph) {
    if (look.background) return *look.background;
    // With no background, a glyph under luminance 0.18 gets the light outline and any other glyph
    // the dark one.
    return luminance(glyph) < 0.18 ? kLightOutline : kDarkOutline;
}

// There are 16³ = 4096 possible buckets, keyed by the top 4 bits of each channel: (200,100,50)
// goes to bucket (12<<8)|(6<<4)|3 = 3171.
std::optional<QColor> dominantColour(const QImage& source) {
    // Converting first lets each scanline be read directly as QRgb values.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    struct Bucket {
        int count = 0;
        qint64 red = 0, green = 0, blue = 0;
    };
    QHash<int, Bucket> buckets;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            // Pixels less than half opaque take no part, so an empty or fully transparent image
            // gives nullopt.
            if (qAlpha(p) < 128) continue;
            Bucket& b = buckets[(qRed(p) >> 4) << 8 | (qGreen(p) >> 4) << 4 | (qBlue(p) >> 4)];
            ++b.count;
            b.red += qRed(p);
            b.green += qGreen(p);
            b.blue += qBlue(p);
        }
    }
    const Bucket* best = nullptr;
    // Strict > keeps the first bucket seen among equal counts, and which one that is depends on
    // QHash's iteration order.
    for (auto it = buckets.cbegin(); it != buckets.cend(); ++it)
        if (!best || it->count > best->count) best = &*it;
    if (!best) return std::nullopt;
    // The result is the average of the actual pixels in the winning bucket, not the bucket's
    // centre.
    return QColor(int(best->red / best->count), int(best->green / best->count), int(best->blue / best->count));
}

QList<QRect> panelAreas(const QRect& screen, const std::optional<QRect>& workArea, const QList<QRect>& docks) {
    auto thin = [&](const QRect& r) {
        // On a 1920×1080 screen, an area is thin when it is at most 270 px tall or 480 px wide; an
        // empty area never is.
        return !r.isEmpty() && (r.height() <= screen.height() / kMaxPanelShare || r.width() <= screen.width() / kMaxPanelShare);
    };
    QList<QRect> areas;
    for (const QRect& dock : docks)
        if (thin(dock & screen)) areas.append(dock & screen);
    // The work area is used only when no dock qualified, and only if it lies inside the screen.
    if (areas.isEmpty() && workArea && workArea->isValid() && screen.contains(*workArea)) {
        const QRect& w = *workArea;
        // The top, bottom, left and right margins. A work area of (0,32,1920,1048) on 1920×1080
        // gives a 32 px top band; the other three are empty and dropped.
        const QList<QRect> bands = {QRect(screen.left(), screen.top(), screen.width(), w.top() - screen.top()),
                                    QRect(screen.left(), w.bottom() + 1, screen.width(), screen.bottom() - w.bottom()),
                                    QRect(screen.left(), screen.top(), w.left() - screen.left(), screen.height()),
                                    QRect(w.right() + 1, screen.top(), screen.right() - w.right(), screen.height())};
        for (const QRect& band : bands)
            if (thin(band)) areas.append(band);
    }
    // Largest first; the stable sort keeps input order among areas of equal size.
    std::stable_sort(areas.begin(), areas.end(),
                     [](const QRect& a, const QRect& b) { return qint64(a.width()) * a.height() > qint64(b.width()) * b.height(); });
    return areas;
}

std::optional<QRect> panelAreaAt(const QList<QRect>& areas, const std::optional<QPoint>& point) {
    if (areas.isEmpty()) return std::nullopt;
    if (point) {
        const QRect* nearest = nullptr;
        int nearestDistance = 0;
        for (const QRect& area : areas) {
            // This is the Chebyshev distance from the point to the rectangle, 0 inside it. A point
            // at y 40 below an area ending at y 31 is 9 px away.
            const int dx = std::max({area.left() - point->x(), 0, point->x() - area.right()});
            const int dy = std::max({area.top() - point->y(), 0, point->y() - area.bottom()});
            const int distance = std::max(dx, dy);
            // Strict < keeps the larger area when two are equally near.
            if (!nearest || distance < nearestDistance) {
                nearest = &area;
                nearestDistance = distance;
            }
        }
        // Beyond 8 px, or with no point given, the largest area is used.
        if (nearestDistance <= 8) return *nearest;
    }
    return areas.first();
}

QRect sampleArea(const QRect& area, const std::optional<QPoint>& point) {
    // A square area counts as horizontal.
    const bool horizontal = area.width() >= area.height();
    QRect sample = area;
    if (horizontal && point) {
        // The strip is 161 px long, reaching 80 px to each side of the point along the panel and
        // across its full thickness. On (0,0,1920,32) with a point at x 1900 it runs 1820..1980,
        // and clipping cuts that to 100 px.
        sample.setLeft(point->x() - kSampleReach);
        sample.setRight(point->x() + kSampleReach);
    } else if (point) {
        sample.setTop(point->y() - kSampleReach);
        sample.setBottom(point->y() + kSampleReach);
    }
    sample &= area;
    // A point beside the panel (a host's point may be off by its border) leaves all of it.
    if (sample.isEmpty()) sample = area;
    if (horizontal) sample.setWidth(std::min(sample.width(), kMaxSampleLength));
    else sample.setHeight(std::min(sample.height(), kMaxSampleLength));
    return sample;
}

std::optional<QColor> onX11Screen(const std::optional<QPoint>& point) {
    // Xwayland is excluded because its root window does not show the Wayland panels.
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb") || X11Session::isXwayland()) return std::nullopt;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return std::nullopt;
    // Only the first screen of the connection is looked at.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return std::nullopt;
    const QRect whole(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    const auto area = panelAreaAt(panelAreas(whole, workArea(c, screen->root), dockWindows(c, screen->root)), point);
    if (!area) return std::nullopt;
    // If rootPixels returns a null image, dominantColour finds no pixels and gives nullopt.
    return dominantColour(rootPixels(c, *screen, sampleArea(*area, point)));
}

Look fromSwayBarConfig(const QByteArray& json) {
    // Malformed JSON or a missing "colors" object gives an empty object, so both colours come out
    // nullopt; dark is never set here.
    const QJsonObject colours = QJsonDocument::fromJson(json).object().value(QStringLiteral("colors")).toObject();
    Look look;
    look.background = swayColour(colours.value(QStringLiteral("background")));
    look.text = swayColour(colours.value(QStringLiteral("statusline")));
    return look;
}

}  // namespace PanelColour
