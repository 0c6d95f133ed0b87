#pragma once
#include <pulse/pulseaudio.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>

#include "../hal/AudioHardware.h"
#include "PulseOperation.h"

// The connection to the sound server: libpulse's threaded loop, one context at a time,
// reconnecting with a back-off when the server goes away, and requests the caller waits
// for with a bound.
class PulseContext {
public:
    // Called on the loop thread (loop lock held).
    struct Hooks {
        std::function<void(pa_context*)> ready;  // connected and subscribed to sinks, sources and server
        std::function<void()> lost;              // the server went away; every waited request has failed
        std::function<void(pa_context*, pa_subscription_event_type_t, uint32_t)> event;
        std::function<void()> closing;  // shutdown, before the loop stops
    };

    PulseContext(std::string server, std::string applicationName, double operationTimeout);
    ~PulseContext();
    PulseContext(const PulseContext&) = delete;
    PulseContext& operator=(const PulseContext&) = delete;

    void start(Hooks hooks);
    // Disconnects and stops the loop; nothing is called after it.
    void shutdown();
    bool stopped() const { return stopped_.load(); }
    bool stopping() const { return stopping_; }  // loop lock held

    pa_threaded_mainloop* loop() const { return loop_; }
    bool inLoopThread() const;
    // The context while it is ready, else null. Loop lock held.
    pa_context* ready() const;
    double operationTimeout() const { return operationTimeout_; }

    // Sends the requests `issue` adds to the waiter and waits (bounded) for their answers.
    // Not on the loop thread.
    OSStatus run(PulseWaiter& w, const std::function<bool(pa_context*, PulseWaiter&)>& issue);

private:
    void connect();
    void scheduleRetry();
    static void onState(pa_context* c, void* userdata);
    static void onSubscription(pa_context* c, pa_subscription_event_type_t t, uint32_t index, void* userdata);
    static void onRetry(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv, void* userdata);

    const std::string server_;
    const std::string applicationName_;
    const double operationTimeout_;
    Hooks hooks_;

    // Touched with the loop lock held (or on the loop thread).
    pa_threaded_mainloop* loop_ = nullptr;
    pa_mainloop_api* api_ = nullptr;
    pa_context* context_ = nullptr;
    pa_context* deadContext_ = nullptr;
    pa_time_event* retryEvent_ = nullptr;
    int retryAttempt_ = 0;
    bool stopping_ = false;
    std::atomic<bool> stopped_{false};
    std::set<PulseWaiter*> waiters_;
};

// Holds the loop lock, unless already on the loop thread.
class LoopLock {
public:
    explicit LoopLock(const PulseContext& context) : loop_(context.loop()), locked_(!context.inLoopThread()) {
        if (locked_) pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() {
        if (locked_) pa_threaded_mainloop_unlock(loop_);
    }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
    bool locked_;
};
