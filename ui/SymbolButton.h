#pragma once
#include <QAbstractButton>
#include <QColor>
#include <functional>

// A borderless button that shows one of our symbols, centred in its frame; the whole frame
// takes clicks. It never takes keyboard focus.
class SymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    // The colour is asked for at every paint, so palette changes show at once.
    SymbolButton(QString symbol, qreal symbolSize, std::function<QColor(const QWidget*)> color, QSize frame,
                 QWidget* parent = nullptr);

    QString symbol() const { return symbol_; }
    void setSymbol(const QString& symbol);
    qreal symbolSize() const { return symbolSize_; }
    QColor symbolColor() const { return color_(this); }

    QSize sizeHint() const override { return frame_; }
    QSize minimumSizeHint() const override { return frame_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    qreal symbolSize_;
    std::function<QColor(const QWidget*)> color_;
    QSize frame_;
};
