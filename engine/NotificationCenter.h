#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Desktop notifications shown to the user.
class NotificationCenter {
public:
    virtual ~NotificationCenter() = default;
    // Shown at once; identifier lets it be removed later.
    virtual void post(const std::string& identifier, const std::string& title, const std::string& body) = 0;
    virtual void remove(const std::vector<std::string>& identifiers) = 0;
    // Answers (granted, error text when there was one), on the main queue.
    virtual void requestAuthorization(std::function<void(bool granted, std::optional<std::string> error)> done) = 0;
};
