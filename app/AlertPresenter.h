#pragma once
#include <QString>
#include <QStringList>

// A modal question with buttons. Answers the index of the chosen button, -1 when the
// alert was closed without one.
class AlertPresenter {
public:
    struct Alert {
        QString title;
        QString message;
        QStringList buttons;  // the first is the default
    };
    virtual ~AlertPresenter() = default;
    virtual int runModal(const Alert& alert) = 0;
};

// QMessageBox on the primary screen.
class MessageBoxAlertPresenter : public AlertPresenter {
public:
    int runModal(const Alert& alert) override;
};
