#include "PopoverPlacement.h"

#include <algorithm>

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

Panel panelAt(const QRect& anchor, const QRect& screen, const QRect& available, bool inPanel) {
    Panel panel;
    panel.free = available.isEmpty() ? screen : available;
    if (!inPanel || screen.isEmpty()) return panel;
    const QPoint c = anchor.center();
    // Where the desktop says where its panels are, the anchor lies beyond the work area.
    if (panel.free != screen) {
        if (c.y() < panel.free.top()) panel.edge = Edge::Top;
        else if (c.y() > panel.free.bottom()) panel.edge = Edge::Bottom;
        else if (c.x() < panel.free.left()) panel.edge = Edge::Left;
        else if (c.x() > panel.free.right()) panel.edge = Edge::Right;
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

QRect place(const QRect& anchor, QSize size, const QRect& screen, const QRect& available, bool inPanel) {
    const Panel panel = panelAt(anchor, screen, available, inPanel);
    const QRect& free = panel.free;
    QRect r(QPoint(0, 0), size);
    r.moveLeft(anchor.x() + anchor.width() / 2 - size.width() / 2);
    r.moveTop(anchor.y() + anchor.height() / 2 - size.height() / 2);
    switch (panel.edge) {
    case Edge::Top: r.moveTop(std::max(anchor.bottom() + 1, free.top())); break;
    case Edge::Bottom: r.moveBottom(std::min(anchor.top() - 1, free.bottom())); break;
    case Edge::Left: r.moveLeft(std::max(anchor.right() + 1, free.left())); break;
    case Edge::Right: r.moveRight(std::min(anchor.left() - 1, free.right())); break;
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

std::optional<QPoint> clickPoint(const QPoint& host, std::optional<QPoint> pointer, bool pointerIsLive) {
    if (host.isNull()) return pointer;
    if (pointer && pointerIsLive && (host - *pointer).manhattanLength() > kPointerSlack) return pointer;
    return host;
}

}  // namespace PopoverPlacement
