#pragma once
#include <functional>
#include <utility>

// Owns one registration (a listener, an observer, a timer). Dropping it unregisters;
// detach() keeps the registration for the life of the process.
class Registration {
public:
    Registration() = default;
    explicit Registration(std::function<void()> remove) : remove_(std::move(remove)) {}
    Registration(Registration&& other) noexcept : remove_(std::exchange(other.remove_, {})) {}
    Registration& operator=(Registration&& other) noexcept {
        if (this != &other) {
            reset();
            remove_ = std::exchange(other.remove_, {});
        }
        return *this;
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { reset(); }

    void reset() {
        if (auto r = std::exchange(remove_, {})) r();
    }
    void detach() { remove_ = {}; }
    bool active() const { return static_cast<bool>(remove_); }

private:
    std::function<void()> remove_;
};
