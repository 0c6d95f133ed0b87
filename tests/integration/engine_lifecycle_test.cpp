// The engine on a real sound server over the server's life: another program fighting over
// the default device.
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "engine/AudioManager.h"
#include "engine/DeviceManager.h"
#include "engine/pulse/PulseHardware.h"
#include "support/EngineFixture.h"
#include "support/PulseServer.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// A second client of the server that makes its own sink the default whenever the default
// changes, as a program that insists on its choice would.
class DefaultSinkFighter {
public:
    DefaultSinkFighter(std::string server, std::string own) : server_(std::move(server)), own_(std::move(own)) {}
    ~DefaultSinkFighter() {
        if (!loop_) return;
        pa_threaded_mainloop_lock(loop_);
        if (context_) {
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    // Connects and starts fighting; false when the server does not take the connection.
    bool start() {
        loop_ = pa_threaded_mainloop_new();
        pa_threaded_mainloop_lock(loop_);
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Default fighter");
        pa_context_set_state_callback(context_, &DefaultSinkFighter::onState, this);
        pa_context_set_subscribe_callback(context_, &DefaultSinkFighter::onEvent, this);
        pa_context_connect(context_, server_.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr);
        pa_threaded_mainloop_start(loop_);
        const auto begin = SteadyClock::now();
        while (!ready_ && !failed_ && secondsSince(begin) < 5) pa_threaded_mainloop_wait(loop_);
        const bool ok = ready_;
        if (ok) {
            pa_operation_unref(pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr));
            pa_operation_unref(pa_context_get_server_info(context_, &DefaultSinkFighter::onInfo, this));
        }
        pa_threaded_mainloop_unlock(loop_);
        return ok;
    }
    void giveUp() { fighting_ = false; }
    int sets() const { return sets_; }

private:
    static void onState(pa_context* c, void* userdata) {
        auto* self = static_cast<DefaultSinkFighter*>(userdata);
        const auto state = pa_context_get_state(c);
        self->ready_ = self->ready_ || state == PA_CONTEXT_READY;
        self->failed_ = self->failed_ || state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
        pa_threaded_mainloop_signal(self->loop_, 0);
    }
    static void onEvent(pa_context* c, pa_subscription_event_type_t, uint32_t, void* userdata) {
        if (auto* op = pa_context_get_server_info(c, &DefaultSinkFighter::onInfo, userdata)) pa_operation_unref(op);
    }
    static void onInfo(pa_context* c, const pa_server_info* info, void* userdata) {
        auto* self = static_cast<DefaultSinkFighter*>(userdata);
        if (!info || !self->fighting_ || self->own_ == (info->default_sink_name ? info->default_sink_name : "")) return;
        ++self->sets_;
        if (auto* op = pa_context_set_default_sink(c, self->own_.c_str(), nullptr, nullptr)) pa_operation_unref(op);
    }

    std::string server_, own_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false, failed_ = false;  // loop lock held
    std::atomic<bool> fighting_{true};
    std::atomic<int> sets_{0};
};

// The engine wired as the application wires it at launch, on a private server, with the
// wall clock: its delayed work falls due as real time passes.
struct LiveEngine {
    PulseServer server;
    TempDir dir;
    ManualMainQueue queue;
    SystemClock clock;
    UserDefaults defaults{dir.file("defaults.json")};
    RecordingAnalytics analytics;
    RecordingNotificationCenter notifications;
    std::unique_ptr<PulseHardware> hw;
    std::unique_ptr<AudioManager> audio;
    std::vector<Registration> listeners;

    bool connect() {
        PulseHardware::Options options;
        options.server = server.address();
        hw = std::make_unique<PulseHardware>(queue, options);
        audio = std::make_unique<AudioManager>(*hw, queue, clock, defaults, analytics, notifications);
        listeners.push_back(audio->addDevicesListener([this] { audio->handleDevicesChanged(); }));
        listeners.push_back(audio->addDefaultDeviceListener(kPropDefaultInput, [this] { audio->enforceInputDevice(); }));
        listeners.push_back(audio->addDefaultDeviceListener(kPropDefaultOutput, [this] { audio->enforceOutputDevice(); }));
        // A loaded machine may take longer than the layer's own wait.
        return hw->waitUntilConnected(20.0);
    }

    // Turns the queue for up to `seconds` of real time, with its virtual time following the
    // wall clock, until `done` holds.
    bool runFor(double seconds, const std::function<bool()>& done = [] { return false; }) {
        const auto begin = SteadyClock::now();
        double turned = 0;
        for (;;) {
            const double elapsed = secondsSince(begin);
            queue.advance(elapsed - turned);
            turned = elapsed;
            if (done()) return true;
            if (elapsed >= seconds) return false;
            queue.runUntil([&] { return queue.pending() > 0; }, 0.01);
        }
    }

    std::string defaultOutputUID() {
        auto id = audio->getDefaultDevice(kPropDefaultOutput);
        return id ? audio->getDeviceUID(*id) : std::string();
    }

    size_t switches(const std::string& type) const {
        return size_t(std::count_if(analytics.events.begin(), analytics.events.end(), [&](const auto& e) {
            auto it = e.params.find("type");
            return e.name == "device_enforced" && it != e.params.end() && std::get<std::string>(it->second) == type;
        }));
    }
};

}  // namespace

TEST(EngineLifecycle, AFightOverTheDefaultStaysBoundedAndEnforcementWinsOnceItStops) {
    LiveEngine e;
    std::string error;
    ASSERT_TRUE(e.server.start(&error)) << error;
    ASSERT_TRUE(e.server.loadNullSink("pq_mine", "Mine"));
    ASSERT_TRUE(e.server.loadNullSink("pq_theirs", "Theirs"));
    ASSERT_TRUE(e.server.pactl({"set-default-sink", "pq_theirs"}).ok());
    ASSERT_TRUE(e.connect());
    DeviceManager(e.defaults).saveOutputOrder({saved("Mine", "pq_mine"), saved("Theirs", "pq_theirs")});
    e.defaults.setBool("ForceOutputEnabled", true);
    e.audio->enforceOutputDevice();

    DefaultSinkFighter other(e.server.address(), "pq_theirs");
    ASSERT_TRUE(other.start());
    e.runFor(3.0);
    // Unbounded, the two would trade the default hundreds of times in these seconds; with
    // the waits doubling from a quarter second, about six switches fit.
    const size_t duringFight = e.switches("output");
    EXPECT_GE(duringFight, 3u);
    EXPECT_LE(duringFight, 10u);
    EXPECT_LE(other.sets(), 12);

    other.giveUp();
    EXPECT_TRUE(e.runFor(AudioManager::fightMaxDelay + 3, [&] { return e.defaultOutputUID() == "pq_mine"; }));
    EXPECT_EQ(e.server.defaultSink(), "pq_mine");
}
