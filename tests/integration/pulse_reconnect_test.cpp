// The sound server going away and coming back on the same socket: the devices disappear,
// the layer reconnects by itself, and devices, writes and listeners work again.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>

#include "engine/pulse/PulsePendingWrites.h"
#include "engine/pulse/PulseHardware.h"
#include "support/HardwareQueries.h"
#include "support/ManualMainQueue.h"
#include "support/PulseServer.h"

namespace {

// Loads two null sinks and one input source, then makes pq_a the default sink, so a connected
// layer sees exactly three devices; the tests call it again after each restart because the
// restarted server starts without them.
void loadDevices(PulseServer& server) {
    ASSERT_TRUE(server.loadNullSink("pq_a", "Speaker A"));
    ASSERT_TRUE(server.loadNullSink("pq_b", "Speaker B"));
    ASSERT_TRUE(server.loadNullSource("pq_in", "Input"));
    ASSERT_TRUE(server.pactl({"set-default-sink", "pq_a"}).ok());
}

// Points the layer at this private server's address instead of the default one, with
// connectTimeout set to 2.0; tests needing another timeout start from these options and override
// fields.
PulseHardware::Options optionsFor(const PulseServer& server) {
    PulseHardware::Options options;
    options.server = server.address();
    options.connectTimeout = 2.0;
    return options;
}

}  // namespace

