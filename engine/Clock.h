/*
 * Converts between system-clock time points and the seconds form used for storage. It also defines
 * a Clock interface, so that code can take the current time from SystemClock or from another
 * implementation.
 */
#pragma once
#include <chrono>

using TimePoint = std::chrono::system_clock::time_point;

// Seconds since 2001-01-01T00:00:00Z, the form dates are stored in.
constexpr double kReferenceDateUnixSeconds = 978307200.0;

// A time point 60 seconds after the reference instant gives 60.0, and earlier instants give
// negative values.
inline double toReferenceSeconds(TimePoint t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count() - kReferenceDateUnixSeconds;
}
inline TimePoint fromReferenceSeconds(double s) {
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
        std::chrono::duration<double>(s + kReferenceDateUnixSeconds)));
}

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
};

class SystemClock : public Clock {
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
};
