// How long the main thread is held up while the sound server misbehaves: the longest task
// and the sum of all tasks on the main queue over 10 s, in three cases, each beside the same
// case on a well-behaved server in the same run:
//   (a) PipeWire with WirePlumber stopped (SIGSTOP) while the ranked output is not the
//       default: pipewire-pulse takes every switch and nothing carries it out;
//   (b) a 20-step volume drag on a PulseAudio sink that carries a passthrough stream: the
//       server ignores every volume write;
//   (c) the sound server itself stopped for 5 s while the user drags the volume, picks a
//       default output by hand and the popover reloads, on both servers.
// Target: no task longer than 50 ms, and at most one switch attempt per back-off step.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/AudioManager.h"
#include "engine/DeviceManager.h"
#include "engine/pulse/PulsePendingWrites.h"
#include "engine/pulse/PulseHardware.h"
#include "BenchReport.h"
#include "support/EngineFixture.h"
#include "support/HardwareQueries.h"
#include "support/PulseServer.h"

namespace {

using Steady = std::chrono::steady_clock;

double secondsSince(Steady::time_point t) { return std::chrono::duration<double>(Steady::now() - t).count(); }

// A main queue turned on the calling thread that times every task it runs.
class TimedQueue : public MainQueue {
public:
    void post(std::function<void()> task) override { postAt(Steady::now(), std::move(task)); }
    void postAfter(double seconds, std::function<void()> task) override {
        postAt(Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds)),
               std::move(task));
    }
    Registration startRepeating(double intervalSeconds, std::function<void()> tick) override {
        auto alive = std::make_shared<bool>(true);
        repeat(intervalSeconds, std::move(tick), alive);
        return Registration([alive] { *alive = false; });
    }

    // Runs due tasks until `seconds` have passed.
    void run(double seconds) {
        const auto end = Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
        std::unique_lock lock(mutex_);
        for (;;) {
            const auto now = Steady::now();
            if (now >= end) return;
            auto due = std::find_if(tasks_.begin(), tasks_.end(), [&](const Task& t) { return t.at <= now; });
            if (due == tasks_.end()) {
                auto next = end;
                for (const Task& t : tasks_) next = std::min(next, t.at);
                wake_.wait_until(lock, next);
                continue;
            }
            auto fn = std::move(due->fn);
            tasks_.erase(due);
            lock.unlock();
            const auto begin = Steady::now();
            fn();
            const double took = secondsSince(begin);
            lock.lock();
            longest = std::max(longest, took);
            total += took;
            ++count;
        }
    }
    void resetFigures() {
        std::lock_guard lock(mutex_);
        longest = total = 0;
        count = 0;
    }

    double longest = 0, total = 0;
    size_t count = 0;

private:
    struct Task {
        Steady::time_point at;
        std::function<void()> fn;
    };
    void repeat(double interval, std::function<void()> tick, std::shared_ptr<bool> alive) {
        postAfter(interval, [this, interval, tick, alive] {
            if (!*alive) return;
            tick();
            repeat(interval, tick, alive);
        });
    }
    void postAt(Steady::time_point at, std::function<void()> fn) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back({at, std::move(fn)});
        }
        wake_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
};

// Counts the engine's switch attempts from what it prints, with the moment of each.
class AttemptLog : public std::streambuf {
public:
    explicit AttemptLog(std::string line) : line_(std::move(line)), old_(std::cout.rdbuf(this)) {}
    ~AttemptLog() override { std::cout.rdbuf(old_); }
    std::vector<double> attempts;  // seconds since start()
    void start() { begin_ = Steady::now(); }

protected:
    int overflow(int c) override {
        if (c == '\n') {
            if (current_ == line_) attempts.push_back(secondsSince(begin_));
            current_.clear();
        } else if (c != EOF) {
            current_ += char(c);
        }
        return c;
    }

private:
    std::string line_, current_;
    std::streambuf* old_;
    Steady::time_point begin_ = Steady::now();
};

struct Figures {
    double longest = 0, total = 0;
    size_t tasks = 0;
    std::vector<double> attempts;
};

