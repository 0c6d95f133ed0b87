/*
 * Shows an alert inside the host's top-level window. A translucent dark backdrop fills the window,
 * and a centred panel holds a bold title, a message and a row of buttons. Callers add buttons and
 * then call open(), which sizes the panel and places it; a resize filter on the window keeps the
 * backdrop and panel in place afterwards. Any button click, or Escape, ends in finish(), which
 * emits finished() once and then closes the widget, which deletes itself on close.
 */
#include "InlineAlert.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "SystemColors.h"

InlineAlert::InlineAlert(QWidget* host, const QString& title, const QString& message)
    : QWidget(host->window()), panel_(new QWidget(this)), title_(new QLabel(title, panel_)),
      message_(new QLabel(message, panel_)), buttons_(new QWidget(panel_)) {
    // close() in finish() therefore destroys the alert, so no pointer to it should be used after
    // finished() has been handled.
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    QFont bold = title_->font();
    bold.setPixelSize(13);
    bold.setBold(true);
    title_->setFont(bold);
    title_->setWordWrap(true);
    title_->setAlignment(Qt::AlignCenter);
    QFont body = message_->font();
    body.setPixelSize(11);
    message_->setFont(body);
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignCenter);
    // Plain text keeps a title or message that looks like markup shown exactly as given.
    message_->setTextFormat(Qt::PlainText);
    title_->setTextFormat(Qt::PlainText);

    auto* buttonRow = new QHBoxLayout(buttons_);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(8);
    auto* panelLayout = new QVBoxLayout(panel_);
    panelLayout->setContentsMargins(16, 16, 16, 12);
    panelLayout->setSpacing(8);
    panelLayout->addWidget(title_);
    panelLayout->addWidget(message_);
    panelLayout->addSpacing(4);
    panelLayout->addWidget(buttons_);
    panel_->setAutoFillBackground(true);
    // The filter watches the window the alert covers, so a window resize re-fits the backdrop and
    // re-places the panel.
    parentWidget()->installEventFilter(this);
}

QPushButton* InlineAlert::addButton(const QString& text, Role role) {
    auto* button = new QPushButton(text, buttons_);
    buttons_->layout()->addWidget(button);
    // Only the last cancel button added is remembered; it becomes the default (Return) and is what
    // Escape clicks. Every other role gets red text.
    if (role == Role::cancel) {
        cancel_ = button;
        button->setDefault(true);
    } else {
        QPalette p = button->palette();
        p.setColor(QPalette::ButtonText, SystemColors::red(palette()));
        button->setPalette(p);
    }
    connect(button, &QPushButton::clicked, this, &InlineAlert::finish);
    return button;
}

void InlineAlert::open() {
    setGeometry(parentWidget()->rect());
    // The panel is the window width less 40, clamped to 160..260: a 300 wide window gives 260, a
    // 250 wide one gives 210, a 180 wide one gives 160.
    const int width = std::min(260, std::max(160, parentWidget()->width() - 40));
    panel_->setFixedWidth(width);
    panel_->adjustSize();
    // Centred across, and a third of the spare height down: in a 400 high window with a 150 high
    // panel, y is (400-150)/3 = 83.
    panel_->move((this->width() - panel_->width()) / 2, (height() - panel_->height()) / 3);
    raise();
    show();
    if (cancel_) cancel_->setFocus();
}

void InlineAlert::finish() {
    // A second click or an Escape can arrive before the deferred deletion, so the guard keeps
    // finished() to a single emission.
    if (finished_) return;
    finished_ = true;
    hide();
    emit finished();
    close();
}

void InlineAlert::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Black at alpha 90 of 255 dims the window beneath while letting it show through.
    painter.fillRect(rect(), QColor(0, 0, 0, 90));
}

void InlineAlert::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (cancel_) cancel_->click();
        else finish();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool InlineAlert::eventFilter(QObject* watched, QEvent* event) {
    // Only the window's resizes matter; the panel keeps the width open() gave it and is only
    // moved.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        panel_->move((width() - panel_->width()) / 2, (height() - panel_->height()) / 3);
    }
    return QWidget::eventFilter(watched, event);
}
