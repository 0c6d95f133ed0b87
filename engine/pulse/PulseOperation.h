#pragma once
#include <pulse/context.h>
#include <pulse/operation.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

class PulseDeviceMirror;

// Owns one reference to a libpulse operation. Touch it only with the loop lock held.
class PulseOperation {
public:
    PulseOperation() = default;
    explicit PulseOperation(pa_operation* operation) : operation_(operation) {}
    ~PulseOperation() { reset(); }
    PulseOperation(PulseOperation&& other) noexcept : operation_(std::exchange(other.operation_, nullptr)) {}
    PulseOperation& operator=(PulseOperation&& other) noexcept {
        if (this != &other) {
            reset();
            operation_ = std::exchange(other.operation_, nullptr);
        }
        return *this;
    }
    PulseOperation(const PulseOperation&) = delete;
    PulseOperation& operator=(const PulseOperation&) = delete;

    explicit operator bool() const { return operation_ != nullptr; }

    // Its callback will not run any more.
    void cancel() {
        if (operation_ && pa_operation_get_state(operation_) == PA_OPERATION_RUNNING) pa_operation_cancel(operation_);
    }
    void reset() {
        if (operation_) pa_operation_unref(operation_);
        operation_ = nullptr;
    }

private:
    pa_operation* operation_ = nullptr;
};

// A request whose answer nobody waits for: libpulse keeps it alive until it is done.
inline bool detach(pa_operation* operation) {
    if (!operation) return false;
    pa_operation_unref(operation);
    return true;
}

// One waited request (or a few sent together): the caller blocks on it in
// PulseContext::run, libpulse's callbacks step it on the loop thread.
struct PulseWaiter {
    PulseDeviceMirror* mirror = nullptr;  // where fetched devices go
    std::mutex mutex;
    std::condition_variable cv;
    int pending = 0;
    bool failed = false;
    bool done = false;
    std::vector<PulseOperation> operations;
    uint32_t index = PA_INVALID_INDEX;  // a loaded module's index

    virtual ~PulseWaiter() = default;

    void step(bool ok) {
        std::lock_guard lock(mutex);
        if (!ok) failed = true;
        if (--pending <= 0) {
            done = true;
            cv.notify_all();
        }
    }
    void abort() {
        std::lock_guard lock(mutex);
        failed = true;
        done = true;
        cv.notify_all();
    }
    // Adds one operation to wait for; false when libpulse refused to start it.
    bool add(pa_operation* operation) {
        if (!operation) return false;
        operations.emplace_back(operation);
        std::lock_guard lock(mutex);
        ++pending;
        return true;
    }
};

// The answer of a plain request.
inline void onWaitedSuccess(pa_context*, int success, void* userdata) {
    static_cast<PulseWaiter*>(userdata)->step(success != 0);
}
