// The engine on a real sound server under stress: the server dying and coming back, bursts
// of devices, and hostile text on its way into module arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "engine/AggregateDeviceManager.h"
#include "engine/AudioManager.h"
#include "engine/DeviceManager.h"
#include "engine/pulse/PulseHardware.h"
#include "support/EngineFixture.h"
#include "support/HardwareQueries.h"
#include "support/PulseServer.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// The engine wired as the application wires it at launch, on a private server.
struct EngineOnPulse {
    PulseServer server;
    TempDir dir;
    ManualMainQueue queue;
    FakeClock clock;
    UserDefaults defaults{dir.file("defaults.json")};
    RecordingAnalytics analytics;
    RecordingNotificationCenter notifications;
    std::unique_ptr<PulseHardware> hw;
    std::unique_ptr<AudioManager> audio;
    std::vector<Registration> listeners;
    double longestTurn = 0;  // seconds the main thread spent in its longest turn

    bool start() {
        std::string error;
        if (!server.start(&error)) {
            ADD_FAILURE() << error;
            return false;
        }
        PulseHardware::Options options;
        options.server = server.address();
        hw = std::make_unique<PulseHardware>(queue, options);
        audio = std::make_unique<AudioManager>(*hw, queue, clock, defaults, analytics, notifications);
        listeners.push_back(audio->addDevicesListener([this] { audio->handleDevicesChanged(); }));
        listeners.push_back(audio->addDefaultDeviceListener(kPropDefaultInput, [this] { audio->enforceInputDevice(); }));
        listeners.push_back(audio->addDefaultDeviceListener(kPropDefaultOutput, [this] { audio->enforceOutputDevice(); }));
        return hw->isConnected();
    }

    // Turns the main queue until `done`, timing every turn; its delayed work falls due as
    // real time passes.
    bool runUntil(const std::function<bool()>& done, double seconds = 15) {
        const auto start = SteadyClock::now();
        const auto deadline = start + std::chrono::duration_cast<SteadyClock::duration>(
                                          std::chrono::duration<double>(seconds));
        double turned = 0;
        while (SteadyClock::now() < deadline) {
            const auto begin = SteadyClock::now();
            const double elapsed = std::chrono::duration<double>(begin - start).count();
            queue.advance(elapsed - turned);
            turned = elapsed;
            queue.runOnce();
            longestTurn = std::max(longestTurn, std::chrono::duration<double>(SteadyClock::now() - begin).count());
            if (done()) return true;
            queue.runUntil([&] { return queue.pending() > 0 || done(); }, 0.05);
        }
        return done();
    }

    void storeOutputOrder(const std::vector<std::string>& names) {
        std::vector<SavedDevice> order;
        for (const auto& n : names) order.push_back(saved(n, n));
        DeviceManager(defaults).saveOutputOrder(order);
        defaults.setBool("ForceOutputEnabled", true);
    }
};

TEST(Reliability, ServerRestartReconnectsAndEnforcesAgainWithoutBlocking) {
    EngineOnPulse e;
    ASSERT_TRUE(e.start());
    e.storeOutputOrder({"pq_b", "pq_a"});
    ASSERT_TRUE(e.server.loadNullSink("pq_a", "Sink A"));
    ASSERT_TRUE(e.server.loadNullSink("pq_b", "Sink B"));
    ASSERT_TRUE(e.runUntil([&] { return e.server.defaultSink() == "pq_b"; })) << e.server.defaultSink();

    for (bool crash : {true, false}) {
        SCOPED_TRACE(crash ? "crash" : "orderly stop");
        e.longestTurn = 0;
        // Restarts come seconds apart; on a frozen clock each would undo the last one's switch.
        e.clock.advance(AudioManager::fightQuietSeconds + 1);
        if (crash)
            e.server.kill();
        else
            e.server.stop();
        // The devices disappear for the engine while the server is gone.
        ASSERT_TRUE(e.runUntil([&] { return e.audio->getDevices(kScopeOutput).empty(); }));
        std::string error;
        ASSERT_TRUE(e.server.start(&error)) << error;
        ASSERT_TRUE(e.server.loadNullSink("pq_a", "Sink A"));
        ASSERT_TRUE(e.server.loadNullSink("pq_b", "Sink B"));
        // A fresh server picks its own default; the engine puts the stored first back.
        e.server.pactl({"set-default-sink", "pq_a"});
        EXPECT_TRUE(e.runUntil([&] { return e.server.defaultSink() == "pq_b"; })) << e.server.defaultSink();
        EXPECT_LT(e.longestTurn, 1.0);
    }
}

