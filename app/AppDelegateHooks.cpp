// Minimal settings menu, launch-at-login and update hooks, so the shell runs until their
// full versions replace this file.
#include "AlertPresenter.h"
#include "AppDelegate.h"
#include "LocalizationManager.h"
#include "LoginItemService.h"
#include "UserNotificationCenter.h"

// Clears a pending-update record first, so that updateStatusItemIcon badges the icon only for an
// update still pending. The updater is made last, and only when the services supply a factory;
// otherwise softwareUpdater stays null.
void AppDelegate::setupSoftwareUpdater() {
    clearPendingUpdateIfInstalled();
    updateStatusItemIcon();
    if (services().makeSoftwareUpdater) softwareUpdater = services().makeSoftwareUpdater(*this);
}

void AppDelegate::clearPendingUpdateIfInstalled() {}

void AppDelegate::showSettingsMenu() {}

bool AppDelegate::isLoginItemEnabled() const {
    return services().loginItems && services().loginItems->isEnabled();
}

void AppDelegate::showLoginItemsPrompt() {
    if (!services().alerts) return;
    const int answer = services().alerts->runModal(
        {LocalizationManager::localizedString(QStringLiteral("login_items_title")),
         LocalizationManager::localizedString(QStringLiteral("login_items_message")),
         {LocalizationManager::localizedString(QStringLiteral("alert_yes")),
          LocalizationManager::localizedString(QStringLiteral("alert_no"))}});
    // Only index 0, the first button ("alert_yes"), registers. A close without a button (-1) or
    // "alert_no" (1) leaves login items as they were.
    if (answer == 0 && services().loginItems) services().loginItems->registerItem();
}

void AppDelegate::didReceiveNotificationResponse(const NotificationResponse&) {}
