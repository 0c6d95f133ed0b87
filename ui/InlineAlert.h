#pragma once
#include <QLabel>
#include <QPushButton>
#include <QWidget>

// An alert drawn inside the window that asks for it, over a dimmed backdrop. The popover is
// a popup window, which any separate dialog window would close; this one keeps it open.
class InlineAlert : public QWidget {
    Q_OBJECT
public:
    // Covers `host`'s window. Buttons are added in order; the alert closes after any of them.
    InlineAlert(QWidget* host, const QString& title, const QString& message);

    enum class Role { cancel, destructive };
    QPushButton* addButton(const QString& text, Role role);
    void open();

    QString title() const { return title_->text(); }
    QString message() const { return message_->text(); }

signals:
    void finished();

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void finish();

    QWidget* panel_;
    QLabel* title_;
    QLabel* message_;
    QWidget* buttons_;
    QPushButton* cancel_ = nullptr;
    bool finished_ = false;
};
