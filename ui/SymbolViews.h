#pragma once
#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "engine/hal/AudioHardware.h"

// The device's own icon file, read afresh; a null image when there is none or it is not an image.
QImage loadIconImage(const std::optional<Url>& url);

// The side of the square a symbol takes when drawn at a font size (pixels).
int symbolSide(int fontPixels);
// The symbols' size when no font is given.
constexpr int kDefaultSymbolFont = 13;

// A symbol, or an image when one is set, centred in the widget.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    explicit SymbolView(QString symbol = {}, int fontPixels = kDefaultSymbolFont, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol);
    void setColor(const QColor& color);
    void setFontPixels(int pixels);
    // A non-null image is drawn instead of the symbol, scaled to fit imageSize, untinted.
    void setImage(const QImage& image, QSize imageSize);
    void setOpacity(qreal opacity);

    const QString& symbol() const { return symbol_; }
    const QColor& color() const { return color_; }
    bool showsImage() const { return !image_.isNull(); }
    qreal opacity() const { return opacity_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString symbol_;
    QColor color_;
    int fontPixels_;
    QImage image_;
    QSize imageSize_;
    qreal opacity_ = 1.0;
};

// A borderless button: a symbol, optionally followed by a text, in one colour that its owner
// chooses, reporting the pointer entering and leaving it.
class HoverSymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit HoverSymbolButton(QString symbol, int fontPixels, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol);
    void setColor(const QColor& color);
    void setLabelSpacing(int spacing) { spacing_ = spacing; updateGeometry(); }

    const QString& symbol() const { return symbol_; }
    const QColor& color() const { return color_; }
    bool isHovering() const { return hovering_; }

    std::function<void(bool)> onHoverChanged;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QString symbol_;
    QColor color_;
    int fontPixels_;
    int spacing_ = 4;
    bool hovering_ = false;
};
