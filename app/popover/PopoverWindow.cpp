#include "PopoverWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "PopoverPlacement.h"
#include "X11Session.h"

namespace {
Qt::WindowFlags flagsFor(PopoverStyle style) {
    const Qt::WindowFlags common = Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
    if (style == PopoverStyle::FocusedWindow) return common | Qt::Tool | Qt::WindowStaysOnTopHint;
    return common | Qt::Popup;
}

// Clear and never focused (so that the compositor focuses the popover, not this), it hands
// its clicks to the popover.
class ClickCatcher : public QWidget {
public:
    explicit ClickCatcher(PopoverWindow* popover)
        : QWidget(nullptr,
                  Qt::ToolTip | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint | Qt::WindowDoesNotAcceptFocus),
          popover_(popover) {
        setObjectName(QStringLiteral("popoverCatcher"));
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        event->accept();
        popover_->pressOutside(event->globalPosition().toPoint(), event->button());
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        popover_->releaseOutside(event->button());
    }

private:
    PopoverWindow* popover_;
};
}  // namespace

PopoverStyle PopoverWindow::styleForDisplay() {
    if (!X11Session::isXwayland()) return PopoverStyle::Popup;
    if (X11Session::windowManagerName().startsWith(QLatin1String("wlroots"))) return PopoverStyle::PopupOverCatcher;
    return PopoverStyle::FocusedWindow;
}

PopoverWindow::PopoverWindow(QWidget* content, PopoverStyle style)
    : QWidget(nullptr, flagsFor(style)), content_(content), style_(style) {
    setObjectName(QStringLiteral("popover"));
    setFixedSize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content_);
    setAutoFillBackground(true);
    // Under Xwayland a click on a Wayland window, the desktop or a panel never reaches an X
    // window: this one is laid over them all while the popover is open.
    if (style_ != PopoverStyle::Popup) catcher_ = std::make_unique<ClickCatcher>(this);
    activationRetry_.setInterval(kActivationRetryMs);
    connect(&activationRetry_, &QTimer::timeout, this, [this] {
        if (!isVisible() || hadFocus_ || isActiveWindow() || ++activationTries_ > kActivationTries) {
            activationRetry_.stop();
            return;
        }
        X11Session::activate(winId());
    });
    grabRetry_.setInterval(kGrabRetryMs);
    connect(&grabRetry_, &QTimer::timeout, this, [this] {
        if (!isVisible() || ++grabTries_ > kGrabTries) {
            grabRetry_.stop();
        } else if (!X11Session::pointerButtonHeld()) {
            grabRetry_.stop();
            if (windowHandle()) windowHandle()->setMouseGrabEnabled(true);
        }
    });
}

PopoverWindow::~PopoverWindow() = default;

void PopoverWindow::showRelativeTo(const QRect& anchor, bool inPanel) {
    anchor_ = anchor;
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect frame = screen ? screen->geometry() : QRect();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    setGeometry(PopoverPlacement::place(anchor, size(), frame, area, inPanel));
    anchorTarget_ = inPanel ? PopoverPlacement::clickTarget(anchor, frame, area) : PopoverPlacement::clickTarget(anchor);
    if (!watchedWindow_) {
        winId();
        watchedWindow_ = windowHandle();
        if (watchedWindow_) watchedWindow_->installEventFilter(this);
    }
    if (catcher_) {
        catcher_->setGeometry(PopoverPlacement::allScreens());
        holeInCatcher();
        catcher_->winId();
        // Under a pop-up, which the compositor stacks in the order they come; over a window,
        // once that is on screen (see eventFilter).
        if (style_ == PopoverStyle::PopupOverCatcher) showCatcher();
    }
    if (style_ == PopoverStyle::FocusedWindow) {
        hadFocus_ = false;
        activationAsked_ = false;
        X11Session::keepOffTaskbar(winId());
    }
    show();
    raise();
    activateWindow();
}

void PopoverWindow::close(QObject*) { hide(); }

