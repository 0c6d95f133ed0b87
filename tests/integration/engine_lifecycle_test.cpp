// The engine on a real sound server over the server's life: another program fighting over
// the default device, the server restarting (or starting late) under a stored multi device
// ranked first, and a level meter running through a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "engine/AggregateDeviceManager.h"
#include "engine/AudioLevelMonitor.h"
#include "engine/AudioManager.h"
#include "engine/DeviceManager.h"
#include "engine/pulse/PulsePendingWrites.h"
#include "engine/pulse/PulseHardware.h"
#include "support/EngineFixture.h"
#include "support/HardwareQueries.h"
#include "support/PulseServer.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// Another program that puts its own sink back as the default whenever it finds another
// one there, asking the server as fast as it can. A process of its own, as it would be.
class DefaultSinkFighter {
public:
    DefaultSinkFighter(const PulseServer& server, std::string own) : server_(server), own_(std::move(own)) {}
    ~DefaultSinkFighter() { giveUp(); }

    void start() {
        thread_ = std::thread([this] {
            while (fighting_) {
                auto current = server_.pactl({"get-default-sink"}).out;
                while (!current.empty() && (current.back() == '\n' || current.back() == ' ')) current.pop_back();
                if (!fighting_ || current == own_) continue;
                if (server_.pactl({"set-default-sink", own_}).ok()) ++sets_;
            }
        });
    }
    void giveUp() {
        fighting_ = false;
        if (thread_.joinable()) thread_.join();
    }
    int sets() const { return sets_; }

private:
    const PulseServer& server_;
    std::string own_;
    std::thread thread_;
    std::atomic<bool> fighting_{true};
    std::atomic<int> sets_{0};
};

// The engine wired as the application wires it at launch, on a private server, with the
// wall clock: its delayed work falls due as real time passes.
struct LiveEngine {
    explicit LiveEngine(PulseServer::Options serverOptions = {}) : server(std::move(serverOptions)) {}
    PulseServer server;
    TempDir dir;
    ManualMainQueue queue;
    SystemClock clock;
    UserDefaults defaults{dir.file("defaults.json")};
    RecordingAnalytics analytics;
    RecordingNotificationCenter notifications;
    std::unique_ptr<PulseHardware> hw;
    std::unique_ptr<AudioManager> audio;
    AggregateDeviceManager aggregates{defaults};
    std::vector<Registration> listeners;
    double firstConnectionWait = 20.0;
    int connections = 0;  // later connections the engine has handled

    bool connect() {
        PulseHardware::Options options;
        options.server = server.address();
        hw = std::make_unique<PulseHardware>(queue, options);
        audio = std::make_unique<AudioManager>(*hw, queue, clock, defaults, analytics, notifications);
        listeners.push_back(audio->addDevicesListener([this] {
            aggregates.restorePendingAndRepairAggregateDevices(*audio);
            audio->handleDevicesChanged();
        }));
        listeners.push_back(audio->addDefaultDeviceListener(kPropDefaultInput, [this] { audio->enforceInputDevice(); }));
        listeners.push_back(audio->addDefaultDeviceListener(kPropDefaultOutput, [this] { audio->enforceOutputDevice(); }));
        // As the shell wires it: every later connection restores, then enforces.
        listeners.push_back(audio->addConnectionListener([this] {
            ++connections;
            aggregates.restoreAggregateDevices(*audio);
            audio->enforceInputDevice();
            audio->enforceOutputDevice();
        }));
        // A loaded machine may take longer than the layer's own wait.
        return hw->waitUntilConnected(firstConnectionWait);
    }

