#include "PopoverPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cstdlib>

namespace PopoverPlacement {
namespace {
bool isPoint(const QRect& r) { return r.width() <= 1 && r.height() <= 1; }

// The panel's thickness from the anchor's extent across it: a tray centres its icons, so the
// panel reaches as far beyond the anchor's far side as its near side is from the edge. Of a
// bare point that says little: the panel is then at least the usual thickness.
int thickness(const QRect& anchor, int nearOffset, int farOffset) {
    const int guess = nearOffset + farOffset;
    return isPoint(anchor) ? std::max(guess, kAssumedPanelThickness) : guess;
}
}  // namespace

QRect clickTarget(const QRect& anchor) {
    if (!isPoint(anchor)) return anchor;
    return anchor.adjusted(-kPointAnchorSlack, -kPointAnchorSlack, kPointAnchorSlack, kPointAnchorSlack);
}

QRect clickTarget(const QRect& anchor, const QRect& screen, const QRect& available) {
    const QRect around = clickTarget(anchor);
    if (!isPoint(anchor)) return around;
    // The host's point may lie anywhere on the icon or at the panel's edge; the icon fills the
    // panel's depth there.
    const Panel panel = panelAt(anchor, screen, available);
    switch (panel.edge) {
    case Edge::Top: return around.united(QRect(around.left(), screen.top(), around.width(), panel.free.top() - screen.top()));
    case Edge::Bottom:
        return around.united(QRect(around.left(), panel.free.bottom() + 1, around.width(), screen.bottom() - panel.free.bottom()));
    case Edge::Left: return around.united(QRect(screen.left(), around.top(), panel.free.left() - screen.left(), around.height()));
    case Edge::Right:
        return around.united(QRect(panel.free.right() + 1, around.top(), screen.right() - panel.free.right(), around.height()));
    case Edge::None: break;
    }
    return around;
}

Panel panelAt(const QRect& anchor, const QRect& screen, const QRect& available, bool inPanel) {
    Panel panel;
    panel.free = available.isEmpty() ? screen : available;
    if (!inPanel || screen.isEmpty()) return panel;
    const QPoint c = anchor.center();
    // Where the desktop says where its panels are, the anchor lies beyond the work area, or on
    // its edge where that edge is a panel's.
    if (panel.free != screen) {
        const QRect& f = panel.free;
        if (c.y() < f.top() + (f.top() > screen.top() ? kPanelEdgeSlack : 0)) panel.edge = Edge::Top;
        else if (c.y() > f.bottom() - (f.bottom() < screen.bottom() ? kPanelEdgeSlack : 0)) panel.edge = Edge::Bottom;
        else if (c.x() < f.left() + (f.left() > screen.left() ? kPanelEdgeSlack : 0)) panel.edge = Edge::Left;
        else if (c.x() > f.right() - (f.right() < screen.right() ? kPanelEdgeSlack : 0)) panel.edge = Edge::Right;
        if (panel.edge != Edge::None) return panel;
        // Inside it: a panel that reserves no room (hidden until the pointer comes). Guessed below.
    }
    const int top = c.y() - screen.top(), bottom = screen.bottom() - c.y();
    const int left = c.x() - screen.left(), right = screen.right() - c.x();
    if (std::min(top, bottom) <= kPanelReach) {
        if (top <= bottom) {
            panel.edge = Edge::Top;
            const int t = thickness(anchor, anchor.top() - screen.top(), anchor.bottom() - screen.top() + 1);
            panel.free.setTop(std::max(panel.free.top(), screen.top() + t));
        } else {
            panel.edge = Edge::Bottom;
            const int t = thickness(anchor, screen.bottom() - anchor.bottom(), screen.bottom() - anchor.top() + 1);
            panel.free.setBottom(std::min(panel.free.bottom(), screen.bottom() - t));
        }
    } else if (std::min(left, right) <= kPanelReach) {
        if (left <= right) {
            panel.edge = Edge::Left;
            const int t = thickness(anchor, anchor.left() - screen.left(), anchor.right() - screen.left() + 1);
            panel.free.setLeft(std::max(panel.free.left(), screen.left() + t));
        } else {
            panel.edge = Edge::Right;
            const int t = thickness(anchor, screen.right() - anchor.right(), screen.right() - anchor.left() + 1);
            panel.free.setRight(std::min(panel.free.right(), screen.right() - t));
        }
    }
    return panel;
}

QRect place(const QRect& given, QSize size, const QRect& screen, const QRect& available, bool inPanel) {
    // On the screen whatever it was given, so that no sum below can overflow.
    QRect anchor = given;
    if (!screen.isEmpty() && !screen.contains(anchor.center())) anchor.moveCenter(clampTo(anchor.center(), screen));
    const Panel panel = panelAt(anchor, screen, available, inPanel);
    const QRect& free = panel.free;
    QRect r(QPoint(0, 0), size);
    r.moveLeft(anchor.x() + anchor.width() / 2 - size.width() / 2);
    r.moveTop(anchor.y() + anchor.height() / 2 - size.height() / 2);
    // Against the panel: its free side lies beyond the anchor, or on it for a point on its edge.
    switch (panel.edge) {
    case Edge::Top: r.moveTop(free.top()); break;
    case Edge::Bottom: r.moveBottom(free.bottom()); break;
    case Edge::Left: r.moveLeft(free.left()); break;
    case Edge::Right: r.moveRight(free.right()); break;
    case Edge::None:
        // An anchor in the lower half of the screen opens upwards.
        if (!screen.isEmpty() && anchor.center().y() > screen.center().y()) r.moveBottom(anchor.y() - 1);
        else r.moveTop(anchor.y() + anchor.height());
        break;
    }
    if (free.isEmpty()) return r;
    if (r.bottom() > free.bottom()) r.moveBottom(free.bottom());
    if (r.top() < free.top()) r.moveTop(free.top());
    if (r.right() > free.right()) r.moveRight(free.right());
    if (r.left() < free.left()) r.moveLeft(free.left());
    return r;
}

bool inPanelStrip(const QPoint& point, const QRect& screen, const QRect& available) {
    if (!screen.contains(point)) return false;
    if (!available.isEmpty() && available != screen && !available.contains(point)) return true;
    const int nearest = std::min({point.y() - screen.top(), screen.bottom() - point.y(), point.x() - screen.left(),
                                  screen.right() - point.x()});
    return nearest <= kPanelReach;
}

QPoint clampTo(const QPoint& point, const QRect& area) {
    if (area.isEmpty()) return point;
    return {std::clamp(point.x(), area.left(), area.right()), std::clamp(point.y(), area.top(), area.bottom())};
}

std::optional<QPoint> clickPoint(const QPoint& host, std::optional<QPoint> pointer, bool pointerIsLive,
                                 const QRect& screens, const std::function<bool(const QPoint&)>& inPanel) {
    auto onScreen = [&](const QPoint& p) { return screens.isEmpty() || screens.contains(p); };
    auto result = [&](const QPoint& p) { return std::optional<QPoint>(clampTo(p, screens)); };
    if (host.isNull()) return pointer ? result(*pointer) : std::nullopt;
    if (pointer && pointerIsLive) {
        if (!onScreen(host)) return result(*pointer);
        // In 64 bits: a host may send any pair of 32-bit numbers.
        const qint64 apart = std::llabs(qint64(host.x()) - pointer->x()) + std::llabs(qint64(host.y()) - pointer->y());
        // Near the host's point, the pointer is the click's own place on the icon (Cinnamon
        // gives the corner of the icon's slot on the panel's edge).
        if (apart <= kPointerSlack || (inPanel && inPanel(*pointer))) return result(*pointer);
    }
    return result(host);
}

QRect allScreens() {
    QRect all;
    for (QScreen* screen : QGuiApplication::screens()) all |= screen->geometry();
    return all;
}

}  // namespace PopoverPlacement
