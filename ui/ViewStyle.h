#pragma once
#include <QColor>
#include <QFont>

class QWidget;

// Colours and fonts of the popover. Sizes are device-independent pixels, so fonts are sized
// in pixels, not in typographic points. Primary and secondary follow the widget's palette,
// so light and dark themes both work; the named colours take their dark variant on a dark
// palette and are the same as SystemColors' where both have them.
namespace ViewStyle {
bool isDark(const QWidget* widget);

QColor primary(const QWidget* widget);
QColor secondary(const QWidget* widget);
QColor accent(const QWidget* widget);
QColor controlBackground(const QWidget* widget);
QColor windowBackground(const QWidget* widget);

// The slider's "white": drawn on the popover's own background, not on a coloured fill, so it
// turns black on a light palette to stay visible there.
QColor materialForeground(const QWidget* widget);

QColor red(const QWidget* widget);
QColor pink(const QWidget* widget);
QColor green(const QWidget* widget);
QColor yellow(const QWidget* widget);
QColor gray(const QWidget* widget);

QColor withOpacity(QColor color, qreal opacity);

// The text size a label gets when none is asked for.
constexpr qreal kDefaultTextSize = 13;
constexpr qreal kTitle3TextSize = 15;

QFont font(qreal pixelSize, QFont::Weight weight = QFont::Normal);
}  // namespace ViewStyle
