/*
 * Gives list rows a hover highlight and whole-row dimming through a graphics opacity effect.
 */
#include "HoverRow.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>

#include "SystemColors.h"

HoverRow::HoverRow(qreal hoverOpacity, QWidget* parent) : QWidget(parent), hoverOpacity_(hoverOpacity) {
    setAttribute(Qt::WA_Hover);
}

void HoverRow::setRowOpacity(qreal opacity) {
    if (opacity == opacity_) return;
    opacity_ = opacity;
    if (opacity >= 1.0) {
        // Full opacity drops the effect; setGraphicsEffect deletes the old one, so effect_ is
        // cleared to avoid a dangling pointer.
        setGraphicsEffect(nullptr);
        effect_ = nullptr;
        return;
    }
    if (!effect_) {
        effect_ = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(effect_);
    }
    effect_->setOpacity(opacity);
}

void HoverRow::paintEvent(QPaintEvent*) {
    if (!hovering_) return;
    QPainter painter(this);
    painter.fillRect(rect(), SystemColors::withOpacity(SystemColors::secondary(palette()), hoverOpacity_));
}

void HoverRow::enterEvent(QEnterEvent*) {
    // These guards keep onHoverChanged to one call per real change.
    if (hovering_) return;
    hovering_ = true;
    update();
    if (onHoverChanged) onHoverChanged(true);
}

void HoverRow::leaveEvent(QEvent*) {
    if (!hovering_) return;
    hovering_ = false;
    update();
    if (onHoverChanged) onHoverChanged(false);
}