// The engine wired as at launch, on `server`, its main queue timed.
struct Engine {
    explicit Engine(PulseServer& server) {
        PulseHardware::Options options;
        options.server = server.address();
        hw = std::make_unique<PulseHardware>(queue, options);
        audio = std::make_unique<AudioManager>(*hw, queue, clock, defaults, analytics, notifications);
        listeners.push_back(audio->addDevicesListener([this] { audio->handleDevicesChanged(); }));
        listeners.push_back(audio->addDefaultDeviceListener(kPropDefaultInput, [this] { audio->enforceInputDevice(); }));
        listeners.push_back(audio->addDefaultDeviceListener(kPropDefaultOutput, [this] { audio->enforceOutputDevice(); }));
    }
    // The volume slider of a device: every change it hears makes it read again.
    void showSlider(AudioObjectID device) {
        listeners.push_back(audio->addVolumeListener(device, kScopeOutput, [this, device] { readSlider(device); }));
    }
    void readSlider(AudioObjectID device) {
        (void)audio->getDeviceVolume(device, kScopeOutput);
        (void)audio->isDeviceMuted(device, kScopeOutput);
    }
    // A drag of `steps` steps from 1 down to 0.2 over `seconds`, starting `after` from now;
    // each step as the slider makes it: write, then read back.
    void drag(AudioObjectID device, int steps, double after, double seconds) {
        for (int i = 0; i < steps; ++i) {
            const float value = 1.0f - 0.8f * float(i + 1) / float(steps);
            queue.postAfter(after + seconds * i / steps, [this, device, value] {
                (void)audio->setDeviceVolume(device, kScopeOutput, value);
                readSlider(device);
            });
        }
    }
    Figures run(double seconds, AttemptLog* log = nullptr) {
        queue.resetFigures();
        if (log) log->start();
        queue.run(seconds);
        Figures f{queue.longest, queue.total, queue.count, {}};
        if (log) f.attempts = log->attempts;
        return f;
    }

    TimedQueue queue;
    SystemClock clock;
    TempDir dir;
    UserDefaults defaults{dir.file("defaults.json")};
    RecordingAnalytics analytics;
    RecordingNotificationCenter notifications;
    std::unique_ptr<PulseHardware> hw;
    std::unique_ptr<AudioManager> audio;
    std::vector<Registration> listeners;
};

const std::vector<std::string> kSpeakers = {"module-null-sink sink_name=pq_keep sink_properties=device.description=Keep",
                                            "module-null-sink sink_name=pq_target sink_properties=device.description=Target"};

PulseServer::Options serverOptions(PulseServer::Kind kind) {
    PulseServer::Options options;
    options.kind = kind;
    options.startupModules = kSpeakers;
    return options;
}

bool startServer(PulseServer& server) {
    std::string error;
    if (server.start(&error)) return true;
    std::cerr << "could not start a private " << PulseServer::name(server.kind()) << " server: " << error << std::endl;
    return false;
}

// (a): the ranked output Target is not the default, automatic switching is switched on,
// and the session manager never carries a switch out (`stuck`), or does (the baseline).
std::optional<Figures> switchNobodyCarriesOut(bool stuck) {
    PulseServer server(serverOptions(PulseServer::Kind::PipeWire));
    if (!startServer(server) || !server.pactl({"set-default-sink", "pq_keep"}).ok()) return std::nullopt;
    Engine e(server);
    if (!e.hw->settle()) return std::nullopt;
    DeviceManager(e.defaults).saveOutputOrder({saved("Target", "pq_target"), saved("Keep", "pq_keep")});
    AttemptLog log("Forcing default output device to: Target");
    if (stuck && !server.freezeSessionManager()) return std::nullopt;
    e.queue.post([&] {
        e.defaults.setBool("ForceOutputEnabled", true);
        e.audio->enforceOutputDevice();
    });
    auto figures = e.run(10.0, &log);
    server.thaw();
    return figures;
}

// (b): a drag of 20 steps over one second on the default output, which carries a
// passthrough stream (`passthrough`) or nothing (the baseline).
std::optional<Figures> dragIgnored(bool passthrough) {
    PulseServer server(serverOptions(PulseServer::Kind::PulseAudio));
    if (!startServer(server) || !server.pactl({"set-default-sink", "pq_keep"}).ok()) return std::nullopt;
    if (passthrough && !server.playPassthrough("pq_keep")) return std::nullopt;
    Engine e(server);
    if (!e.hw->settle()) return std::nullopt;
    const auto keep = deviceWithUID(*e.hw, "pq_keep");
    if (!keep) return std::nullopt;
    QuietStdout quiet;
    e.showSlider(*keep);
    e.drag(*keep, 20, 0.5, 1.0);
    return e.run(10.0);
}

