#pragma once
#include <QWidget>
#include <functional>

// A small pop-up attached to a button: it opens below the button (above when there is no
// room), and a click outside closes it, which is reported through onDismiss.
class PopoverPanel : public QWidget {
    Q_OBJECT
public:
    // With drawsBackground false the content draws its own card; `margin` leaves room
    // around it (for the card's shadow).
    PopoverPanel(QWidget* content, bool drawsBackground, int margin, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    void showAttachedTo(QWidget* anchor);
    std::function<void()> onDismiss;


protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* content_;
    bool drawsBackground_;
    int margin_;
};
