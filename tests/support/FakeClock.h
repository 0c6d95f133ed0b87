/*
 * A Clock that stays at a fixed starting time until a test calls advance or set.
 */
#pragma once
#include "engine/Clock.h"

// A clock that moves only when told.
class FakeClock : public Clock {
public:
    explicit FakeClock(TimePoint start = fromReferenceSeconds(800000000.0)) : now_(start) {}
    TimePoint now() const override { return now_; }
    void advance(double seconds) {
        // Seconds are converted to the clock's own tick and truncated to it.
        now_ += std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds));
    }
    void set(TimePoint t) { now_ = t; }

private:
    TimePoint now_;
};
