/*
 * Implements a main queue that tests turn by hand. post() appends under the mutex and wakes
 * runUntil, and runOnce() swaps the whole queue out so that tasks run without the lock. Delayed
 * tasks and repeating ticks share one timer list, keyed by id and ordered only by due time.
 * advance() walks that list in virtual time and drains the queue after each firing. Registrations
 * hold a weak pointer to alive_, so cancelling after the queue is gone does nothing.
 */
#include "ManualMainQueue.h"

#include <algorithm>
#include <chrono>

void ManualMainQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    // Notifying after the lock is released lets a waiter in runUntil take the mutex at once.
    posted_.notify_all();
}

void ManualMainQueue::postAfter(double seconds, std::function<void()> task) {
    std::lock_guard lock(mutex_);
    // A negative delay becomes 0, so the task fires on the next advance(), even advance(0), after
    // the queue is drained.
    timers_.push_back({nextTimer_++, now_ + std::max(0.0, seconds), 0, std::move(task)});
}

Registration ManualMainQueue::startRepeating(double intervalSeconds, std::function<void()> tick) {
    std::lock_guard lock(mutex_);
    uint64_t id = nextTimer_++;
    // The first tick falls one interval after now; an interval of 0 or less is treated by
    // advance() as one-shot and erased after one firing.
    timers_.push_back({id, now_ + intervalSeconds, intervalSeconds, std::move(tick)});
    // alive_ dies with the queue, so the cancel lambda can tell that the queue is gone without
    // touching it.
    std::weak_ptr<bool> alive = alive_;
    return Registration([this, alive, id] {
        if (alive.expired()) return;
        std::lock_guard lock(mutex_);
        // Cancelling an id that has already fired or been cancelled matches nothing, so a repeated
        // cancel is harmless.
        std::erase_if(timers_, [id](const Timer& t) { return t.id == id; });
    });
}

size_t ManualMainQueue::runOnce() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(queue_);
    }
    // Tasks posted while this batch runs land in queue_ and wait for the next turn.
    for (auto& task : batch) task();
    return batch.size();
}

size_t ManualMainQueue::drain(size_t maxTurns) {
    size_t total = 0;
    for (size_t i = 0; i < maxTurns; ++i) {
        size_t ran = runOnce();
        // Stops at the first empty turn; if maxTurns runs out first, tasks may still be pending.
        if (ran == 0) break;
        total += ran;
    }
    return total;
}

void ManualMainQueue::advance(double seconds) {
    const double target = now_ + seconds;
    // Immediate tasks run before the clock moves.
    drain();
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            auto next = std::min_element(timers_.begin(), timers_.end(),
                                         [](const Timer& a, const Timer& b) { return a.due < b.due; });
            // The tolerance lets accumulated rounding still fire on time: a 0.1 s repeating timer
            // reaches 0.30000000000000004 on its third tick, which is still within advance(0.3)'s
            // target of 0.3.
            if (next == timers_.end() || next->due > target + 1e-12) break;
            now_ = next->due;
            // The function is copied so it can run after the lock is released, because erase or
            // the task itself may change timers_.
            fn = next->fn;
            // A repeating timer is rescheduled before it runs, so interval 1 with advance(3) ticks
            // at 1, 2 and 3.
            if (next->interval > 0)
                next->due += next->interval;
            else
                timers_.erase(next);
        }
        fn();
        drain();
    }
    now_ = target;
}

size_t ManualMainQueue::pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

size_t ManualMainQueue::timerCount() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

bool ManualMainQueue::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeoutSeconds));
    for (;;) {
        drain();
        if (done()) return true;
        if (Clock::now() >= deadline) return false;
        // Wake on a post, or now and then for conditions that other threads change.
        std::unique_lock lock(mutex_);
        // A post that lands between drain() and taking the lock leaves queue_ non-empty, so the
        // wait is skipped instead of missing that notification.
        if (queue_.empty()) posted_.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(20)));
    }
}