TEST(PulseReconnect, ServerKilledAndStartedAgainOnTheSameSocket) {
    PulseServer server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    loadDevices(server);
    ManualMainQueue queue;
    PulseHardware hw(queue, optionsFor(server));
    ASSERT_TRUE(hw.waitUntilConnected(60.0));
    ASSERT_EQ(deviceIDs(hw).size(), 3u);
    // The old identifier is kept, with 0 if the lookup failed, so that after the restart the test
    // can check that it stays unreadable and differs from the new one.
    const AudioObjectID oldA = deviceWithUID(hw, "pq_a").value_or(0);
    // Both counters are registered before the outage, so the second half of the test shows that
    // listeners survive a reconnection without being registered again.
    FireCounter devices(hw, kAudioObjectSystemObject, {kPropDevices, kScopeGlobal, 0});
    FireCounter defaultOutput(hw, kAudioObjectSystemObject, {kPropDefaultOutput, kScopeGlobal, 0});
    std::string captureError;
    auto capture = hw.startCapture(1024, [](const float*, uint32_t) {}, captureError);
    ASSERT_TRUE(capture) << captureError;

    // The layer announces the loss through the devices and default-output listeners; waiting for
    // both ensures the following checks see the disconnected state, where reads come back empty
    // and writes fail instead of waiting.
    server.kill();
    ASSERT_TRUE(queue.runUntil([&] { return devices.count() > 0 && defaultOutput.count() > 0; }));
    EXPECT_FALSE(hw.isConnected());
    EXPECT_TRUE(deviceIDs(hw).empty());
    EXPECT_FALSE(readU32(hw, kAudioObjectSystemObject, kPropDefaultOutput));
    EXPECT_FALSE(readString(hw, oldA, kPropUID));
    EXPECT_FALSE(capture->isRunning());
    // Nothing waits on a server that is not there.
    EXPECT_NE(hw.setPropertyData(kAudioObjectSystemObject, {kPropDefaultOutput, kScopeGlobal, 0}, uint32_t(oldA)),
              kAudioNoError);
    AudioObjectID made = 0;
    AggregateDescription aggregate{"Both", "com.pebblequart.aggregate.X", {"pq_a", "pq_b"}, false, 1, "pq_a"};
    EXPECT_NE(hw.createAggregateDevice(aggregate, made), kAudioNoError);
    EXPECT_EQ(hw.captureFormat().sampleRate, 0);
    EXPECT_FALSE(hw.startCapture(1024, [](const float*, uint32_t) {}, captureError));
    // settle reports failure while there is no connection; after draining, each counter must be
    // exactly 1, so the outage is announced once per listener and not repeated.
    EXPECT_FALSE(hw.settle());
    queue.drain();
    EXPECT_EQ(devices.count(), 1);
    EXPECT_EQ(defaultOutput.count(), 1);

    // The same PulseServer object is started again, so the socket address is unchanged; the
    // 20-second wait gives the layer time to reconnect on its own, with no new PulseHardware.
    ASSERT_TRUE(server.start(&error)) << error;
    loadDevices(server);
    ASSERT_TRUE(queue.runUntil([&] { return deviceIDs(hw).size() == 3u; }, 20.0));
    ASSERT_TRUE(hw.waitUntilConnected(10.0));
    ASSERT_TRUE(queue.runUntil([&] { return devices.count() > 1 && defaultOutput.count() > 1; }));

    // The old identifiers stay dead; the returning devices work.
    auto a = deviceWithUID(hw, "pq_a"), b = deviceWithUID(hw, "pq_b");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, oldA);
    EXPECT_EQ(readU32(hw, kAudioObjectSystemObject, kPropDefaultOutput), *a);
    ASSERT_EQ(hw.setPropertyData(kAudioObjectSystemObject, {kPropDefaultOutput, kScopeGlobal, 0}, uint32_t(*b)),
              kAudioNoError);
    ASSERT_EQ(hw.setPropertyData(*b, {kPropVolume, kScopeOutput, 0}, 0.5f), kAudioNoError);
    ASSERT_TRUE(hw.settle());
    EXPECT_EQ(server.defaultSink(), "pq_b");
    // A volume of 0.5 becomes 32768, half of PulseAudio's normal full volume of 65536.
    EXPECT_EQ(server.sink("pq_b")["volume"]["front-left"]["value"], 32768);

    // Listeners registered before the outage hear changes again, once each.
    ASSERT_TRUE(hw.settle());
    // Pending notifications from the reconnection are drained and the counters reset, so the
    // following counts cover only the next default change and the added sink.
    queue.drain();
    devices.reset();
    defaultOutput.reset();
    ASSERT_TRUE(server.pactl({"set-default-sink", "pq_a"}).ok());
    auto extra = server.loadNullSink("pq_c", "Speaker C");
    ASSERT_TRUE(extra);
    ASSERT_TRUE(queue.runUntil([&] { return devices.count() > 0 && defaultOutput.count() > 0; }));
    ASSERT_TRUE(hw.settle());
    queue.drain();
    // Each change must fire exactly once; a listener attached twice by the reconnection would make
    // these counts 2.
    EXPECT_EQ(devices.count(), 1);
    EXPECT_EQ(defaultOutput.count(), 1);
    // This listener is registered on the new identifier after the reconnection; an external volume
    // change through pactl must reach it.
    FireCounter volume(hw, *a, {kPropVolume, kScopeOutput, 0});
    ASSERT_TRUE(server.pactl({"set-sink-volume", "pq_a", "25%"}).ok());
    ASSERT_TRUE(queue.runUntil([&] { return volume.count() > 0; }));

    // Capture works on the new connection.
    std::atomic<int> buffers{0};
    // The sine source gives the capture a signal, and making it the default source sends the new
    // capture there, so buffers arrive.
    ASSERT_TRUE(server.loadSineSource("pq_sine"));
    ASSERT_TRUE(server.pactl({"set-default-source", "pq_sine"}).ok());
    ASSERT_TRUE(hw.settle());
    auto again = hw.startCapture(1024, [&](const float*, uint32_t) { ++buffers; }, captureError);
    ASSERT_TRUE(again) << captureError;
    ASSERT_TRUE(queue.runUntil([&] { return buffers.load() > 0; }, 20.0));
}

// The same recovery after an orderly stop rather than a kill: the device list empties, the
// listener fires, and all three devices return, the input source included.
TEST(PulseReconnect, ServerStoppedCleanlyAndStartedAgain) {
    PulseServer server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    loadDevices(server);
    ManualMainQueue queue;
    PulseHardware hw(queue, optionsFor(server));
    FireCounter devices(hw, kAudioObjectSystemObject, {kPropDevices, kScopeGlobal, 0});
    server.stop();
    ASSERT_TRUE(queue.runUntil([&] { return deviceIDs(hw).empty() && devices.count() > 0; }));
    ASSERT_TRUE(server.start(&error)) << error;
    loadDevices(server);
    ASSERT_TRUE(queue.runUntil([&] { return deviceIDs(hw).size() == 3u; }, 20.0));
    EXPECT_TRUE(deviceWithUID(hw, "pq_in"));
}

