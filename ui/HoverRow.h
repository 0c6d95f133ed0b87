#pragma once
#include <QWidget>
#include <functional>

class QGraphicsOpacityEffect;

// A list row that follows the pointer: it fills its whole width with the secondary colour at
// `hoverOpacity` while the pointer is over it, and can be dimmed as a whole.
class HoverRow : public QWidget {
    Q_OBJECT
public:
    explicit HoverRow(qreal hoverOpacity, QWidget* parent = nullptr);

    bool isHovering() const { return hovering_; }
    // Opacity of the whole row, children included.
    void setRowOpacity(qreal opacity);
    qreal rowOpacity() const { return opacity_; }

    std::function<void(bool)> onHoverChanged;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    qreal hoverOpacity_;
    bool hovering_ = false;
    qreal opacity_ = 1.0;
    QGraphicsOpacityEffect* effect_ = nullptr;
};
