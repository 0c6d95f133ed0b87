// The engine's enforcement on a real sound server, with nothing acting but the engine's own
// listeners: a preferred output that arrives becomes the server's default and its leaving
// hands the default back; switches that follow each other quickly are announced as the
// server made them.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/AudioManager.h"
#include "engine/DeviceManager.h"
#include "engine/UserDefaults.h"
#include "engine/pulse/PulseHardware.h"
#include "support/EngineFixture.h"
#include "support/FakeClock.h"
#include "support/ManualMainQueue.h"
#include "support/PulseServer.h"
#include "support/RecordingFakes.h"

namespace {

// The engine wired as at start-up (the three listeners, then one pass per direction) on a
// private server, with automatic output switching on.
struct Enforcing {
    PulseServer server;
    ManualMainQueue queue;
    FakeClock clock;
    UserDefaults defaults;  // in memory
    RecordingAnalytics analytics;
    RecordingNotificationCenter notifications;
    std::unique_ptr<PulseHardware> hardware;
    std::unique_ptr<AudioManager> audio;
    std::vector<Registration> listeners;

    // Starts the server with `sinks` (name, description), the first one the default.
    void start(const std::vector<std::pair<std::string, std::string>>& sinks, const std::vector<SavedDevice>& order) {
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        for (const auto& [name, description] : sinks) ASSERT_TRUE(server.loadNullSink(name, description));
        ASSERT_TRUE(server.loadNullSource("pq_in", "Input"));
        ASSERT_TRUE(server.pactl({"set-default-sink", sinks.front().first}).ok());
        ASSERT_TRUE(queue.runUntil([&] { return server.defaultSink() == sinks.front().first; }));
        PulseHardware::Options options;
        options.server = server.address();
        hardware = std::make_unique<PulseHardware>(queue, options);
        ASSERT_TRUE(hardware->waitUntilConnected(60.0));
        audio = std::make_unique<AudioManager>(*hardware, queue, clock, defaults, analytics, notifications);
        DeviceManager(defaults).saveOutputOrder(order);
        defaults.setBool(audio->forceOutputKey, true);
        listeners.push_back(audio->addDevicesListener([this] { audio->handleDevicesChanged(); }));
        listeners.push_back(audio->addDefaultDeviceListener(kPropDefaultInput, [this] { audio->enforceInputDevice(); }));
        listeners.push_back(audio->addDefaultDeviceListener(kPropDefaultOutput, [this] { audio->enforceOutputDevice(); }));
        audio->enforceInputDevice();
        audio->enforceOutputDevice();
        ASSERT_TRUE(hardware->settle());
        queue.drain();
    }

    // Until the server's default sink is `name` and everything it announced was handled.
    bool settleOn(const std::string& name) {
        if (!queue.runUntil([&] { return server.defaultSink() == name; })) return false;
        if (!hardware->settle()) return false;
        queue.drain();
        return true;
    }

    // Moves the engine's clock and its main queue's time together.
    void advance(double seconds) {
        clock.advance(seconds);
        queue.advance(seconds);
    }

    size_t enforced() const {
        const auto names = analytics.eventNames();
        return size_t(std::count(names.begin(), names.end(), "device_enforced"));
    }
};

}  // namespace

TEST(PulseEnforcement, ArrivingPreferredOutputBecomesTheServersDefaultByItself) {
    Enforcing e;
    e.start({{"pq_a", "Speaker A"}}, {saved("Speaker B", "pq_b"), saved("Speaker A", "pq_a")});
    EXPECT_TRUE(e.notifications.posted.empty()) << "A is already the default";

    auto b = e.server.loadNullSink("pq_b", "Speaker B");
    ASSERT_TRUE(b);
    // The switch's own report starts one more pass, which finds nothing to do.
    ASSERT_TRUE(e.settleOn("pq_b"));
    ASSERT_EQ(e.notifications.posted.size(), 1u);
    EXPECT_EQ(e.notifications.posted[0].title, "Speaker B is active");
    EXPECT_EQ(e.notifications.posted[0].body, "The default output device has been changed from Speaker A to Speaker B.");
    EXPECT_EQ(e.enforced(), 1u);
    EXPECT_EQ(e.server.defaultSink(), "pq_b");

    // B leaves: the server falls back to A, which is next in the order and already default.
    e.advance(5);
    ASSERT_TRUE(e.server.unloadModule(*b));
    ASSERT_TRUE(e.settleOn("pq_a"));
    EXPECT_EQ(e.notifications.posted.size(), 1u);
}

