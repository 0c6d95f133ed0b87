/*
 * Declares a name-keyed observer hub. post runs the observers registered under a name, and observe
 * returns a Registration that must be kept for the observer to stay. defaultCenter is one
 * process-wide instance.
 */
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Registration.h"

// Named in-process notifications ("DevicesCleaned", "createMultiDevice"), without an object.
// Main thread only.
class InProcessNotificationCenter {
public:
    InProcessNotificationCenter();
    ~InProcessNotificationCenter();
    InProcessNotificationCenter(const InProcessNotificationCenter&) = delete;
    InProcessNotificationCenter& operator=(const InProcessNotificationCenter&) = delete;

    void post(const std::string& name);
    [[nodiscard]] Registration observe(const std::string& name, std::function<void()> observer);

    static InProcessNotificationCenter& defaultCenter();

private:
    struct State;
    // Shared so that Registration closures can reach it through a weak pointer.
    std::shared_ptr<State> state_;
};
