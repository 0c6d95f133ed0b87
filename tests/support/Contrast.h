#pragma once
// Contrast of opaque colours as the web's accessibility guidelines (WCAG 2.x) define it.
#include <QColor>
#include <algorithm>
#include <cmath>

// 0 for black to 1 for white.
inline double relativeLuminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// 1 for equal luminances to 21 for black on white.
inline double contrastOfLuminances(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

inline double contrastRatio(const QColor& a, const QColor& b) {
    return contrastOfLuminances(relativeLuminance(a), relativeLuminance(b));
}
