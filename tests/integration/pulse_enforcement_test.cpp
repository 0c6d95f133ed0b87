// The engine's enforcement on a real sound server: with automatic output switching on and
// the order B, A stored, B's sink appearing makes it the server's default, and its leaving
// hands the default back, with nothing acting but the engine's own listeners.
#include <gtest/gtest.h>

#include "engine/AudioManager.h"
#include "engine/DeviceManager.h"
#include "engine/UserDefaults.h"
#include "engine/pulse/PulseHardware.h"
#include "support/FakeClock.h"
#include "support/ManualMainQueue.h"
#include "support/PulseServer.h"
#include "support/RecordingFakes.h"

namespace {

SavedDevice saved(const std::string& name, const std::string& uid) { return SavedDevice{name, uid, {}, false, {}}; }

}  // namespace

TEST(PulseEnforcement, ArrivingPreferredOutputBecomesTheServersDefaultByItself) {
    PulseServer server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    ASSERT_TRUE(server.loadNullSink("pq_a", "Speaker A"));
    ASSERT_TRUE(server.loadNullSource("pq_in", "Input"));
    ASSERT_EQ(server.defaultSink(), "pq_a");

    ManualMainQueue queue;
    FakeClock clock;
    UserDefaults defaults;  // in memory
    RecordingAnalytics analytics;
    RecordingNotificationCenter notifications;
    PulseHardware::Options options;
    options.server = server.address();
    PulseHardware hardware(queue, options);
    ASSERT_TRUE(hardware.waitUntilConnected(60.0));
    AudioManager audio(hardware, queue, clock, defaults, analytics, notifications);

    DeviceManager(defaults).saveOutputOrder({saved("Speaker B", "pq_b"), saved("Speaker A", "pq_a")});
    defaults.setBool(audio.forceOutputKey, true);
    // As at start-up: the three listeners, then one pass per direction.
    Registration devices = audio.addDevicesListener([&] { audio.handleDevicesChanged(); });
    Registration input = audio.addDefaultDeviceListener(kPropDefaultInput, [&] { audio.enforceInputDevice(); });
    Registration output = audio.addDefaultDeviceListener(kPropDefaultOutput, [&] { audio.enforceOutputDevice(); });
    audio.enforceInputDevice();
    audio.enforceOutputDevice();
    queue.drain();
    EXPECT_TRUE(notifications.posted.empty()) << "A is already the default";

    auto b = server.loadNullSink("pq_b", "Speaker B");
    ASSERT_TRUE(b);
    ASSERT_TRUE(queue.runUntil([&] { return server.defaultSink() == "pq_b"; }));
    // The switch's own report starts one more pass, which finds nothing to do.
    ASSERT_TRUE(hardware.settle());
    queue.drain();
    ASSERT_EQ(notifications.posted.size(), 1u);
    EXPECT_EQ(notifications.posted[0].title, "Speaker B is active");
    EXPECT_EQ(notifications.posted[0].body,
              "The default output device has been changed from Speaker A to Speaker B.");
    size_t enforced = 0;
    for (const auto& name : analytics.eventNames()) enforced += name == "device_enforced";
    EXPECT_EQ(enforced, 1u);
    EXPECT_EQ(server.defaultSink(), "pq_b");

    // B leaves: the server falls back to A, which is next in the order and already default.
    clock.advance(5);
    ASSERT_TRUE(server.unloadModule(*b));
    ASSERT_TRUE(queue.runUntil([&] { return server.defaultSink() == "pq_a"; }));
    ASSERT_TRUE(hardware.settle());
    queue.drain();
    EXPECT_EQ(server.defaultSink(), "pq_a");
    EXPECT_EQ(notifications.posted.size(), 1u);
}
