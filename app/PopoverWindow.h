#pragma once
#include <QRect>
#include <QWidget>
#include <functional>

// The frameless pop-up that holds the whole interface. A click outside closes it, except
// a click on its anchor (the tray icon), which is handed to onAnchorClicked at its release
// so that the click toggles instead of closing and reopening.
class PopoverWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 340;
    static constexpr int kHeight = 400;

    explicit PopoverWindow(QWidget* content);
    QWidget* contentView() const { return content_; }
    bool isShown() const { return isVisible(); }
    // Opens at `anchor` (global coordinates), centred on it: below it in the upper half of
    // its screen, above it in the lower half, and kept inside the screen's available area.
    void showRelativeTo(const QRect& anchor);
    void close(QObject* sender = nullptr);
    QRect anchor() const { return anchor_; }
    // Where the popover goes for `anchor` inside `screen` (both global).
    static QRect placement(const QRect& anchor, const QRect& screen);

    std::function<void()> onAnchorClicked;

signals:
    void shown();
    void hidden();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* content_;
    QRect anchor_;
    Qt::MouseButton anchorPressed_ = Qt::NoButton;  // a click on the anchor, until its release
};
