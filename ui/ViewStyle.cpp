/*
 * Resolves the popover's colours from a widget's palette, or from the application palette when the
 * widget is null, and builds pixel-sized fonts from the application font. Light or dark is decided
 * by SystemColors from that same palette. Pink alone uses two fixed RGB values chosen by darkness;
 * the other named colours defer to SystemColors.
 */
#include "ViewStyle.h"

#include "SystemColors.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace ViewStyle {
namespace {
QPalette paletteOf(const QWidget* widget) { return widget ? widget->palette() : QApplication::palette(); }
QColor pick(const QWidget* widget, QRgb light, QRgb dark) { return QColor::fromRgb(isDark(widget) ? dark : light); }
}  // namespace

bool isDark(const QWidget* widget) { return SystemColors::isDark(paletteOf(widget)); }

QColor primary(const QWidget* widget) { return paletteOf(widget).color(QPalette::WindowText); }
// Secondary is primary at 55% opacity, so it follows the palette's text colour instead of being a
// fixed grey.
QColor secondary(const QWidget* widget) { return withOpacity(primary(widget), 0.55); }
QColor accent(const QWidget* widget) { return paletteOf(widget).color(QPalette::Highlight); }
QColor controlBackground(const QWidget* widget) { return paletteOf(widget).color(QPalette::Base); }
QColor windowBackground(const QWidget* widget) { return paletteOf(widget).color(QPalette::Window); }

QColor materialForeground(const QWidget* widget) { return isDark(widget) ? QColor(Qt::white) : QColor(Qt::black); }

QColor red(const QWidget* widget) { return SystemColors::red(paletteOf(widget)); }
QColor pink(const QWidget* widget) { return pick(widget, 0xFF2D55, 0xFF375F); }
QColor green(const QWidget* widget) { return SystemColors::green(paletteOf(widget)); }
QColor yellow(const QWidget* widget) { return SystemColors::yellow(paletteOf(widget)); }
QColor gray(const QWidget* widget) { return SystemColors::gray(paletteOf(widget)); }

QColor withOpacity(QColor color, qreal opacity) { return SystemColors::withOpacity(color, opacity); }

QFont font(qreal pixelSize, QFont::Weight weight) {
    QFont f = QApplication::font();
    // Rounding and then a floor of 1 keeps small sizes from becoming a zero pixel size: 13.4 gives
    // 13, 0.3 gives 1.
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    f.setWeight(weight);
    return f;
}
}  // namespace ViewStyle
