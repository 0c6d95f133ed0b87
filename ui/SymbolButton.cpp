/*
 * Paints a named symbol centred in a fixed frame and dims it while the button is pressed or
 * disabled. The frame given at construction is both the fixed size and both size hints, and the
 * colour function is called on each paint.
 */
#include "SymbolButton.h"

#include <QPainter>

#include "common/SymbolImage.h"

SymbolButton::SymbolButton(QString symbol, qreal symbolSize, std::function<QColor(const QWidget*)> color, QSize frame,
                           QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), symbolSize_(symbolSize), color_(std::move(color)),
      frame_(frame) {
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(frame_);
    // The symbol name serves as the accessible name, and setSymbol keeps the two in step.
    setAccessibleName(symbol_);
}

void SymbolButton::setSymbol(const QString& symbol) {
    if (symbol == symbol_) return;
    symbol_ = symbol;
    setAccessibleName(symbol_);
    update();
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A plain button dims while pressed and when it cannot be used.
    if (!isEnabled()) painter.setOpacity(0.4);
    else if (isDown()) painter.setOpacity(0.6);
    const QRectF target(QPointF(0, 0), QSizeF(symbolSize_, symbolSize_));
    // Shifts the symbol square so its centre meets the widget's centre; a 14 square in a 24 frame
    // starts at 5, 5.
    SymbolImage::draw(painter, symbol_, target.translated(QRectF(rect()).center() - target.center()),
                      color_(this));
}
