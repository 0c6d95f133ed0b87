#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/MainQueue.h"

// A main queue that tests turn by hand. post() is thread-safe; everything runs on the
// thread that calls runOnce()/drain()/advance(). Time is virtual and starts at 0.
class ManualMainQueue : public MainQueue {
public:
    void post(std::function<void()> task) override;
    void postAfter(double seconds, std::function<void()> task) override;
    Registration startRepeating(double intervalSeconds, std::function<void()> tick) override;

    // Runs the tasks that were queued when called (one turn); returns how many ran.
    size_t runOnce();
    // Runs turns until nothing is queued (bounded, to catch endless reposting).
    size_t drain(size_t maxTurns = 1000);
    // Moves virtual time forward, running due delayed tasks and timer ticks in time order,
    // and draining the queue after each.
    void advance(double seconds);
    size_t pending() const;
    // For tests against a real server: runs turns (waiting, in real time, for tasks that
    // other threads post) until `done` holds or `timeoutSeconds` pass; returns `done()`.
    bool runUntil(const std::function<bool()>& done, double timeoutSeconds = 10.0);
    double now() const { return now_; }
    size_t timerCount() const;

private:
    struct Timer {
        uint64_t id;
        double due;
        double interval;  // 0: one-shot
        std::function<void()> fn;
    };
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
    std::vector<Timer> timers_;
    uint64_t nextTimer_ = 1;
    double now_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
