#pragma once
#include <functional>
#include <string>

#include "engine/NotificationCenter.h"

// A user's answer to a delivered notification.
struct NotificationResponse {
    std::string identifier;        // the identifier the notification was posted with
    std::string actionIdentifier;  // defaultActionIdentifier for a click on the notification itself
};

// Desktop notifications plus the delegate that hears the user's answers.
class UserNotificationCenter : public NotificationCenter {
public:
    static constexpr const char* defaultActionIdentifier = "default";
    using ResponseHandler = std::function<void(const NotificationResponse&)>;
    // Responses arrive on the main thread; an empty handler drops them.
    virtual void setDelegate(ResponseHandler handler) = 0;
};
