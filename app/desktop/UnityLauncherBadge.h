#pragma once
#include <QDBusConnection>

#include "LauncherBadge.h"

// The launcher badge as docks and panels hear it: com.canonical.Unity.LauncherEntry.Update
// for application://pebblequart.desktop with "count" and "count-visible".
class UnityLauncherBadge : public LauncherBadge {
public:
    explicit UnityLauncherBadge(QDBusConnection bus = QDBusConnection::sessionBus());
    void setBadgeLabel(const std::string& label) override;

    static constexpr const char* path = "/com/pebblequart/Pebblequart";
    static constexpr const char* interface = "com.canonical.Unity.LauncherEntry";
    static constexpr const char* appUri = "application://pebblequart.desktop";

private:
    QDBusConnection bus_;
};