void PopoverWindow::holeInCatcher() {
    // It lies above every managed window, the popover too: clicks go through where that is.
    if (!catcher_ || style_ != PopoverStyle::FocusedWindow) return;
    const QRect all = catcher_->geometry();
    catcher_->setMask(QRegion(QRect(QPoint(0, 0), all.size())) - QRegion(geometry().translated(-all.topLeft())));
}

void PopoverWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The window manager may have put it elsewhere.
    holeInCatcher();
}

void PopoverWindow::showCatcher() {
    // An X server without a see-through visual would paint it black over the screen.
    const bool seeThrough = QGuiApplication::platformName() != QLatin1String("xcb") ||
                            (catcher_->windowHandle() && catcher_->windowHandle()->format().hasAlpha());
    if (seeThrough) catcher_->show();
}

bool PopoverWindow::eventFilter(QObject* watched, QEvent* event) {
    // The window manager focuses a window it has mapped: ask once it shows on screen.
    if (watched == watchedWindow_ && event->type() == QEvent::Expose && style_ == PopoverStyle::FocusedWindow &&
        !activationAsked_ && isVisible() && watchedWindow_->isExposed()) {
        activationAsked_ = true;
        if (catcher_) showCatcher();
        X11Session::activate(winId());
        activationTries_ = 0;
        activationRetry_.start();
    }
    return QWidget::eventFilter(watched, event);
}

void PopoverWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || style_ != PopoverStyle::FocusedWindow || !isVisible()) return;
    if (isActiveWindow()) hadFocus_ = true;
    // Settled a turn later: the focus may be on its way to a window of our own.
    else if (hadFocus_) QTimer::singleShot(0, this, &PopoverWindow::closeIfFocusLeft);
}

void PopoverWindow::closeIfFocusLeft() {
    if (!isVisible() || !hadFocus_ || isActiveWindow() || QApplication::activePopupWidget()) return;
    hide();
    emit closedByFocusLoss();
}

void PopoverWindow::keyPressEvent(QKeyEvent* event) {
    // A pop-up closes itself on Escape; a window does not.
    if (style_ == PopoverStyle::FocusedWindow && event->matches(QKeySequence::Cancel)) {
        event->accept();
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PopoverWindow::pressOutside(const QPoint& global, Qt::MouseButton button) {
    if (!isVisible()) return;
    if (anchorTarget_.contains(global) && onAnchorClicked) {
        anchorPressed_ = button;
        return;
    }
    hide();
}

void PopoverWindow::releaseOutside(Qt::MouseButton button) {
    if (anchorPressed_ == Qt::NoButton || button != anchorPressed_) return;
    anchorPressed_ = Qt::NoButton;
    if (onAnchorClicked) onAnchorClicked();
}

void PopoverWindow::mousePressEvent(QMouseEvent* event) {
    const QPoint global = event->globalPosition().toPoint();
    if (!rect().contains(event->position().toPoint()) && anchorTarget_.contains(global) && onAnchorClicked) {
        // The press would otherwise close us and be replayed to the tray icon, which
        // would open us again. The click counts at its release, while we still hold the
        // pointer: a panel that activates its item on a release alone never sees it.
        setAttribute(Qt::WA_NoMouseReplay);
        event->accept();
        anchorPressed_ = event->button();
        return;
    }
    QWidget::mousePressEvent(event);
}

void PopoverWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (anchorPressed_ != Qt::NoButton && event->button() == anchorPressed_) {
        anchorPressed_ = Qt::NoButton;
        event->accept();
        if (onAnchorClicked) onAnchorClicked();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void PopoverWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Opened on a press (Cinnamon's panel does so), the panel still holds the pointer: the
    // pop-up's grab, which the toolkit takes as given, is taken again once the button is up.
    if (style_ != PopoverStyle::FocusedWindow && X11Session::pointerButtonHeld()) {
        grabTries_ = 0;
        grabRetry_.start();
    }
    emit shown();
}

void PopoverWindow::hideEvent(QHideEvent* event) {
    anchorPressed_ = Qt::NoButton;
    activationRetry_.stop();
    grabRetry_.stop();
    if (catcher_) catcher_->hide();
    QWidget::hideEvent(event);
    emit hidden();
}