// The ranking changes twice before the server has carried out the first switch (two quick
// hotplugs): PulseAudio holds both writes unread, WirePlumber takes both at once when it
// wakes. The server goes from Speakers straight to Dock, and the announcement says so:
// Monitor was never the default.
TEST(PulseEnforcement, TwoSwitchesBeforeTheServerCarriedOutTheFirstAreAnnouncedFromTheDefaultItHad) {
    Enforcing e;
    e.start({{"pq_speakers", "Speakers"}, {"pq_monitor", "Monitor"}, {"pq_dock", "Dock"}},
            {saved("Speakers", "pq_speakers")});
    ASSERT_TRUE(e.notifications.posted.empty());

    ASSERT_TRUE(e.server.isPipeWire() ? e.server.freezeSessionManager() : e.server.freezeServer());
    DeviceManager(e.defaults)
        .saveOutputOrder({saved("Monitor", "pq_monitor"), saved("Dock", "pq_dock"), saved("Speakers", "pq_speakers")});
    e.audio->enforceOutputDevice();
    DeviceManager(e.defaults)
        .saveOutputOrder({saved("Dock", "pq_dock"), saved("Monitor", "pq_monitor"), saved("Speakers", "pq_speakers")});
    e.audio->enforceOutputDevice();
    ASSERT_TRUE(e.server.thaw());

    ASSERT_TRUE(e.settleOn("pq_dock"));
    ASSERT_FALSE(e.notifications.posted.empty());
    EXPECT_EQ(e.notifications.posted.back().title, "Dock is active");
    EXPECT_EQ(e.notifications.posted.back().body, "The default output device has been changed from Speakers to Dock.");
    EXPECT_EQ(e.notifications.posted.size(), 1u);
    ASSERT_FALSE(e.analytics.events.empty());
    EXPECT_EQ(e.analytics.events.back().params.at("previous_device"), AnalyticsValue(std::string("Speakers")));
    EXPECT_EQ(e.server.defaultSink(), "pq_dock");
}

// A second switch inside the notifications' one-second window is not announced at once; the
// user is not left with an announcement of a device that is no longer the default.
TEST(PulseEnforcement, ASwitchInsideTheNotificationWindowIsAnnouncedWhenTheWindowEnds) {
    Enforcing e;
    e.start({{"pq_speakers", "Speakers"}, {"pq_monitor", "Monitor"}, {"pq_dock", "Dock"}},
            {saved("Speakers", "pq_speakers")});
    StdoutCapture out;

    DeviceManager(e.defaults).saveOutputOrder({saved("Monitor", "pq_monitor"), saved("Speakers", "pq_speakers")});
    e.audio->enforceOutputDevice();
    ASSERT_TRUE(e.settleOn("pq_monitor"));
    ASSERT_EQ(e.notifications.posted.size(), 1u);
    EXPECT_EQ(e.notifications.posted[0].title, "Monitor is active");

    e.advance(0.4);
    DeviceManager(e.defaults)
        .saveOutputOrder({saved("Dock", "pq_dock"), saved("Monitor", "pq_monitor"), saved("Speakers", "pq_speakers")});
    e.audio->enforceOutputDevice();
    ASSERT_TRUE(e.settleOn("pq_dock"));
    EXPECT_EQ(e.notifications.posted.size(), 1u) << "inside the window";
    EXPECT_EQ(out.count("Skipping notification to avoid spamming"), 1u);
    EXPECT_EQ(e.enforced(), 2u);

    e.advance(0.59);
    EXPECT_EQ(e.notifications.posted.size(), 1u);
    e.advance(0.02);
    ASSERT_EQ(e.notifications.posted.size(), 2u);
    EXPECT_EQ(e.notifications.posted[1].title, "Dock is active");
    EXPECT_EQ(e.notifications.posted[1].body, "The default output device has been changed from Monitor to Dock.");
    e.advance(5);
    EXPECT_EQ(e.notifications.posted.size(), 2u);
}
