#pragma once
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSize>
#include <QString>

class QPainter;
class QRectF;

// Our monochrome symbols (resources/icons/<name>.svg), drawn at a size in one colour.
namespace SymbolImage {
bool exists(const QString& name);
// A transparent image with the symbol's opaque parts in `tint`; null when there is no such symbol.
QImage render(const QString& name, QSize size, const QColor& tint, qreal devicePixelRatio = 1.0);
// Draws the tinted symbol into `target`; false when there is no such symbol.
bool draw(QPainter& painter, const QString& name, const QRectF& target, const QColor& tint);
// An icon with pixmaps at the usual sizes; null when there is no such symbol.
QIcon icon(const QString& name, const QColor& tint);
}  // namespace SymbolImage
