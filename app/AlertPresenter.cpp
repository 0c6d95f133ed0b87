/*
 * Shows an alert as a QMessageBox and answers the position, in the alert's button list, of the
 * button that was clicked.
 */
#include "AlertPresenter.h"

#include <QMessageBox>
#include <QPushButton>

int MessageBoxAlertPresenter::runModal(const Alert& alert) {
    QMessageBox box;
    box.setWindowTitle(alert.title);
    box.setText(alert.title);
    box.setInformativeText(alert.message);
    QList<QAbstractButton*> buttons;
    for (int i = 0; i < alert.buttons.size(); ++i) {
        auto* button = box.addButton(alert.buttons[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        if (i == 0) box.setDefaultButton(button);
        buttons.append(button);
    }
    box.exec();
    // indexOf gives -1 when clickedButton() is null or is not one of the added buttons.
    return static_cast<int>(buttons.indexOf(box.clickedButton()));
}