TEST(Reliability, BurstOfDevicesEndsOnTheFirstPresentStoredDeviceWithNothingLeaked) {
    EngineOnPulse e;
    ASSERT_TRUE(e.start());
    e.storeOutputOrder({"pq_burst_3", "pq_burst_1", "pq_keep"});
    ASSERT_TRUE(e.server.loadNullSink("pq_keep", "Keep"));
    ASSERT_TRUE(e.runUntil([&] { return e.server.defaultSink() == "pq_keep"; }));
    e.runUntil([] { return false; }, 0.5);
    [[maybe_unused]] const long before = residentKilobytes();

    // 100 additions and 100 removals, in waves of ten.
    for (int wave = 0; wave < 10; ++wave) {
        std::vector<uint32_t> modules;
        for (int i = 0; i < 10; ++i) {
            auto m = e.server.loadNullSink("pq_burst_" + std::to_string(i), "Burst " + std::to_string(i));
            ASSERT_TRUE(m);
            modules.push_back(*m);
        }
        e.queue.drain();
        for (int i = 0; i < 10; ++i)
            if (wave < 9 || i != 1) e.server.unloadModule(modules[size_t(i)]);
        e.queue.drain();
    }
    // Only pq_burst_1 of the burst remains: it ranks above pq_keep.
    ASSERT_TRUE(e.runUntil([&] { return e.server.defaultSink() == "pq_burst_1"; })) << e.server.defaultSink();
    ASSERT_TRUE(e.hw->settle());
    e.runUntil([] { return false; }, 1.0);
    EXPECT_EQ(e.server.defaultSink(), "pq_burst_1");
    [[maybe_unused]] const long after = residentKilobytes();
#ifndef __SANITIZE_ADDRESS__  // ASan's quarantine holds freed memory; LeakSanitizer checks leaks there
    EXPECT_LT(after - before, 4096) << "resident memory grew from " << before << " kB to " << after << " kB";
#endif
    // Nothing was registered on the way: the engine's three listeners are all there is.
    EXPECT_EQ(e.listeners.size(), 3u);
}

TEST(Reliability, HostileAggregateNamesReachTheServerUnchanged) {
    EngineOnPulse e;
    ASSERT_TRUE(e.start());
    ASSERT_TRUE(e.server.loadNullSink("pq_member", "Member"));
    ASSERT_TRUE(e.hw->settle());
    // pipewire-pulse keeps escapes, so a description with a quote or backslash and a space
    // reaches it with look-alike characters (the second entry); the layer reads the name
    // as typed on both servers.
    const std::pair<std::string, std::string> names[] = {
        {"Quote \" and 'tick'", "Quote \u201D and \u2019tick\u2019"},
        {"back\\slash \\\" end\\", "back\u29F5slash \u29F5\u201D end\u29F5"},
        {"key=value sink_name=evil", ""},
        {"line\nbreak and\ttab", ""},
        {"control \x01\x1f chars", ""},
        {"emoji \xF0\x9F\x8E\xA7 and ünïcödé", ""},
    };
    for (const auto& [name, pipewireShows] : names) {
        SCOPED_TRACE(name);
        const auto modulesBefore = e.server.pactlJson({"list", "modules"}).size();
        AggregateDeviceConfig config{Uuid::generate(), name, "output", {"pq_member"}, std::nullopt, 0};
        StdoutCapture out;
        auto id = e.audio->createAggregateDevice(config);
        ASSERT_TRUE(id);
        auto sink = e.server.sink(AudioManager::aggregateUID(config));
        ASSERT_FALSE(sink.is_null());
        // pactl's JSON output gives up on non-ASCII text and most control characters; the
        // layer's mirror holds what the server reported for the sink in every case.
        const bool ascii = std::all_of(name.begin(), name.end(), [](char c) {
            return c == '\n' || c == '\t' || ((unsigned char)c >= 0x20 && (unsigned char)c < 0x7f);
        });
        const std::string uid = AudioManager::aggregateUID(config);
        if (e.server.isPipeWire() && !pipewireShows.empty()) {
            EXPECT_EQ(e.server.sinkDescription(uid), pipewireShows);
        } else if (ascii) {
            EXPECT_EQ(sink["properties"].value("device.description", ""), name);
        }
        ASSERT_TRUE(e.hw->settle());
        EXPECT_EQ(readString(*e.hw, *id, kPropName, kScopeInput), name);
        // No sink named after a fragment of the text, and only our own modules were added.
        EXPECT_TRUE(e.server.sink("evil").is_null());
        EXPECT_TRUE(e.audio->destroyAggregateDevice(AudioManager::aggregateUID(config)));
        ASSERT_TRUE(e.hw->settle());
        EXPECT_EQ(e.server.pactlJson({"list", "modules"}).size(), modulesBefore);
    }
}

TEST(Reliability, AVeryLongNameIsRefusedOrCutCleanly) {
    EngineOnPulse e;
    ASSERT_TRUE(e.start());
    ASSERT_TRUE(e.server.loadNullSink("pq_member", "Member"));
    ASSERT_TRUE(e.hw->settle());
    AggregateDeviceConfig config{Uuid::generate(), std::string(10000, 'n'), "output", {"pq_member"}, std::nullopt, 0};
    const auto modulesBefore = e.server.pactlJson({"list", "modules"}).size();
    StdoutCapture out;
    auto id = e.audio->createAggregateDevice(config);
    ASSERT_TRUE(e.hw->settle());
    if (id) {
        auto sink = e.server.sink(AudioManager::aggregateUID(config));
        ASSERT_FALSE(sink.is_null());
        const std::string description = sink["properties"].value("device.description", "");
        EXPECT_FALSE(description.empty());
        EXPECT_EQ(description, std::string(description.size(), 'n'));
        EXPECT_TRUE(e.audio->destroyAggregateDevice(AudioManager::aggregateUID(config)));
        ASSERT_TRUE(e.hw->settle());
    }
    EXPECT_EQ(e.server.pactlJson({"list", "modules"}).size(), modulesBefore);
    EXPECT_TRUE(e.server.running());
}

}  // namespace
