/*
 * Hooks the app into the software updater and remembers an offered update across launches.
 * setupSoftwareUpdater first drops a remembered version that the running build has reached, then
 * builds the updater through an optional factory and starts it. The updater's callbacks store the
 * offered version and raise the app to a regular one. If the offer was not asked for, they also
 * set a launcher badge and post a notification. A later click on that notification's default
 * action runs a fresh check.
 */
#include "AppDelegate.h"
#include "InfoDictionary.h"
#include "app/desktop/LauncherBadge.h"
#include "app/desktop/SystemLog.h"
#include "app/desktop/UserNotificationCenter.h"
#include "app/updates/VersionComparison.h"
#include "engine/UserDefaults.h"

namespace {
const char* const kUpdateNotificationIdentifier = "UpdateCheck";
}

std::shared_ptr<SoftwareUpdater> AppDelegate::makeStandardSoftwareUpdater(AppDelegate& delegate) {
    const Services& s = delegate.services();
    // A missing feed or version key becomes an empty string, so the updater is still built, just
    // with an empty URL or version.
    const QUrl feed(QString::fromStdString(s.info->string(InfoDictionary::feedURLKey).value_or("")), QUrl::StrictMode);
    const QString version = QString::fromStdString(s.info->string(InfoDictionary::shortVersionKey).value_or(""));
    return std::make_shared<SoftwareUpdater>(feed, version, *s.defaults, *s.mainQueue, *s.clock, &delegate);
}

void AppDelegate::setupSoftwareUpdater() {
    // Runs before the icon refresh so the icon reflects a pending version that was just cleared.
    clearPendingUpdateIfInstalled();
    updateStatusItemIcon();
    if (!services_.makeSoftwareUpdater) return;
    softwareUpdater = services_.makeSoftwareUpdater(*this);
    if (!softwareUpdater) return;
    // A start failure is only logged; the updater stays assigned.
    if (const auto error = softwareUpdater->start())
        writeSystemLog("Failed to start software updater with error: " + error->toStdString());
}

void AppDelegate::clearPendingUpdateIfInstalled() {
    UserDefaults& defaults = *services_.defaults;
    const auto pending = defaults.stringForKey(pendingUpdateVersionKey);
    if (!pending) return;
    const auto current = services_.info->string(InfoDictionary::shortVersionKey);
    if (!current) return;
    // The stored version is kept while the running version compares below it. For example, running
    // 2.0 with 2.1 pending keeps it, while running 2.1 removes it.
    if (compareVersionsNumerically(*current, *pending) < 0) return;
    defaults.remove(pendingUpdateVersionKey);
}

void AppDelegate::updateCheckWillBeScheduled(SoftwareUpdater&, double) {}

bool AppDelegate::remindsOfScheduledUpdates() { return true; }

void AppDelegate::updateWillBeShown(bool, const AppcastItem& update, const UpdateState& state) {
    // The app becomes a regular app while the update is shown; updateInteractionWillFinish sets it
    // back to Accessory.
    setActivationPolicy(ActivationPolicy::Regular);
    const std::string version = update.displayVersion.toStdString();
    services_.defaults->setString(pendingUpdateVersionKey, version);
    updateStatusItemIcon();
    // An update the user asked for gets no badge or notification, though its version is still
    // remembered.
    if (state.userInitiated) return;
    if (services_.launcherBadge) services_.launcherBadge->setBadgeLabel("1");
    services_.notifications->post(kUpdateNotificationIdentifier, "A new update is available",
                                  "Version " + version + " is now available");
}

void AppDelegate::updateGotUserAttention(const AppcastItem&) {
    // Clears the badge and notification that updateWillBeShown set, whether or not a badge was
    // ever set.
    if (services_.launcherBadge) services_.launcherBadge->setBadgeLabel("");
    services_.notifications->remove({kUpdateNotificationIdentifier});
}

void AppDelegate::updateInteractionWillFinish() { setActivationPolicy(ActivationPolicy::Accessory); }

void AppDelegate::didReceiveNotificationResponse(const NotificationResponse& response) {
    // Only the default action on the update notification triggers a check, and only once an
    // updater exists.
    if (response.identifier == kUpdateNotificationIdentifier &&
        response.actionIdentifier == UserNotificationCenter::defaultActionIdentifier && softwareUpdater)
        softwareUpdater->checkForUpdates();
}
