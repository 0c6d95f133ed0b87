#pragma once
#include <QColor>
#include <QPalette>

// The adaptive colours the popover draws with, for a light or a dark palette.
namespace SystemColors {
bool isDark(const QPalette& palette);
QColor primary(const QPalette& palette);
QColor secondary(const QPalette& palette);
QColor blue(const QPalette& palette);
QColor red(const QPalette& palette);
QColor green(const QPalette& palette);
QColor gray(const QPalette& palette);
QColor yellow(const QPalette& palette);
QColor white();
// The colour at a fraction of its own alpha.
QColor withOpacity(QColor color, qreal opacity);
}  // namespace SystemColors
