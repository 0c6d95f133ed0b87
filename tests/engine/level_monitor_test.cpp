/*
 * Tests AudioLevelMonitor in two layers: a static function that turns one buffer into a 0..1
 * level, and a monitor driven by SimulatedHardware and a ManualMainQueue whose clock the test
 * advances by hand. Work such as start, stop, buffer levels, permission answers and sound-server
 * events is queued rather than applied on the calling thread. Each test therefore calls drain,
 * runOnce or advance before it checks state. On each timer tick the monitor moves its shown level
 * toward the raw buffer level and reports it to observers. MonitorWorld bundles one queue,
 * hardware, monitor and a recording observer for most tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "engine/AudioLevelMonitor.h"
#include "support/EngineFixture.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Alternating +a and -a makes every square equal a squared, so the RMS is exactly the amplitude.
// For example, amplitude 10^(-25/20) reads as -25 dB.
std::vector<float> square(float amplitude, size_t frames = 1024) {
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; ++i) s[i] = (i % 2 ? -amplitude : amplitude);
    return s;
}

// ---- Arithmetic of one buffer

TEST(LevelOfBuffer, RmsInDecibelsClampedAndCurved) {
    // The expected values follow level = clamp(((dB + 50) / 50)^0.6, 0, 1). At -25 dB that is
    // (25/50)^0.6 = 0.5^0.6, about 0.66; -50 dB and below give 0, and 0 dB or louder gives 1.
    struct Case {
        const char* label;
        std::vector<float> samples;
        float expected;
    } cases[] = {
        {"silence", std::vector<float>(1024, 0.0f), 0.0f},
        {"full-scale square wave", square(1.0f), 1.0f},
        {"above full scale clamps to 1", square(4.0f), 1.0f},
        {"-25 dB", square(std::pow(10.0f, -25.0f / 20.0f)), std::pow(0.5f, 0.6f)},
        {"-50 dB is the floor", square(std::pow(10.0f, -50.0f / 20.0f)), 0.0f},
        {"below the floor", square(0.001f), 0.0f},
        // Non-finite samples are left out of the sum but still count in the divisor:
        // half the samples at 1 gives rms sqrt(0.5), about -3 dB.
        {"NaN and infinities skipped but counted", {1.0f, kNaN, 1.0f, kInf, -1.0f, -kInf, -1.0f, kNaN},
         std::pow((20.0f * std::log10(std::sqrt(0.5f)) + 50.0f) / 50.0f, 0.6f)},
        {"only non-finite samples", {kNaN, kInf, -kInf}, 0.0f},
        {"finite samples whose squares overflow clamp to 1", {3e38f, 3e38f}, 1.0f},
    };
    // SCOPED_TRACE tags any failure with the case label. The 1e-5 tolerance absorbs float error
    // from pow and log10.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const float v = AudioLevelMonitor::levelOfSamples(c.samples.data(), uint32_t(c.samples.size()));
        EXPECT_NEAR(v, c.expected, 1e-5f);
    }
}

// ---- The monitor on simulated hardware

struct MonitorWorld {
    // Members initialize in declaration order, so the queue must come before the hardware and the
    // monitor that are built from it. Reordering would hand them an unconstructed queue.
    ManualMainQueue queue;
    SimulatedHardware hardware{queue};
    AudioLevelMonitor monitor{hardware, queue};
    std::vector<float> seen;
    // The callback records every published level in seen. It stays subscribed while the
    // Registration is held, and the test at 106 resets it to unsubscribe.
    Registration observing = monitor.observeLevel([this](float v) { seen.push_back(v); });

    // start only queues work, so drain must run before capture can be running. ASSERT_TRUE here
    // returns from this helper only, not from the calling test.
    void startRunning() {
        monitor.start();
        queue.drain();
        ASSERT_TRUE(hardware.captureRunning());
    }
    // One update interval of queue time fires the monitor's timer exactly once, since one second
    // gives 60 ticks at 101.
    void tick() { queue.advance(AudioLevelMonitor::updateInterval); }
};

TEST(LevelMonitor, RisesFastAndFallsSlowlyThenSnapsToZero) {
    MonitorWorld w;
    w.startRunning();
    w.hardware.playCapture(square(1.0f));
    w.tick();
    // Rising moves 30 % of the gap per tick: 0 + (1 - 0) * 0.3 = 0.3, then 0.3 + (1 - 0.3) * 0.3 =
    // 0.51.
    EXPECT_FLOAT_EQ(w.monitor.level(), 0.3f);
    w.tick();
    EXPECT_FLOAT_EQ(w.monitor.level(), 0.51f);
    for (int i = 0; i < 60; ++i) w.tick();
    const float top = w.monitor.level();
    EXPECT_GT(top, 0.99f);

    w.hardware.playCapture(std::vector<float>(1024, 0.0f));
    float previous = top;
    int ticks = 0;
    // The 1000-tick cap ends the loop if the level never reaches 0.
    while (w.monitor.level() > 0 && ticks < 1000) {
        w.tick();
        ++ticks;
        // The expected value is recomputed from the level actually observed, so float rounding
        // does not pile up over the fall.
        const float expected = previous + (0.0f - previous) * 0.08f;
        // Once the next value would fall under 0.01 the monitor must snap to exactly 0 rather than
        // keep decaying.
        if (expected >= 0.01f)
            EXPECT_FLOAT_EQ(w.monitor.level(), expected) << "tick " << ticks;
        else
            EXPECT_EQ(w.monitor.level(), 0.0f) << "tick " << ticks;
        previous = w.monitor.level();
    }
    // Going from about 1 to under 0.01 at 0.92 per tick takes about 55 ticks, since 0.92^55 is
    // roughly 0.01.
    EXPECT_GT(ticks, 50);  // the fall is slow: 8 % of the distance per tick
    EXPECT_EQ(w.monitor.level(), 0.0f);
}

TEST(LevelMonitor, TicksSixtyTimesASecondAndTellsObserversEveryTick) {
    MonitorWorld w;
    w.startRunning();
    w.seen.clear();
    // One second of queue time must give 60 observer calls even with nothing captured.
    w.queue.advance(1.0);
    EXPECT_EQ(w.seen.size(), 60u);  // also while the level stays 0
    for (float v : w.seen) EXPECT_EQ(v, 0.0f);

    // A dropped subscription is no longer told.
    w.observing.reset();
    w.seen.clear();
    w.tick();
    EXPECT_TRUE(w.seen.empty());
}

TEST(LevelMonitor, BufferLevelReachesTheMonitorOnlyOnTheMainQueue) {
    MonitorWorld w;
    w.startRunning();
    // The buffer is played from another thread. That only enqueues one task, so the raw level is
    // still 0 until runOnce runs it.
    std::thread capture([&] { w.hardware.playCapture(square(1.0f)); });
    capture.join();
    EXPECT_EQ(w.monitor.rawLevel(), 0.0f);
    EXPECT_EQ(w.queue.pending(), 1u);
    w.queue.runOnce();
    EXPECT_EQ(w.monitor.rawLevel(), 1.0f);

    // Buffers without data or without frames are ignored.
    w.hardware.playCaptureWithoutData(1024);
    w.hardware.playCapture({});
    EXPECT_EQ(w.queue.pending(), 0u);
    EXPECT_EQ(w.monitor.rawLevel(), 1.0f);
}

TEST(LevelMonitor, StopEndsCaptureAndTimerAndZeroesAtOnce) {
    MonitorWorld w;
    w.startRunning();
    EXPECT_TRUE(w.monitor.isActive());
    EXPECT_EQ(w.queue.timerCount(), 1u);
    w.hardware.playCapture(square(1.0f));
    for (int i = 0; i < 10; ++i) w.tick();
    ASSERT_GT(w.monitor.level(), 0.9f);

    // stop clears isActive immediately. Tearing down capture, cancelling the timer and zeroing
    // both levels wait for the queued task.
    w.monitor.stop();
    EXPECT_FALSE(w.monitor.isActive());  // at once
    EXPECT_TRUE(w.hardware.captureRunning());  // the rest waits for the main queue
    w.seen.clear();
    w.queue.drain();
    EXPECT_FALSE(w.hardware.captureRunning());
    EXPECT_FALSE(w.monitor.engineRunning());
    EXPECT_EQ(w.queue.timerCount(), 0u);
    EXPECT_EQ(w.monitor.level(), 0.0f);
    EXPECT_EQ(w.monitor.rawLevel(), 0.0f);
    // Observers get a single 0 at stop instead of the 8 %-per-tick fall.
    EXPECT_EQ(w.seen, std::vector<float>{0.0f});  // no slow fall
}

TEST(LevelMonitor, BufferInFlightWhenStoppedDoesNotReviveTheLevel) {
    MonitorWorld w;
    w.startRunning();
    w.monitor.stop();
    // This buffer's level task is queued while the stop's task is still pending.
    w.hardware.playCapture(square(1.0f));  // handed over before the stop's turn
    w.queue.drain();
    EXPECT_EQ(w.monitor.rawLevel(), 0.0f);
    w.monitor.start();
    w.queue.drain();
    w.tick();
    // The stale buffer's level does not return after the restart.
    EXPECT_EQ(w.monitor.level(), 0.0f);
}

TEST(LevelMonitor, RepeatedStartsAndStopsSettleOnTheLastRequest) {
    struct Case {
        const char* label;
        // The counts show that queued tasks act on the state when they run. With s,x,s the first
        // start's task runs while a start was last requested, and the stop between them ends that
        // capture, so two captures start. With s,s only one capture starts, and with s,x none
        // does.
        std::vector<char> calls;  // 's' start, 'x' stop; the main queue turns only at the end
        bool running;
        int capturesStarted;
    } cases[] = {
        {"start twice, stop once", {'s', 's', 'x'}, false, 0},
        {"start then stop before the queue turns", {'s', 'x'}, false, 0},
        {"stop a stopped monitor", {'x'}, false, 0},
        {"start, stop, start", {'s', 'x', 's'}, true, 2},
        {"start twice", {'s', 's'}, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        MonitorWorld w;
        // Both arms of the conditional return void, so it works as a statement here.
        for (char call : c.calls) call == 's' ? w.monitor.start() : w.monitor.stop();
        w.queue.drain();
        EXPECT_EQ(w.monitor.isActive(), c.running);
        EXPECT_EQ(w.hardware.captureRunning(), c.running);
        EXPECT_EQ(w.monitor.timerRunning(), c.running);
        EXPECT_EQ(w.queue.timerCount(), c.running ? 1u : 0u);
        EXPECT_EQ(w.hardware.counters().capturesStarted, c.capturesStarted);
    }
}

TEST(LevelMonitor, NoEngineWithoutAUsableInputButTheTimerStillRuns) {
    struct Case {
        const char* label;
        // The format is given as {sample rate, channels}.
        CaptureFormat format;
        std::optional<std::string> startError;
        std::vector<std::string> printed;
        int capturesStarted;
    } cases[] = {
        {"no sample rate", {0, 1}, {}, {}, 0},
        {"no channels", {48000, 0}, {}, {}, 0},
        {"start failure", {48000, 1}, "Connection refused", {"Audio engine failed: Connection refused"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        MonitorWorld w;
        w.hardware.setCaptureFormat(c.format);
        w.hardware.failCaptureStart(c.startError);
        // out.lines() is compared with what the monitor prints during the case. Only an actual
        // start failure prints, and it prefixes the error with "Audio engine failed: ".
        StdoutCapture out;
        w.monitor.start();
        w.queue.drain();
        EXPECT_EQ(out.lines(), c.printed);
        EXPECT_FALSE(w.monitor.engineRunning());
        EXPECT_EQ(w.hardware.counters().capturesStarted, c.capturesStarted);
        // The timer runs without an engine and keeps publishing a level of 0.
        EXPECT_TRUE(w.monitor.timerRunning());
        w.tick();
        EXPECT_EQ(w.monitor.level(), 0.0f);
    }
}

// A permission whose answer the test gives by hand.
struct ScriptedPermission {
    CaptureAuthorization status = CaptureAuthorization::notDetermined;
    // The request hook stores the answer callback instead of calling it, so the test chooses when
    // to answer and with what.
    std::function<void(bool)> pending;
    int requests = 0;
    CapturePermission hooks() {
        // Both hooks capture this, so the ScriptedPermission must outlive the monitor. At 250 it
        // is declared before the monitor and so is destroyed after it.
        return {[this] { return status; }, [this](std::function<void(bool)> answer) {
                    ++requests;
                    pending = std::move(answer);
                }};
    }
};

TEST(LevelMonitorPermission, OnlyAGrantWhileActiveStartsTheCapture) {
    struct Case {
        const char* label;
        CaptureAuthorization status;
        bool stopBeforeAnswer;
        bool granted;
        bool running;
    } cases[] = {
        {"granted while active", CaptureAuthorization::notDetermined, false, true, true},
        {"refused", CaptureAuthorization::notDetermined, false, false, false},
        {"granted after stop", CaptureAuthorization::notDetermined, true, true, false},
        {"denied", CaptureAuthorization::denied, false, false, false},
        {"restricted", CaptureAuthorization::restricted, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ManualMainQueue queue;
        SimulatedHardware hardware{queue};
        ScriptedPermission permission;
        permission.status = c.status;
        AudioLevelMonitor monitor{hardware, queue, permission.hooks()};
        StdoutCapture out;

        monitor.start();
        queue.drain();
        EXPECT_FALSE(hardware.captureRunning());
        EXPECT_TRUE(monitor.timerRunning());
        if (c.stopBeforeAnswer) {
            monitor.stop();
            queue.drain();
        }
        // pending is set only if the monitor asked, which happens only when status is
        // notDetermined.
        if (permission.pending) {
            // The answer comes from another thread and hops to the main queue.
            std::thread answer([&] { permission.pending(c.granted); });
            answer.join();
            // Answering on another thread only queues work, so capture cannot start before the
            // drain.
            EXPECT_FALSE(hardware.captureRunning());
            queue.drain();
        }
        EXPECT_EQ(permission.requests, c.status == CaptureAuthorization::notDetermined ? 1 : 0);
        EXPECT_EQ(hardware.captureRunning(), c.running);
        // No permission outcome prints anything, not even a refusal.
        EXPECT_TRUE(out.lines().empty());
    }
}

TEST(LevelMonitorLifetime, DestroyedMonitorLeavesSafeTasksAndNoCapture) {
    ManualMainQueue queue;
    SimulatedHardware hardware{queue};
    {
        auto monitor = std::make_unique<AudioLevelMonitor>(hardware, queue);
        monitor->start();
        queue.drain();
        ASSERT_TRUE(hardware.captureRunning());
        // processBuffer is called directly here in place of the capture thread, queueing a level
        // task.
        monitor->processBuffer(square(1.0f).data(), 1024);  // a level on its way
        monitor->stop();                                    // and a stop not yet run
    }
    // Destroying the monitor stops capture and cancels its timer at once, without waiting for the
    // queue.
    EXPECT_FALSE(hardware.captureRunning());
    EXPECT_EQ(queue.timerCount(), 0u);
    // Both queued tasks, the level and the stop, still run after destruction and do nothing
    // visible.
    EXPECT_EQ(queue.drain(), 2u);  // they run and find the monitor gone

    auto monitor = std::make_unique<AudioLevelMonitor>(hardware, queue);
    monitor->start();
    // The queued start outlives the monitor and must start no capture when it runs.
    monitor.reset();  // before its start ran
    queue.drain();
    EXPECT_FALSE(hardware.captureRunning());
    EXPECT_EQ(queue.timerCount(), 0u);
}

// ---- The sound server going away and coming back

TEST(LevelMonitorServerRestart, LostCaptureFallsToZeroAndResumesWhenTheServerIsBack) {
    MonitorWorld w;
    w.startRunning();
    w.hardware.playCapture(square(1.0f));
    for (int i = 0; i < 60; ++i) w.tick();
    ASSERT_GT(w.monitor.level(), 0.99f);

    w.hardware.stopServer();
    w.queue.drain();
    EXPECT_FALSE(w.monitor.engineRunning());
    // Losing the server ends the engine but keeps the monitor active, which is what makes it
    // restart later.
    EXPECT_TRUE(w.monitor.isActive());
    // The bar falls as it does for silence, within a second, instead of freezing.
    for (int i = 0; i < 60; ++i) w.tick();
    EXPECT_EQ(w.monitor.level(), 0.0f);

    w.hardware.startServer();
    w.queue.drain();
    EXPECT_TRUE(w.hardware.captureRunning());
    EXPECT_TRUE(w.monitor.engineRunning());
    // Capture restarts by itself when the server returns, giving a second counted start. The rise
    // then begins again from 0 to 0.3.
    EXPECT_EQ(w.hardware.counters().capturesStarted, 2);
    w.hardware.playCapture(square(1.0f));
    w.tick();
    EXPECT_FLOAT_EQ(w.monitor.level(), 0.3f);
}

TEST(LevelMonitorServerRestart, OnlyWantedMeteringResumes) {
    struct Case {
        const char* label;
        bool startWhileAway;  // the bar was shown while the server was gone
        bool stopWhileAway;   // the bar was hidden while the server was gone
        // Metering resumes only if the monitor is active when the server comes back.
        bool resumes;
    } cases[] = {
        {"metering through the restart", false, false, true},
        {"hidden while the server was away", false, true, false},
        {"shown while the server was away", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        MonitorWorld w;
        if (!c.startWhileAway) w.startRunning();
        w.hardware.stopServer();
        w.queue.drain();
        if (c.startWhileAway) w.monitor.start();
        if (c.stopWhileAway) w.monitor.stop();
        w.queue.drain();
        EXPECT_FALSE(w.hardware.captureRunning());
        w.hardware.startServer();
        w.queue.drain();
        EXPECT_EQ(w.hardware.captureRunning(), c.resumes);
        EXPECT_EQ(w.monitor.engineRunning(), c.resumes);
    }
}

TEST(LevelMonitorServerRestart, AStreamThatFailsByItselfLetsTheLevelFall) {
    MonitorWorld w;
    w.startRunning();
    w.hardware.playCapture(square(1.0f));
    for (int i = 0; i < 60; ++i) w.tick();
    // A stream failing alone is handled like a lost server: after drain the engine is not running
    // and the level falls to 0 within 60 ticks.
    w.hardware.loseCapture();
    w.queue.drain();
    EXPECT_FALSE(w.monitor.engineRunning());
    for (int i = 0; i < 60; ++i) w.tick();
    EXPECT_EQ(w.monitor.level(), 0.0f);
    // A stopped capture is not reported as lost.
    w.monitor.stop();
    w.monitor.start();
    w.queue.drain();
    ASSERT_TRUE(w.monitor.engineRunning());
    w.monitor.stop();
    w.queue.drain();
    w.hardware.loseCapture();
    // After an explicit stop, losing the capture queues no work at all.
    EXPECT_EQ(w.queue.drain(), 0u);
}

}  // namespace
