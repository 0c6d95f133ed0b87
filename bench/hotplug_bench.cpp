// Hotplug to switch: how long after a sink appears does it become the server's default?
// Measured on a private PulseAudio against two baselines taken in the same run: one bare
// set-default round trip, and the server's own switch-on-connect module doing the job.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

#include "BenchReport.h"
#include "support/EngineFixture.h"
#include "support/PulseServer.h"
#include "engine/pulse/PulseHardware.h"

namespace {

using Steady = std::chrono::steady_clock;

// A plain libpulse client on its own threaded main loop: loads and unloads sinks, sets the
// default, and notes when the server's default becomes the awaited sink.
class Observer {
public:
    explicit Observer(const std::string& server) {
        loop_ = pa_threaded_mainloop_new();
        pa_threaded_mainloop_start(loop_);
        pa_threaded_mainloop_lock(loop_);
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "hotplug-observer");
        pa_context_set_state_callback(context_, [](pa_context*, void* l) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0);
        }, loop_);
        pa_context_connect(context_, server.c_str(), PA_CONTEXT_NOFLAGS, nullptr);
        while (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) break;
            pa_threaded_mainloop_wait(loop_);
        }
        pa_context_set_subscribe_callback(context_, &Observer::onEvent, this);
        waitFor(pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SERVER, &Observer::onSuccess, this));
        pa_threaded_mainloop_unlock(loop_);
    }
    ~Observer() {
        pa_threaded_mainloop_lock(loop_);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    // Loads a module and returns when the server has answered; `loadedAt` is that moment.
    uint32_t load(const std::string& module, const std::string& args, Steady::time_point* loadedAt = nullptr) {
        pa_threaded_mainloop_lock(loop_);
        index_ = PA_INVALID_INDEX;
        waitFor(pa_context_load_module(context_, module.c_str(), args.c_str(), &Observer::onIndex, this));
        if (loadedAt) *loadedAt = indexAt_;
        uint32_t index = index_;
        pa_threaded_mainloop_unlock(loop_);
        return index;
    }
    void unload(uint32_t index) { locked([&] { waitFor(pa_context_unload_module(context_, index, &Observer::onSuccess, this)); }); }
    void setDefault(const std::string& sink) {
        locked([&] { waitFor(pa_context_set_default_sink(context_, sink.c_str(), &Observer::onSuccess, this)); });
    }
    // From now on, note the moment the default becomes `sink`.
    void await(const std::string& sink) {
        locked([&] {
            awaited_ = sink;
            reached_ = false;
        });
    }
    // Waits (bounded) for the awaited default; the moment it was seen.
    std::optional<Steady::time_point> reached(double seconds = 5) {
        std::optional<Steady::time_point> out;
        const auto deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
        pa_threaded_mainloop_lock(loop_);
        while (!reached_ && Steady::now() < deadline) {
            pa_threaded_mainloop_unlock(loop_);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            pa_threaded_mainloop_lock(loop_);
        }
        if (reached_) out = reachedAt_;
        pa_threaded_mainloop_unlock(loop_);
        return out;
    }

private:
    void locked(const std::function<void()>& f) {
        pa_threaded_mainloop_lock(loop_);
        f();
        pa_threaded_mainloop_unlock(loop_);
    }
    void waitFor(pa_operation* op) {
        if (!op) return;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
        pa_operation_unref(op);
    }
    static void onSuccess(pa_context*, int, void* self) {
        pa_threaded_mainloop_signal(static_cast<Observer*>(self)->loop_, 0);
    }
    static void onIndex(pa_context*, uint32_t index, void* self) {
        auto* o = static_cast<Observer*>(self);
        o->index_ = index;
        o->indexAt_ = Steady::now();
        pa_threaded_mainloop_signal(o->loop_, 0);
    }
    static void onEvent(pa_context* c, pa_subscription_event_type_t, uint32_t, void* self) {
        auto* o = static_cast<Observer*>(self);
        if (o->awaited_.empty() || o->reached_) return;
        pa_operation* op = pa_context_get_server_info(c, &Observer::onServerInfo, o);
        if (op) pa_operation_unref(op);
    }
    static void onServerInfo(pa_context*, const pa_server_info* info, void* self) {
        auto* o = static_cast<Observer*>(self);
        if (info && info->default_sink_name && !o->reached_ && o->awaited_ == info->default_sink_name) {
            o->reached_ = true;
            o->reachedAt_ = Steady::now();
        }
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    uint32_t index_ = PA_INVALID_INDEX;
    Steady::time_point indexAt_;
    std::string awaited_;
    bool reached_ = false;
    Steady::time_point reachedAt_;
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const int kPlugs = 50;

// Plugs the target sink kPlugs times; milliseconds from the load's answer to the default.
std::vector<double> plugTimes(Observer& o) {
    std::vector<double> times;
    for (int i = 0; i < kPlugs; ++i) {
        o.await("pq_target");
        Steady::time_point loaded;
        uint32_t module = o.load("module-null-sink", "sink_name=pq_target", &loaded);
        if (auto at = o.reached()) times.push_back(std::chrono::duration<double, std::milli>(*at - loaded).count());
        o.unload(module);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return times;
}

}  // namespace

int main() {
    PulseServer server;
    std::string error;
    if (!server.start(&error)) {
        std::cerr << "could not start a private sound server: " << error << std::endl;
        return 1;
    }
    Observer o(server.address());
    o.load("module-null-sink", "sink_name=pq_keep");
    o.load("module-null-sink", "sink_name=pq_other");

    // Baseline 1: one bare set-default round trip.
    std::vector<double> bare;
    for (int i = 0; i < kPlugs; ++i) {
        const auto begin = Steady::now();
        o.setDefault(i % 2 ? "pq_keep" : "pq_other");
        bare.push_back(std::chrono::duration<double, std::milli>(Steady::now() - begin).count());
    }
    o.setDefault("pq_keep");

    // Baseline 2: the server's own switch-on-connect module.
    uint32_t soc = o.load("module-switch-on-connect", "ignore_virtual=no");
    auto serverOwn = plugTimes(o);
    o.unload(soc);
    o.setDefault("pq_keep");

    // Pebblequart's engine on PulseHardware, its main queue turned on a thread of its own.
    std::vector<double> engine;
    {
        TempDir dir;
        ManualMainQueue queue;
        FakeClock clock;
        UserDefaults defaults(dir.file("defaults.json"));
        RecordingAnalytics analytics;
        RecordingNotificationCenter notifications;
        PulseHardware::Options options;
        options.server = server.address();
        PulseHardware hw(queue, options);
        AudioManager audio(hw, queue, clock, defaults, analytics, notifications);
        DeviceManager(defaults).saveOutputOrder({saved("Target", "pq_target"), saved("Keep", "pq_keep")});
        defaults.setBool("ForceOutputEnabled", true);
        std::vector<Registration> listeners;
        listeners.push_back(audio.addDevicesListener([&] { audio.handleDevicesChanged(); }));
        listeners.push_back(audio.addDefaultDeviceListener(kPropDefaultOutput, [&] { audio.enforceOutputDevice(); }));
        std::atomic<bool> stop{false};
        std::thread mainThread([&] {
            QuietStdout quiet;
            while (!stop) queue.runUntil([&] { return stop.load(); }, 0.05);
        });
        engine = plugTimes(o);
        stop = true;
        mainThread.join();
    }

    const double b = median(bare), s = median(serverOwn), e = median(engine);
    std::printf("Hotplug to switch on a private PulseAudio, %d plugs each (medians, ratios from this run)\n", kPlugs);
    std::printf("%-34s %10s %14s\n", "", "ms", "x round trip");
    std::printf("%-34s %10.3f %14.2f\n", "bare set-default round trip", b, 1.0);
    std::printf("%-34s %10.3f %14.2f\n", "server's switch-on-connect", s, b > 0 ? s / b : 0);
    std::printf("%-34s %10.3f %14.2f\n", "Pebblequart engine", e, b > 0 ? e / b : 0);
    std::printf("samples: bare %zu, switch-on-connect %zu, engine %zu; target: engine within 3 round trips: %s\n",
                bare.size(), serverOwn.size(), engine.size(), e <= 3 * b ? "met" : "missed");
    return 0;
}
