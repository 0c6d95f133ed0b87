/*
 * Picks fixed RGBA values by one test, whether the palette's window colour is dark, so that each
 * colour follows the light and dark appearance.
 */
#include "SystemColors.h"

namespace SystemColors {

// Lightness runs from 0 to 255; a window at 127 is dark and one at 128 is light.
bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

QColor primary(const QPalette& palette) {
    return isDark(palette) ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
}
QColor secondary(const QPalette& palette) {
    return isDark(palette) ? QColor(255, 255, 255, 140) : QColor(0, 0, 0, 128);
}
QColor blue(const QPalette& palette) { return isDark(palette) ? QColor(10, 132, 255) : QColor(0, 122, 255); }
QColor red(const QPalette& palette) { return isDark(palette) ? QColor(255, 69, 58) : QColor(255, 59, 48); }
QColor green(const QPalette& palette) { return isDark(palette) ? QColor(48, 209, 88) : QColor(52, 199, 89); }
QColor gray(const QPalette&) { return QColor(142, 142, 147); }
QColor yellow(const QPalette& palette) { return isDark(palette) ? QColor(255, 214, 10) : QColor(255, 204, 0); }
QColor white() { return QColor(255, 255, 255); }

QColor withOpacity(QColor color, qreal opacity) {
    // Scales the colour's existing alpha: an alpha of 0.5 at opacity 0.3 becomes 0.15.
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

}  // namespace SystemColors
