/*
 * Renders monochrome SVG symbols from the ":/icons" resources as tinted images. render rasterises
 * the SVG and then floods it with the tint in SourceIn mode. draw chooses the pixel size from the
 * device ratio and the painter's transform before calling render. icon bundles several square
 * renders into one QIcon.
 */
#include "SymbolImage.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace {
QString pathFor(const QString& name) { return QStringLiteral(":/icons/%1.svg").arg(name); }
}  // namespace

namespace SymbolImage {

bool exists(const QString& name) { return QFile::exists(pathFor(name)); }

QImage render(const QString& name, QSize size, const QColor& tint, qreal devicePixelRatio) {
    QSvgRenderer renderer(pathFor(name));
    if (!renderer.isValid() || size.isEmpty()) return {};
    // The backing size is scaled by the ratio, so 16×16 at 2.0 gives 32×32 pixels. The ratio set
    // afterwards makes the image paint at 16×16 logical.
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())));
        // Recolour the symbol's own pixels only, keeping their coverage; the tint's own alpha
        // applies too, so a translucent colour draws a translucent symbol.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), tint);
    }
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

bool draw(QPainter& painter, const QString& name, const QRectF& target, const QColor& tint) {
    // No device, or a ratio below 1, counts as 1.
    const qreal ratio = std::max<qreal>(1.0, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
    const QTransform& t = painter.worldTransform();
    // Uses the larger absolute axis scale, never below 1, times the ratio. For example, a 20×20
    // target under 2× zoom at ratio 1.5 renders 60×60 pixels.
    const qreal scale = std::max<qreal>(1.0, std::max(std::abs(t.m11()), std::abs(t.m22()))) * ratio;
    const QSize pixels(qMax(1, qRound(target.width() * scale)), qMax(1, qRound(target.height() * scale)));
    // The scale is already in the pixel count, so render uses ratio 1 and drawImage shrinks the
    // result to the target.
    const QImage image = render(name, pixels, tint);
    if (image.isNull()) return false;
    painter.drawImage(target, image);
    return true;
}

QIcon icon(const QString& name, const QColor& tint) {
    if (!exists(name)) return {};
    QIcon result;
    // Eight square sizes, each rendered at ratio 1.
    for (int side : {16, 18, 22, 24, 32, 36, 48, 64}) result.addPixmap(QPixmap::fromImage(render(name, {side, side}, tint)));
    return result;
}

}  // namespace SymbolImage
