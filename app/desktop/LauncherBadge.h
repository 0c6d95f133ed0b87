#pragma once
#include <string>

// The count some docks and panels draw on the application's launcher.
class LauncherBadge {
public:
    virtual ~LauncherBadge() = default;
    // "" hides the badge; a number shows it.
    virtual void setBadgeLabel(const std::string& label) = 0;
};