// No server exists when the layer is built, so construction must not fail; connectTimeout is cut
// to 0.3 from optionsFor's 2.0 by a lambda that builds the options in place.
TEST(PulseReconnect, NoServerAtStartThenOneAppears) {
    PulseServer server;  // not started yet
    ManualMainQueue queue;
    PulseHardware hw(queue, [&] {
        auto options = optionsFor(server);
        options.connectTimeout = 0.3;
        return options;
    }());
    EXPECT_FALSE(hw.isConnected());
    EXPECT_TRUE(deviceIDs(hw).empty());
    FireCounter devices(hw, kAudioObjectSystemObject, {kPropDevices, kScopeGlobal, 0});
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    loadDevices(server);
    ASSERT_TRUE(queue.runUntil([&] { return deviceIDs(hw).size() == 3u && devices.count() > 0; }, 20.0));
    EXPECT_TRUE(hw.isConnected());
}

// With no server option given, the layer finds the server through PULSE_SERVER. The previous value
// is saved and restored, or removed if it was unset, after the inner scope has destroyed the
// layer.
TEST(PulseReconnect, DefaultOptionsReachTheServerNamedByPulseServer) {
    PulseServer server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    loadDevices(server);
    const char* before = std::getenv("PULSE_SERVER");
    const std::string saved = before ? before : "";
    setenv("PULSE_SERVER", server.address().c_str(), 1);
    ManualMainQueue queue;
    {
        PulseHardware hw(queue);
        EXPECT_TRUE(hw.isConnected());
        EXPECT_TRUE(deviceWithUID(hw, "pq_b"));
    }
    if (before)
        setenv("PULSE_SERVER", saved.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
}

TEST(PulseReconnect, AFrozenServerHoldsUpNoWrite) {
    PulseServer server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    loadDevices(server);
    ManualMainQueue queue;
    auto options = optionsFor(server);
    // operationTimeout is 0.5, so the two waits of kPendingSeconds below last longer than any
    // request is waited for.
    options.operationTimeout = 0.5;
    PulseHardware hw(queue, options);
    auto a = deviceWithUID(hw, "pq_a"), b = deviceWithUID(hw, "pq_b");
    ASSERT_TRUE(a && b);
    ASSERT_EQ(readU32(hw, kAudioObjectSystemObject, kPropDefaultOutput), *a);

    // Writes return at once, and reads show them while the server says nothing, for longer
    // than any request is waited for.
    ASSERT_TRUE(server.freezeServer());
    EXPECT_EQ(hw.setPropertyData(kAudioObjectSystemObject, {kPropDefaultOutput, kScopeGlobal, 0}, uint32_t(*b)),
              kAudioNoError);
    EXPECT_EQ(hw.setPropertyData(*a, {kPropMute, kScopeOutput, 0}, uint32_t(1)), kAudioNoError);
    // Two rounds of kPendingSeconds each: reads must keep returning the written values throughout,
    // though the frozen server has confirmed neither write; the predicate is always false, so
    // runUntil just lets the time pass.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(readU32(hw, *a, kPropMute, kScopeOutput), 1u);
        EXPECT_EQ(readU32(hw, kAudioObjectSystemObject, kPropDefaultOutput), *b);
        queue.runUntil([] { return false; }, PulsePendingWrites::kPendingSeconds);
    }
    ASSERT_TRUE(server.thaw());

    // Woken, the server carries them out, and reads go on showing them.
    ASSERT_TRUE(hw.settle());
    queue.drain();
    // After the thaw, the server itself holds both writes: pq_b is default and pq_a is muted.
    EXPECT_EQ(server.defaultSink(), "pq_b");
    EXPECT_TRUE(server.sink("pq_a")["mute"].get<bool>());
    EXPECT_EQ(readU32(hw, *a, kPropMute, kScopeOutput), 1u);
    EXPECT_EQ(readU32(hw, kAudioObjectSystemObject, kPropDefaultOutput), *b);
    // A later write back to pq_a applies normally, so the earlier pending writes do not keep
    // overriding what reads show.
    ASSERT_EQ(hw.setPropertyData(kAudioObjectSystemObject, {kPropDefaultOutput, kScopeGlobal, 0}, uint32_t(*a)),
              kAudioNoError);
    ASSERT_TRUE(hw.settle());
    EXPECT_EQ(server.defaultSink(), "pq_a");
    EXPECT_EQ(readU32(hw, kAudioObjectSystemObject, kPropDefaultOutput), *a);
}
