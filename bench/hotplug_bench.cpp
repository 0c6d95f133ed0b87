// Hotplug to switch: how long after a sink appears does it become the server's default?
// Measured on a private PulseAudio and a private PipeWire in the same run, each against
// baselines on the same server: one bare set-default round trip; one round trip asking for a
// sink's record (what any client must do to learn which sink appeared); the server doing the
// job itself (PulseAudio's switch-on-connect module; WirePlumber bringing back the default it
// remembers); and the least a client can do (hear of the sink, ask for its record, switch).
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <thread>
#include <tuple>
#include <vector>

#include "BenchReport.h"
#include "support/EngineFixture.h"
#include "support/PulseServer.h"
#include "engine/pulse/PulseHardware.h"

namespace {

using Steady = std::chrono::steady_clock;

// A libpulse client on its own threaded main loop, connected.
class LoopClient {
public:
    LoopClient(const std::string& server, const char* name) {
        loop_ = pa_threaded_mainloop_new();
        pa_threaded_mainloop_start(loop_);
        pa_threaded_mainloop_lock(loop_);
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), name);
        pa_context_set_state_callback(context_, [](pa_context*, void* l) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0);
        }, loop_);
        pa_context_connect(context_, server.c_str(), PA_CONTEXT_NOFLAGS, nullptr);
        while (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) break;
            pa_threaded_mainloop_wait(loop_);
        }
        pa_threaded_mainloop_unlock(loop_);
    }
    ~LoopClient() { disconnect(); }
    LoopClient(const LoopClient&) = delete;
    LoopClient& operator=(const LoopClient&) = delete;

