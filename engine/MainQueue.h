#pragma once
#include <functional>

#include "Registration.h"

// "Run this on the main thread, later". post() may be called from any thread.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    virtual void post(std::function<void()> task) = 0;
    virtual void postAfter(double seconds, std::function<void()> task) = 0;
    // A repeating timer on the main thread; it stops when the registration is dropped.
    [[nodiscard]] virtual Registration startRepeating(double intervalSeconds, std::function<void()> tick) = 0;
};
