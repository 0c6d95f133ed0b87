/*
 * Shows a widget as a frameless, translucent Qt popup placed against an anchor widget, optionally
 * painting a rounded card behind it. The content is reparented into a fixed-size layout with the
 * given margin, so the panel's size follows the content's size hint. Qt closes popups on outside
 * clicks, and every hide, whatever its cause, calls onDismiss.
 */
#include "PopoverPanel.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "ViewStyle.h"

PopoverPanel::PopoverPanel(QWidget* content, bool drawsBackground, int margin, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), content_(content),
      drawsBackground_(drawsBackground), margin_(margin) {
    setAttribute(Qt::WA_TranslucentBackground);
    // A click outside only closes the panel; on the button that opened it, it must not
    // reach the button and open it again.
    setAttribute(Qt::WA_NoMouseReplay);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    // With a fixed-size constraint the panel is exactly the content's size hint plus the margins
    // on each side.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    content_->setParent(this);
    layout->addWidget(content_);
}

void PopoverPanel::showAttachedTo(QWidget* anchor) {
    adjustSize();
    const QRect a(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    // Centred across the anchor, starting one pixel below its bottom edge.
    QPoint pos(a.center().x() - width() / 2, a.bottom() + 1);
    if (QScreen* screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        // Flips above only when the panel overflows the bottom and fits above; otherwise it stays
        // below even if clipped.
        if (pos.y() + height() > area.bottom() && a.top() - height() >= area.top()) pos.setY(a.top() - height());
        // qMax keeps the bounds ordered when the panel is wider than the screen area, pinning it
        // to the left edge.
        pos.setX(qBound(area.left(), pos.x(), qMax(area.left(), area.right() - width())));
    }
    move(pos);
    show();
}

void PopoverPanel::paintEvent(QPaintEvent*) {
    if (!drawsBackground_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The card is inset by half the margin, leaving the other half around it.
    const qreal inset = margin_ / 2.0;
    const QRectF card = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    painter.setPen(QPen(ViewStyle::withOpacity(ViewStyle::primary(this), 0.15), 1));
    painter.setBrush(ViewStyle::windowBackground(this));
    painter.drawRoundedRect(card, 10, 10);
}

void PopoverPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (onDismiss) onDismiss();
}