protected:
    void locked(const std::function<void()>& f) {
        pa_threaded_mainloop_lock(loop_);
        f();
        pa_threaded_mainloop_unlock(loop_);
    }
    // With the lock held: until `op` is done, its callback having signalled the loop.
    void waitFor(pa_operation* op) {
        if (!op) return;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
        pa_operation_unref(op);
    }
    // A success callback for waitFor, given loop_ as its data.
    static void onDone(pa_context*, int, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

    // Before a subclass's members go: the loop thread may still be calling into it.
    void disconnect() {
        if (!loop_) return;
        pa_threaded_mainloop_lock(loop_);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

// A plain libpulse client on its own threaded main loop: loads and unloads sinks, sets the
// default, and notes when the server's default becomes the awaited sink.
class Observer : LoopClient {
public:
    explicit Observer(const std::string& server) : LoopClient(server, "hotplug-observer") {
        locked([&] {
            pa_context_set_subscribe_callback(context_, &Observer::onEvent, this);
            waitFor(pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SERVER, &LoopClient::onDone, loop_));
        });
    }
    ~Observer() { disconnect(); }

    // Loads a module and returns when the server has answered; `loadedAt` is that moment.
    uint32_t load(const std::string& module, const std::string& args, Steady::time_point* loadedAt = nullptr) {
        uint32_t index = PA_INVALID_INDEX;
        locked([&] {
            index_ = PA_INVALID_INDEX;
            waitFor(pa_context_load_module(context_, module.c_str(), args.c_str(), &Observer::onIndex, this));
            if (loadedAt) *loadedAt = indexAt_;
            index = index_;
        });
        return index;
    }
    void unload(uint32_t index) { locked([&] { waitFor(pa_context_unload_module(context_, index, &LoopClient::onDone, loop_)); }); }
    void setDefault(const std::string& sink) {
        locked([&] { waitFor(pa_context_set_default_sink(context_, sink.c_str(), &LoopClient::onDone, loop_)); });
    }
    void readSink(const std::string& sink) {
        locked([&] { waitFor(pa_context_get_sink_info_by_name(context_, sink.c_str(), &Observer::onSinkInfo, this)); });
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
    static void onSinkInfo(pa_context*, const pa_sink_info*, int eol, void* self) {
        if (eol) pa_threaded_mainloop_signal(static_cast<Observer*>(self)->loop_, 0);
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

    uint32_t index_ = PA_INVALID_INDEX;
    Steady::time_point indexAt_;
    std::string awaited_;
    bool reached_ = false;
    Steady::time_point reachedAt_;
};

// The least any client can do: on its own loop thread, it hears of a sink, asks for its
// record, and makes it the default when its name is the one wanted. No policy, no hand-off
// to another thread.
class MinimalSwitcher : LoopClient {
public:
    MinimalSwitcher(const std::string& server, std::string wanted)
        : LoopClient(server, "hotplug-minimal"), wanted_(std::move(wanted)) {
        locked([&] {
            pa_context_set_subscribe_callback(context_, &MinimalSwitcher::onEvent, this);
            waitFor(pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SINK, &LoopClient::onDone, loop_));
        });
    }
    ~MinimalSwitcher() { disconnect(); }

private:
    static void onEvent(pa_context* c, pa_subscription_event_type_t t, uint32_t index, void* self) {
        if ((t & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) return;
        pa_operation* op = pa_context_get_sink_info_by_index(c, index, &MinimalSwitcher::onSink, self);
        if (op) pa_operation_unref(op);
    }
    static void onSink(pa_context* c, const pa_sink_info* i, int, void* self) {
        auto* s = static_cast<MinimalSwitcher*>(self);
        if (!i || !i->name || s->wanted_ != i->name) return;
        pa_operation* op = pa_context_set_default_sink(c, i->name, nullptr, nullptr);
        if (op) pa_operation_unref(op);
    }

    std::string wanted_;
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const int kPlugs = 50;

// Plugs the target sink kPlugs times; milliseconds from the load's answer to the default.
// `before` runs before each plug.
std::vector<double> plugTimes(Observer& o, const std::function<void()>& before = {}) {
    std::vector<double> times;
    for (int i = 0; i < kPlugs; ++i) {
        if (before) before();
        o.await("pq_target");
        Steady::time_point loaded;
        uint32_t module = o.load("module-null-sink", "sink_name=pq_target", &loaded);
        if (auto at = o.reached()) times.push_back(std::chrono::duration<double, std::milli>(*at - loaded).count());
        o.unload(module);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return times;
}

struct Result {
    std::vector<double> bare, sinkRecord, serverOwn, minimal, engine;
};

// The measurements on one private server of `kind`.
std::optional<Result> measure(PulseServer::Kind kind) {
    PulseServer::Options serverOptions;
    serverOptions.kind = kind;
    PulseServer server(serverOptions);
    std::string error;
    if (!server.start(&error)) {
        std::cerr << "could not start a private " << PulseServer::name(kind) << " server: " << error << std::endl;
        return std::nullopt;
    }
    Result r;
    Observer o(server.address());
    o.load("module-null-sink", "sink_name=pq_keep");
    o.load("module-null-sink", "sink_name=pq_other");

    // Baseline 1: one bare set-default round trip.
    for (int i = 0; i < kPlugs; ++i) {
        const auto begin = Steady::now();
        o.setDefault(i % 2 ? "pq_keep" : "pq_other");
        r.bare.push_back(std::chrono::duration<double, std::milli>(Steady::now() - begin).count());
    }
    for (int i = 0; i < kPlugs; ++i) {
        const auto begin = Steady::now();
        o.readSink(i % 2 ? "pq_keep" : "pq_other");
        r.sinkRecord.push_back(std::chrono::duration<double, std::milli>(Steady::now() - begin).count());
    }

    // Baseline 2: the server itself switches to the arriving sink.
    if (kind == PulseServer::Kind::PulseAudio) {
        o.setDefault("pq_keep");
        uint32_t soc = o.load("module-switch-on-connect", "ignore_virtual=no");
        r.serverOwn = plugTimes(o);
        o.unload(soc);
    } else {
        // WirePlumber brings back the default the user chose when that sink returns.
        uint32_t target = o.load("module-null-sink", "sink_name=pq_target");
        o.setDefault("pq_target");
        o.unload(target);
        r.serverOwn = plugTimes(o);
    }
    // The user's choice is pq_keep again: the server leaves an arriving sink alone.
    o.setDefault("pq_keep");

    // Baseline 3: the least a client can do, plugged the same way as the engine below.
    {
        MinimalSwitcher minimal(server.address(), "pq_target");
        r.minimal = plugTimes(o, [&] { o.setDefault("pq_keep"); });
    }
    o.setDefault("pq_keep");

    // Pebblequart's engine on PulseHardware, its main queue turned on a thread of its own.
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
        // WirePlumber remembers the engine's switch as the user's choice and would bring the
        // target back by itself: each plug starts from pq_keep chosen, on both servers alike.
        r.engine = plugTimes(o, [&] { o.setDefault("pq_keep"); });
        stop = true;
        mainThread.join();
    }
    return r;
}

}  // namespace

int main() {
    const auto pulse = measure(PulseServer::Kind::PulseAudio);
    const auto pipewire = measure(PulseServer::Kind::PipeWire);
    if (!pulse || !pipewire) return 1;
    std::printf("Hotplug to switch, %d plugs each (medians in ms; x = ratio to the same server's round trip)\n",
                kPlugs);
    std::printf("%-30s %12s %8s %12s %8s\n", "", "PulseAudio", "x", "PipeWire", "x");
    auto row = [](const char* label, const std::vector<double>& a, double aBase, const std::vector<double>& b,
                  double bBase) {
        const double ma = median(a), mb = median(b);
        std::printf("%-30s %12.3f %8.2f %12.3f %8.2f\n", label, ma, aBase > 0 ? ma / aBase : 0, mb,
                    bBase > 0 ? mb / bBase : 0);
    };
    const double pb = median(pulse->bare), wb = median(pipewire->bare);
    row("bare set-default round trip", pulse->bare, pb, pipewire->bare, wb);
    row("sink record round trip", pulse->sinkRecord, pb, pipewire->sinkRecord, wb);
    row("server's own switch", pulse->serverOwn, pb, pipewire->serverOwn, wb);
    row("minimal client", pulse->minimal, pb, pipewire->minimal, wb);
    row("Pebblequart engine", pulse->engine, pb, pipewire->engine, wb);
    std::printf("server's own switch: PulseAudio module-switch-on-connect; PipeWire: WirePlumber restoring the "
                "remembered default\n");
    for (const auto& [name, r, base] : {std::tuple{"PulseAudio", &*pulse, pb}, std::tuple{"PipeWire", &*pipewire, wb}})
        std::printf("%s samples: bare %zu, server's own %zu, minimal %zu, engine %zu; engine / minimal client %.2f; "
                    "engine within 3 round trips: %s\n",
                    name, r->bare.size(), r->serverOwn.size(), r->minimal.size(), r->engine.size(),
                    median(r->minimal) > 0 ? median(r->engine) / median(r->minimal) : 0,
                    median(r->engine) <= 3 * base ? "met" : "missed");
    return 0;
}
