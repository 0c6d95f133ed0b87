#include "PopoverWindow.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

PopoverWindow::PopoverWindow(QWidget* content)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), content_(content) {
    setObjectName(QStringLiteral("popover"));
    setFixedSize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content_);
    setAutoFillBackground(true);
}

QRect PopoverWindow::placement(const QRect& anchor, const QRect& screen) {
    QRect r(0, 0, kWidth, kHeight);
    r.moveLeft(anchor.x() + anchor.width() / 2 - kWidth / 2);
    r.moveTop(anchor.y() + anchor.height());
    if (screen.isEmpty()) return r;
    // An item in the lower half of the screen sits in a bottom panel: open above it.
    if (anchor.center().y() > screen.center().y()) r.moveBottom(anchor.y() - 1);
    // Inside the available area, which leaves out the panels where the desktop says where they are.
    if (r.bottom() > screen.bottom()) r.moveBottom(screen.bottom());
    if (r.top() < screen.top()) r.moveTop(screen.top());
    if (r.right() > screen.right()) r.moveRight(screen.right());
    if (r.left() < screen.left()) r.moveLeft(screen.left());
    return r;
}

void PopoverWindow::showRelativeTo(const QRect& anchor) {
    anchor_ = anchor;
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    setGeometry(placement(anchor, area));
    show();
    raise();
    activateWindow();
}

void PopoverWindow::close(QObject*) { hide(); }

void PopoverWindow::mousePressEvent(QMouseEvent* event) {
    const QPoint global = event->globalPosition().toPoint();
    if (!rect().contains(event->position().toPoint()) && anchor_.contains(global) && onAnchorClicked) {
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
    emit shown();
}

void PopoverWindow::hideEvent(QHideEvent* event) {
    anchorPressed_ = Qt::NoButton;
    QWidget::hideEvent(event);
    emit hidden();
}
