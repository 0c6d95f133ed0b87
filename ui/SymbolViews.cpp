/*
 * Draws symbols and device icon images for the rows. symbolSide turns a font pixel size into the
 * square a symbol occupies, and both SymbolView and HoverSymbolButton size and centre their
 * symbols from it. SymbolView draws a raster image in place of the symbol when one is set, and
 * HoverSymbolButton adds optional text and reports hover changes through its onHoverChanged
 * callback.
 */
#include "SymbolViews.h"

#include <QEnterEvent>
#include <QPainter>
#include <QUrl>
#include <cmath>

#include "common/SymbolImage.h"

// Only local file URLs are read; any other scheme gives a null image, as does a file that QImage
// cannot decode.
QImage loadIconImage(const std::optional<Url>& url) {
    if (!url) return {};
    const QUrl parsed(QString::fromStdString(url->value));
    const QString path = parsed.isLocalFile() ? parsed.toLocalFile() : QString();
    if (path.isEmpty()) return {};
    return QImage(path);
}

// Rounds 1.2 times the font size: 13 gives 15.6, so 16; 12 gives 14.4, so 14.
int symbolSide(int fontPixels) { return int(std::lround(fontPixels * 1.2)); }

SymbolView::SymbolView(QString symbol, int fontPixels, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), fontPixels_(fontPixels) {
    // Mouse events pass to whatever lies beneath. The colour starts as the palette's window text
    // as it stood at construction.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    color_ = palette().color(QPalette::WindowText);
}

void SymbolView::setSymbol(const QString& symbol) {
    if (symbol == symbol_) return;
    symbol_ = symbol;
    update();
}
void SymbolView::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}
void SymbolView::setFontPixels(int pixels) {
    fontPixels_ = pixels;
    // The size hint depends on the font size, so layouts are asked to query it again.
    updateGeometry();
    update();
}
void SymbolView::setImage(const QImage& image, QSize imageSize) {
    image_ = image;
    imageSize_ = imageSize;
    update();
}
void SymbolView::setOpacity(qreal opacity) {
    opacity_ = opacity;
    update();
}

QSize SymbolView::sizeHint() const {
    const int side = symbolSide(fontPixels_);
    return {side, side};
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(opacity_);
    if (!image_.isNull()) {
        // The image is fitted inside imageSize keeping its aspect ratio: a 64 x 32 image in a 16 x
        // 16 box becomes 16 x 8, centred. The symbol colour is not applied to it.
        QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(imageSize_), Qt::KeepAspectRatio);
        QRectF target(QPointF(0, 0), fitted);
        target.moveCenter(QRectF(rect()).center());
        painter.drawImage(target, image_);
        return;
    }
    const int side = symbolSide(fontPixels_);
    QRectF target(0, 0, side, side);
    target.moveCenter(QRectF(rect()).center());
    SymbolImage::draw(painter, symbol_, target, color_);
}

HoverSymbolButton::HoverSymbolButton(QString symbol, int fontPixels, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), fontPixels_(fontPixels) {
    setFocusPolicy(Qt::NoFocus);
    // WA_Hover makes Qt send hover events and repaint on enter and leave.
    setAttribute(Qt::WA_Hover);
    QFont f = font();
    f.setPixelSize(fontPixels);
    setFont(f);
    color_ = palette().color(QPalette::WindowText);
}

void HoverSymbolButton::setSymbol(const QString& symbol) {
    if (symbol == symbol_) return;
    symbol_ = symbol;
    update();
}
void HoverSymbolButton::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

QSize HoverSymbolButton::sizeHint() const {
    const int side = symbolSide(fontPixels_);
    int width = side;
    // Width is the symbol alone, or the symbol plus spacing plus text advance; a side of 16,
    // spacing 4 and text 40 wide gives 60.
    if (!text().isEmpty()) width += spacing_ + fontMetrics().horizontalAdvance(text());
    return {width, std::max(side, fontMetrics().height())};
}

void HoverSymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = symbolSide(fontPixels_);
    QColor color = color_;
    // Without text the symbol is centred horizontally; with text it sits at the left edge and the
    // text takes the rest of the width.
    const qreal x = text().isEmpty() ? (width() - side) / 2.0 : 0;
    SymbolImage::draw(painter, symbol_, QRectF(x, (height() - side) / 2.0, side, side), color);
    if (!text().isEmpty()) {
        painter.setPen(color);
        painter.setFont(font());
        painter.drawText(QRect(side + spacing_, 0, width() - side - spacing_, height()),
                         Qt::AlignVCenter | Qt::AlignLeft, text());
    }
}

void HoverSymbolButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // hovering_ drops repeated enters or leaves, so onHoverChanged fires once per real change.
    if (hovering_) return;
    hovering_ = true;
    if (onHoverChanged) onHoverChanged(true);
}

void HoverSymbolButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    if (!hovering_) return;
    hovering_ = false;
    if (onHoverChanged) onHoverChanged(false);
}
