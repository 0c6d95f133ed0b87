#pragma once
#include <QWidget>

#include "Appcast.h"

class QLabel;
class QPushButton;
class QTextBrowser;

// The updater's own window. It shows one thing at a time: a check in progress, a found
// release with its notes, or a one-line outcome (up to date, the check failed).
class UpdateWindow : public QWidget {
    Q_OBJECT
public:
    enum class Mode { checking, update, message };
    enum class Choice { download, skip, remindLater };

    explicit UpdateWindow(QString appName, QWidget* parent = nullptr);

    void showChecking();
    void showUpdate(const AppcastItem& item, const QString& currentVersion);
    void showMessage(const QString& headline, const QString& detail);

    Mode mode() const { return mode_; }
    QString headline() const;
    QString detail() const;
    QString notesHtml() const;

signals:
    // The user chose what to do with the shown release.
    void updateChoice(UpdateWindow::Choice choice);
    // The user cancelled a check in progress.
    void checkCancelled();
    // The user dismissed a message.
    void messageDismissed();
    // The user turned to the window (clicked or typed in it).
    void attended();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setMode(Mode mode);

    QString appName_;
    Mode mode_ = Mode::message;
    bool closingFromButton_ = false;
    QLabel* headline_;
    QLabel* detail_;
    QTextBrowser* notes_;
    QPushButton* downloadButton_;
    QPushButton* skipButton_;
    QPushButton* remindButton_;
    QPushButton* cancelButton_;
    QPushButton* okButton_;
};