// (c): the server stops for 5 s (`stopped`) one second in; meanwhile the user drags the
// volume, picks Target as the default by hand and the popover reloads.
std::optional<Figures> serverStopped(PulseServer::Kind kind, bool stopped) {
    PulseServer server(serverOptions(kind));
    if (!startServer(server) || !server.pactl({"set-default-sink", "pq_keep"}).ok()) return std::nullopt;
    Engine e(server);
    if (!e.hw->settle()) return std::nullopt;
    const auto keep = deviceWithUID(*e.hw, "pq_keep"), target = deviceWithUID(*e.hw, "pq_target");
    if (!keep || !target) return std::nullopt;
    QuietStdout quiet;
    e.showSlider(*keep);
    if (stopped) {
        e.queue.postAfter(1.0, [&] { server.freezeServer(); });
        e.queue.postAfter(6.0, [&] { server.thaw(); });
    }
    e.drag(*keep, 20, 2.0, 1.0);
    e.queue.postAfter(3.5, [&] {
        (void)e.audio->setDefaultDevice(*target, kPropDefaultOutput);
        (void)e.audio->getDevices(kScopeInput);
        (void)e.audio->getDevices(kScopeOutput);
    });
    auto figures = e.run(10.0);
    server.thaw();
    return figures;
}

void row(const char* label, const Figures& f, const Figures& base) {
    std::printf("%-58s %10.2f %10.2f %7zu %9.2f\n", label, f.longest * 1e3, f.total * 1e3, f.tasks,
                base.total > 0 ? f.total / base.total : 0.0);
}

// At most one attempt per back-off step: after the first two, each gap is at least the
// server's silence plus the doubling wait.
bool oneAttemptPerStep(const std::vector<double>& attempts) {
    double wait = AudioManager::fightFirstDelay;
    for (size_t i = 2; i < attempts.size(); ++i) {
        if (attempts[i] - attempts[i - 1] < PulsePendingWrites::kPendingSeconds + wait - 0.05) return false;
        wait = std::min(wait * 2, AudioManager::fightMaxDelay);
    }
    return true;
}

}  // namespace

int main() {
    const auto aStuck = switchNobodyCarriesOut(true), aBase = switchNobodyCarriesOut(false);
    const auto bIgnored = dragIgnored(true), bBase = dragIgnored(false);
    const auto cPulse = serverStopped(PulseServer::Kind::PulseAudio, true),
               cPulseBase = serverStopped(PulseServer::Kind::PulseAudio, false);
    const auto cPipe = serverStopped(PulseServer::Kind::PipeWire, true),
               cPipeBase = serverStopped(PulseServer::Kind::PipeWire, false);
    if (!aStuck || !aBase || !bIgnored || !bBase || !cPulse || !cPulseBase || !cPipe || !cPipeBase) return 1;

    std::printf("Main-thread tasks over 10 s (ms); sum x = ratio to the same case on a well-behaved server\n");
    std::printf("%-58s %10s %10s %7s %9s\n", "", "longest", "sum", "tasks", "sum x");
    row("(a) PipeWire, WirePlumber stopped, ranked output not default", *aStuck, *aBase);
    row("    baseline: WirePlumber running", *aBase, *aBase);
    row("(b) PulseAudio, 20-step drag, sink with passthrough stream", *bIgnored, *bBase);
    row("    baseline: no passthrough stream", *bBase, *bBase);
    row("(c) PulseAudio stopped 5 s: drag, pick a default, reload", *cPulse, *cPulseBase);
    row("    baseline: server running", *cPulseBase, *cPulseBase);
    row("(c) pipewire-pulse stopped 5 s: drag, pick a default, reload", *cPipe, *cPipeBase);
    row("    baseline: server running", *cPipeBase, *cPipeBase);

    std::printf("(a) switch attempts at s:");
    for (double t : aStuck->attempts) std::printf(" %.2f", t);
    std::printf("; baseline attempts: %zu\n", aBase->attempts.size());
    const double longest = std::max({aStuck->longest, bIgnored->longest, cPulse->longest, cPipe->longest});
    std::printf("no task over 50 ms: %s (longest %.2f ms); at most one attempt per back-off step: %s\n",
                longest <= 0.050 ? "met" : "missed", longest * 1e3,
                oneAttemptPerStep(aStuck->attempts) ? "met" : "missed");
    return 0;
}
