// Minimal settings menu, launch-at-login and update hooks, so the shell runs until their
// full versions replace this file.
#include "AlertPresenter.h"
#include "AppDelegate.h"
#include "LoginItemService.h"
#include "UserNotificationCenter.h"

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
        {QStringLiteral("login_items_title"), QStringLiteral("login_items_message"),
         {QStringLiteral("alert_yes"), QStringLiteral("alert_no")}});
    if (answer == 0 && services().loginItems) services().loginItems->registerItem();
}

void AppDelegate::didReceiveNotificationResponse(const NotificationResponse&) {}
