#pragma once
// popover/: the popover window and where it opens. It is kept apart from the views (ui/)
// because what makes it behave as a pop-up (taking the keyboard, closing at a click outside,
// its place beside the icon) depends on the display and the window manager, not on what it
// shows.

#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

// How the popover gets the keyboard and learns of a click outside it, by display.
enum class PopoverStyle {
    // A pop-up that holds the pointer and the keyboard while it is open (X11 without Wayland):
    // any click outside reaches it and closes it.
    Popup,
    // The same over a clear window that covers the screen, so that a click on a Wayland window,
    // the desktop or the panel lands on one of ours (Xwayland under wlroots compositors such
    // as sway, which focus a pop-up when it is mapped but place only unmanaged windows where
    // they ask).
    PopupOverCatcher,
    // A window the window manager places and focuses (Xwayland under GNOME and the rest, where an
    // unmanaged window never gets the keyboard), under a clear window that covers the screen,
    // its panels included, but for a hole where the popover is: a click on it closes the popover
    // (or, on the anchor, toggles it), and so does losing the focus.
    FocusedWindow,
};

// The frameless window that holds the whole interface. It closes by itself on a click outside,
// on Escape and, as a focused window, when it loses the focus. A click on its anchor (the tray
// icon) while it holds the pointer is handed to onAnchorClicked at its release, so that the
// click toggles instead of closing and reopening.
class PopoverWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 340;
    static constexpr int kHeight = 400;
    static constexpr int kActivationRetryMs = 200;
    static constexpr int kActivationTries = 5;
    static constexpr int kGrabRetryMs = 50;
    static constexpr int kGrabTries = 60;

    // The style that works on the running display.
    static PopoverStyle styleForDisplay();

    explicit PopoverWindow(QWidget* content, PopoverStyle style = styleForDisplay());
    ~PopoverWindow() override;
    QWidget* contentView() const { return content_; }
    PopoverStyle style() const { return style_; }
    bool isShown() const { return isVisible(); }
    // Opens at `anchor` (global coordinates) beside the panel that holds it; `inPanel` false
    // opens just below or above the anchor itself.
    void showRelativeTo(const QRect& anchor, bool inPanel = true);
    void close(QObject* sender = nullptr);
    QRect anchor() const { return anchor_; }
    // Where a click counts as one on the anchor: the icon around the host's point, across its panel.
    QRect anchorTarget() const { return anchorTarget_; }
    // The clear window that catches clicks outside (Xwayland styles), while it is shown.
    QWidget* catcher() const { return catcher_.get(); }
    // A press and a release outside the popover, at a global point: what the catcher saw.
    void pressOutside(const QPoint& global, Qt::MouseButton button);
    void releaseOutside(Qt::MouseButton button);

    std::function<void()> onAnchorClicked;

signals:
    void shown();
    void hidden();
    // It closed because the focus went elsewhere: a click outside, possibly on its own anchor.
    void closedByFocusLoss();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void closeIfFocusLeft();
    void showCatcher();
    void holeInCatcher();

    QWidget* content_;
    const PopoverStyle style_;
    QRect anchor_;
    QRect anchorTarget_;
    Qt::MouseButton anchorPressed_ = Qt::NoButton;  // a click on the anchor, until its release
    std::unique_ptr<QWidget> catcher_;
    QPointer<QWindow> watchedWindow_;
    bool activationAsked_ = false;  // asked the window manager for the focus since shown
    // The window manager may turn the first request down while a menu of the compositor's is
    // still letting go of the pointer: asked again a few times, until the focus comes.
    QTimer activationRetry_;
    int activationTries_ = 0;
    bool hadFocus_ = false;         // has had the focus since shown
    // Watches a button held at opening until it comes up.
    QTimer grabRetry_;
    int grabTries_ = 0;
};