    // The program exits; connect() starts it anew.
    void quit() {
        listeners.clear();
        queue.drain();
        audio.reset();
        hw.reset();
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

    DefaultSinkFighter other(e.server, "pq_theirs");
    other.start();
    e.runFor(3.0);
    // Unbounded, the two would trade the default hundreds of times in these seconds; with
    // the waits doubling from a quarter second, about six switches fit.
    const size_t duringFight = e.switches("output");
    EXPECT_GE(duringFight, 3u);
    EXPECT_LE(duringFight, 10u);
    EXPECT_LE(other.sets(), 12);

    // On PipeWire the other program's last switch may take effect a moment after it returns:
    // enforcement answers that one too, so the layer and the server agree in the end.
    other.giveUp();
    EXPECT_TRUE(e.runFor(AudioManager::fightMaxDelay + 3, [&] {
        return e.defaultOutputUID() == "pq_mine" && e.server.defaultSink() == "pq_mine";
    }));
    EXPECT_EQ(e.server.defaultSink(), "pq_mine");
}

namespace {

// Two speakers that the server has from its start on, as a desktop's sound cards are.
PulseServer::Options withSpeakers() {
    PulseServer::Options options;
    options.startupModules = {"module-null-sink sink_name=pq_a sink_properties=device.description=A",
                              "module-null-sink sink_name=pq_b sink_properties=device.description=B"};
    return options;
}

AggregateDeviceConfig storeMultiDeviceFirst(LiveEngine& e) {
    AggregateDeviceConfig both;
    both.id = Uuid::generate();
    both.name = "Both";
    both.ioType = "output";
    both.subDeviceUIDs = {"pq_a", "pq_b"};
    e.aggregates.addAggregate(both);
    DeviceManager(e.defaults).saveOutputOrder(
        {SavedDevice{"Both", AudioManager::aggregateUID(both), {}, true, both.id}, saved("A", "pq_a")});
    e.defaults.setBool("ForceOutputEnabled", true);
    return both;
}

size_t countSinks(PulseServer& server, const std::string& name) {
    size_t n = 0;
    for (const auto& sink : server.sinks()) n += sink.value("name", "") == name;
    return n;
}

}  // namespace

TEST(EngineLifecycle, TheTopRankedMultiDeviceComesBackAsTheDefaultAtEveryServerStart) {
    for (bool startsLate : {false, true}) {
        SCOPED_TRACE(startsLate ? "server started after the program" : "server up at launch");
        LiveEngine e(withSpeakers());
        const auto both = storeMultiDeviceFirst(e);
        const std::string uid = AudioManager::aggregateUID(both);
        std::string error;
        if (!startsLate) {
            ASSERT_TRUE(e.server.start(&error)) << error;
        }
        e.firstConnectionWait = startsLate ? 0.5 : 20.0;
        EXPECT_NE(e.connect(), startsLate);
        e.audio->enforceInputDevice();
        e.audio->enforceOutputDevice();
        e.aggregates.restoreAggregateDevices(*e.audio);
        if (startsLate) {
            ASSERT_TRUE(e.server.start(&error)) << error;
        }
        // The layer shows our switch at once; the server has it a moment later.
        ASSERT_TRUE(e.runFor(20, [&] { return e.defaultOutputUID() == uid && e.server.defaultSink() == uid; }))
            << e.defaultOutputUID();
        EXPECT_EQ(e.server.defaultSink(), uid);

        for (bool crash : {true, false}) {
            SCOPED_TRACE(crash ? "killed" : "stopped");
            ASSERT_TRUE(e.server.restart(crash, &error)) << error;
            ASSERT_TRUE(e.runFor(20, [&] { return e.defaultOutputUID() == uid && e.server.defaultSink() == uid; }))
                << e.defaultOutputUID();
            EXPECT_EQ(e.server.defaultSink(), uid);
            EXPECT_EQ(countSinks(e.server, uid), 1u);
        }
    }
}

// On PipeWire the devices appear after its pulse server answers: the restore at a
// connection can find the members missing, and the multi device must come when they do.
TEST(EngineLifecycle, MembersArrivingAfterTheConnectionBringTheMultiDeviceBackAsTheDefault) {
    LiveEngine e;
    const auto both = storeMultiDeviceFirst(e);
    const std::string uid = AudioManager::aggregateUID(both);
    std::string error;
    ASSERT_TRUE(e.server.start(&error)) << error;
    ASSERT_TRUE(e.connect());
    e.audio->enforceInputDevice();
    e.audio->enforceOutputDevice();
    e.aggregates.restoreAggregateDevices(*e.audio);
    EXPECT_EQ(countSinks(e.server, uid), 0u);

    for (int restart = 0; restart < 2; ++restart) {
        SCOPED_TRACE(restart ? "after a restart" : "at launch");
        // One member, then a while later the other: the first alone makes nothing.
        ASSERT_TRUE(e.server.loadNullSink("pq_a", "A"));
        ASSERT_TRUE(e.runFor(10, [&] { return e.defaultOutputUID() == "pq_a"; })) << e.defaultOutputUID();
        EXPECT_EQ(countSinks(e.server, uid), 0u);
        ASSERT_TRUE(e.server.loadNullSink("pq_b", "B"));
        // The layer shows our switch at once; the server has it a moment later.
        ASSERT_TRUE(e.runFor(20, [&] { return e.defaultOutputUID() == uid && e.server.defaultSink() == uid; }))
            << e.defaultOutputUID();
        EXPECT_EQ(e.server.defaultSink(), uid);
        // Later changes of the list make no second one.
        ASSERT_TRUE(e.server.loadNullSink("pq_c", "C"));
        e.runFor(1);
        EXPECT_EQ(countSinks(e.server, uid), 1u);
        EXPECT_EQ(e.defaultOutputUID(), uid);
        if (restart) break;

        // The members are no startup modules: the server comes back without them.
        const int connections = e.connections;
        ASSERT_TRUE(e.server.restart(true, &error)) << error;
        ASSERT_TRUE(e.runFor(20, [&] { return e.connections > connections; }));
        EXPECT_EQ(countSinks(e.server, uid), 0u);
    }
}

namespace {

// The sources whose sound reaches the input multi device `uid`: the one each of its
// loopbacks reads, once per loopback ("?" for one that reads no source).
std::multiset<std::string> feeding(const PulseServer& server, const std::string& uid) {
    std::map<int64_t, std::string> names;
    for (const auto& source : server.sources()) names[source["index"].get<int64_t>()] = source.value("name", "");
    std::multiset<std::string> sources;
    for (const auto& output : server.pactlJson({"list", "source-outputs"})) {
        if (output["properties"].value("pebblequart.aggregate", "") != uid) continue;
        auto it = output["source"].is_number_integer() ? names.find(output["source"].get<int64_t>()) : names.end();
        sources.insert(it == names.end() ? "?" : it->second);
    }
    return sources;
}

}  // namespace

// A microphone that is unplugged takes its loopback into the mix with it (the loopback may
// not move to another source). Plugged back, it must be heard in the multi device again,
// once, whether the program ran meanwhile or starts after it.
TEST(EngineLifecycle, AMicrophonePluggedBackRejoinsItsInputMultiDevice) {
    LiveEngine e;
    std::string error;
    ASSERT_TRUE(e.server.start(&error)) << error;
    ASSERT_TRUE(e.server.loadNullSource("pq_desk", "Desk Mic"));
    auto headset = e.server.loadNullSource("pq_headset", "Headset Mic");
    ASSERT_TRUE(headset);
    const AggregateDeviceConfig mics{Uuid::generate(), "Mics", "input", {"pq_desk", "pq_headset"}, "pq_desk",
                                     700000000.0};
    e.aggregates.addAggregate(mics);
    const std::string uid = AudioManager::aggregateUID(mics);
    ASSERT_TRUE(e.connect());
    e.aggregates.restoreAggregateDevices(*e.audio);
    const std::multiset<std::string> whole{"pq_desk", "pq_headset"};
    ASSERT_TRUE(e.runFor(10, [&] { return feeding(e.server, uid) == whole; }));

    for (bool programRestarts : {false, true}) {
        SCOPED_TRACE(programRestarts ? "plugged back while the program was not running" : "plugged back while running");
        ASSERT_TRUE(e.server.unloadModule(*headset));
        ASSERT_TRUE(e.runFor(10, [&] { return feeding(e.server, uid) == std::multiset<std::string>{"pq_desk"}; }))
            << ::testing::PrintToString(feeding(e.server, uid));
        if (programRestarts) e.quit();
        headset = e.server.loadNullSource("pq_headset", "Headset Mic");
        ASSERT_TRUE(headset);
        if (programRestarts) {
            ASSERT_TRUE(e.connect());
            e.aggregates.restoreAggregateDevices(*e.audio);
        }
        EXPECT_TRUE(e.runFor(10, [&] { return feeding(e.server, uid) == whole; }))
            << ::testing::PrintToString(feeding(e.server, uid));
        // Later changes of the device list add no second loopback.
        const auto other = e.server.loadNullSource("pq_other", "Other Mic");
        ASSERT_TRUE(other);
        e.runFor(1);
        EXPECT_EQ(feeding(e.server, uid), whole);
        EXPECT_TRUE(e.server.source(uid).is_object());
        ASSERT_TRUE(e.server.unloadModule(*other));
    }
}

TEST(EngineLifecycle, AMeterRunningThroughARestartFallsToZeroAndResumesByItself) {
    PulseServer::Options options;
    options.startupModules = {"module-sine-source source_name=pq_sine"};
    LiveEngine e(options);
    std::string error;
    ASSERT_TRUE(e.server.start(&error)) << error;
    ASSERT_TRUE(e.connect());
    AudioLevelMonitor monitor(*e.hw, e.queue);
    monitor.start();
    ASSERT_TRUE(e.runFor(10, [&] { return monitor.level() > 0.3f; })) << monitor.level();

    e.server.kill();
    EXPECT_TRUE(e.runFor(5, [&] { return monitor.level() == 0.0f; })) << monitor.level();
    EXPECT_FALSE(monitor.engineRunning());
    ASSERT_TRUE(e.server.start(&error)) << error;
    EXPECT_TRUE(e.runFor(20, [&] { return monitor.level() > 0.3f; })) << monitor.level();
    EXPECT_TRUE(monitor.engineRunning());
    monitor.stop();
    e.queue.drain();
}

namespace {

// Speakers A and B with A the default, and B ranked first: the engine's next pass switches.
void rankBOverA(LiveEngine& e) {
    ASSERT_TRUE(e.server.pactl({"set-default-sink", "pq_a"}).ok());
    ASSERT_TRUE(e.connect());
    ASSERT_TRUE(e.hw->settle());
    DeviceManager(e.defaults).saveOutputOrder({saved("B", "pq_b"), saved("A", "pq_a")});
    e.defaults.setBool("ForceOutputEnabled", true);
}

}  // namespace

// pipewire-pulse takes a switch and leaves it to its session manager; while that hangs the
// switch is never carried out (as PulseAudio never carries out one to a device whose port
// is unavailable). Left undone, it is tried again as after an undo by another program, each
// time after a longer wait, and nothing reports a switch; reads show the server's own
// default once it has said nothing for a while.
TEST(EngineLifecycle, ASwitchTheServerTakesButNeverCarriesOutIsTriedLessAndLessOftenAndNeverReported) {
    LiveEngine e(withSpeakers());
    std::string error;
    ASSERT_TRUE(e.server.start(&error)) << error;
    if (!e.server.isPipeWire()) GTEST_SKIP() << "PulseAudio carries out every switch it takes to a private server's devices";
    rankBOverA(e);
    ASSERT_TRUE(e.server.freezeSessionManager());
    StdoutCapture out;
    const auto begin = SteadyClock::now();
    e.audio->enforceOutputDevice();
    EXPECT_EQ(e.defaultOutputUID(), "pq_b") << "reads show the switch while the server has not answered it";
    std::vector<double> attempts{0.0};
    bool serversOwnShown = false;
    e.runFor(6.5, [&] {
        const size_t made = out.count("Forcing default output device to: B");
        while (attempts.size() < made) attempts.push_back(secondsSince(begin));
        serversOwnShown = serversOwnShown || e.defaultOutputUID() == "pq_a";
        return false;
    });
    // Once at once, then after the silence, then after the silence and a wait that doubles.
    ASSERT_GE(attempts.size(), 3u);
    EXPECT_LE(attempts.size(), 5u);
    const double waits[] = {0, 0, AudioManager::fightFirstDelay, 2 * AudioManager::fightFirstDelay,
                            4 * AudioManager::fightFirstDelay};
    for (size_t i = 1; i < attempts.size(); ++i)
        EXPECT_GE(attempts[i] - attempts[i - 1], PulsePendingWrites::kPendingSeconds + waits[i] - 0.05) << "attempt " << i;
    EXPECT_TRUE(serversOwnShown);
    EXPECT_EQ(e.switches("output"), 0u);
    EXPECT_TRUE(e.notifications.posted.empty());
}

// A drag of the volume slider: every step is taken at once and read back as written. A
// PulseAudio sink that carries a passthrough stream ignores them all: once the server has
// said nothing for a while, reads show its own volume again and the slider hears of it.
TEST(EngineLifecycle, AVolumeDragIsTakenAtOnceAndAServerThatIgnoresItIsHeard) {
    LiveEngine e(withSpeakers());
    std::string error;
    ASSERT_TRUE(e.server.start(&error)) << error;
    const bool ignored = !e.server.isPipeWire();  // pipewire-pulse takes them
    ASSERT_TRUE(e.server.pactl({"set-sink-volume", "pq_a", "100%"}).ok());
    ASSERT_TRUE(e.connect());
    if (ignored) {
        ASSERT_TRUE(e.server.playPassthrough("pq_a"));
    }
    const auto a = deviceWithUID(*e.hw, "pq_a");
    ASSERT_TRUE(a);
    ASSERT_TRUE(e.hw->settle());
    e.queue.drain();
    int heard = 0;
    Registration listening = e.audio->addVolumeListener(*a, kScopeOutput, [&] { ++heard; });

    // The server keeps volumes in steps of 1/65536.
    auto volume = [&] { return e.audio->getDeviceVolume(*a, kScopeOutput).value_or(-1); };
    constexpr float kStep = 1.0f / 65536;
    for (float value : {0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f}) {
        EXPECT_TRUE(e.audio->setDeviceVolume(*a, kScopeOutput, value)) << value;
        EXPECT_NEAR(volume(), value, kStep);
    }
    const float kept = ignored ? 1.0f : 0.3f;
    EXPECT_TRUE(e.runFor(5, [&] { return std::abs(volume() - kept) <= kStep; })) << volume();
    ASSERT_TRUE(e.hw->settle());
    e.queue.drain();
    EXPECT_NEAR(volume(), kept, kStep);
    EXPECT_GE(heard, 1);
    const auto sink = e.server.sink("pq_a");
    ASSERT_FALSE(sink.is_null());
    for (const auto& [channel, v] : sink["volume"].items())
        EXPECT_NEAR(v["value"].get<double>() / 65536.0, kept, 0.002) << channel;
}

// The connection drops while a switch is on its way: PulseAudio frozen has not answered it,
// pipewire-pulse has taken it but its frozen session manager has not carried it out. No
// notification and no event tell of a switch that never happened.
TEST(EngineLifecycle, ASwitchCutOffByTheConnectionDroppingIsNeverReported) {
    LiveEngine e(withSpeakers());
    std::string error;
    ASSERT_TRUE(e.server.start(&error)) << error;
    rankBOverA(e);
    ASSERT_TRUE(e.server.isPipeWire() ? e.server.freezeSessionManager() : e.server.freezeServer());
    StdoutCapture out;
    e.audio->enforceOutputDevice();
    // Long enough for pipewire-pulse to answer, well short of the time an answered switch
    // stays pending; PulseAudio frozen answers nothing.
    e.runFor(0.3);
    e.server.kill();
    const bool noticed = e.runFor(20, [&] { return !e.hw->isConnected(); });
    ASSERT_TRUE(noticed);
    e.runFor(0.5);
    EXPECT_EQ(out.count("Forcing default output device to: B"), 1u);
    EXPECT_EQ(e.switches("output"), 0u);
    EXPECT_TRUE(e.notifications.posted.empty());
}
