// The device service's aggregate devices, their restore at launch and the level meter,
// end to end on a private PulseAudio server, checked against what pactl reports.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "engine/AggregateDeviceManager.h"
#include "engine/AudioLevelMonitor.h"
#include "engine/pulse/PulseHardware.h"
#include "support/EngineFixture.h"
#include "support/PulseServer.h"

namespace {

// Created by the global environment before the first test and deleted after the last. Each fixture
// asserts it is set.
PulseServer* server = nullptr;

// Starts one private server for the whole run and loads the devices the tests name: two null
// sinks, a silent null source, a sine source, and a second sine source that is then muted.
class PulseEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        server = new PulseServer();
        std::string error;
        ASSERT_TRUE(server->start(&error)) << error;
        ASSERT_TRUE(server->loadNullSink("pq_a", "Speaker A"));
        ASSERT_TRUE(server->loadNullSink("pq_b", "Speaker B"));
        ASSERT_TRUE(server->loadNullSource("pq_quiet", "Quiet Input"));
        ASSERT_TRUE(server->loadSineSource("pq_sine"));
        ASSERT_TRUE(server->loadSineSource("pq_sine_muted", 1000));
        ASSERT_TRUE(server->pactl({"set-source-mute", "pq_sine_muted", "1"}).ok());
    }
    void TearDown() override {
        delete server;
        server = nullptr;
    }
};

// Registering during static initialisation makes gtest run SetUp before the first test and
// TearDown after the last. gtest owns the environment object from here on.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PulseEnvironment);

// pactl output that is not an array counts as zero entries, so the count comparisons never throw.
size_t count(const nlohmann::json& list) { return list.is_array() ? list.size() : 0; }

// The first member becomes the main sub-device, and an empty member list leaves it unset. Each
// call draws a fresh id.
AggregateDeviceConfig config(std::string name, std::string ioType, std::vector<std::string> members) {
    std::optional<std::string> main;
    if (!members.empty()) main = members.front();
    return AggregateDeviceConfig{Uuid::generate(), std::move(name), std::move(ioType), std::move(members), main,
                                 700000000.0};
}

// Returns a pointer into the vector, valid only while that vector lives.
const AudioDevice* findByUID(const std::vector<AudioDevice>& devices, const std::string& uid) {
    for (const auto& d : devices)
        if (d.uid == uid) return &d;
    return nullptr;
}

// rfind from position 0 matches only at the very start.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Forwards to the real layer and counts the capture buffers it delivers.
class CountingHardware : public AudioHardware {
public:
    // Every call goes to the wrapped layer unchanged; only startCapture adds counting.
    explicit CountingHardware(AudioHardware& inner) : inner_(inner) {}
    OSStatus getPropertyDataSize(AudioObjectID o, const PropertyAddress& a, uint32_t& s) override {
        return inner_.getPropertyDataSize(o, a, s);
    }
    OSStatus getPropertyData(AudioObjectID o, const PropertyAddress& a, PropertyValue& v) override {
        return inner_.getPropertyData(o, a, v);
    }
    OSStatus setPropertyData(AudioObjectID o, const PropertyAddress& a, const PropertyValue& v) override {
        return inner_.setPropertyData(o, a, v);
    }
    bool hasProperty(AudioObjectID o, const PropertyAddress& a) override { return inner_.hasProperty(o, a); }
    OSStatus addPropertyListener(AudioObjectID o, const PropertyAddress& a, std::function<void()> b,
                                 Registration& r) override {
        return inner_.addPropertyListener(o, a, std::move(b), r);
    }
    Registration addWriteListener(AudioObjectID o, const PropertyAddress& a,
                                  std::function<void(const WriteOutcome&)> b) override {
        return inner_.addWriteListener(o, a, std::move(b));
    }
    Registration addConnectionListener(std::function<void()> b) override {
        return inner_.addConnectionListener(std::move(b));
    }
    OSStatus createAggregateDevice(const AggregateDescription& d, AudioObjectID& out) override {
        return inner_.createAggregateDevice(d, out);
    }
    OSStatus destroyAggregateDevice(AudioObjectID d) override { return inner_.destroyAggregateDevice(d); }
    void repairAggregateDevice(AudioObjectID d, const AggregateDescription& description, RepairDone done) override {
        inner_.repairAggregateDevice(d, description, std::move(done));
    }
    OSStatus destroyAggregateRemains(const std::string& uid, uint32_t& removed) override {
        return inner_.destroyAggregateRemains(uid, removed);
    }
    CaptureFormat captureFormat() override { return inner_.captureFormat(); }
    std::unique_ptr<CaptureStream> startCapture(uint32_t frames, CaptureCallback onBuffer, std::string& error,
                                                CaptureLostCallback onLost = {}) override {
        // The counter is shared and captured by value, so the capture callback keeps it alive on
        // its own.
        auto buffers = buffers_;
        return inner_.startCapture(
            frames,
            [buffers, onBuffer = std::move(onBuffer)](const float* data, uint32_t n) {
                onBuffer(data, n);
                // Counted after the monitor's callback returns, so when buffers() reaches a
                // target, each counted buffer has already been handed to the monitor.
                ++*buffers;
            },
            error, std::move(onLost));
    }
    int buffers() const { return buffers_->load(); }

private:
    AudioHardware& inner_;
    std::shared_ptr<std::atomic<int>> buffers_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace

// Each test gets a fresh connection, device service and settings file on the shared server.
// Module, sink and source counts are taken first so expectServerAsBefore can check that nothing
// was left behind.
class EngineOnPulse : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(server, nullptr);
        PulseHardware::Options options;
        options.server = server->address();
        hardware = std::make_unique<PulseHardware>(queue, options);
        // A connection not up within the wait fails SetUp, and gtest then skips the test body.
        ASSERT_TRUE(hardware->waitUntilConnected(60.0));
        audio = std::make_unique<AudioManager>(*hardware, queue, clock, defaults, analytics, notifications);
        // Registered as the shared instance for the test, and cleared first in TearDown, before
        // the object it points to is destroyed.
        AudioManager::setShared(audio.get());
        modulesBefore = count(server->pactlJson({"list", "modules"}));
        sinksBefore = count(server->sinks());
        sourcesBefore = count(server->sources());
    }
    void TearDown() override {
        AudioManager::setShared(nullptr);
        audio.reset();
        hardware.reset();
    }

    // Nothing we made is left on the server.
    void expectServerAsBefore() {
        // Unloads can lag, so the module count is polled through the queue. Sinks and sources must
        // then be back to their counts, and no module may still mention the aggregate UID prefix.
        ASSERT_TRUE(queue.runUntil([&] { return count(server->pactlJson({"list", "modules"})) == modulesBefore; }));
        EXPECT_EQ(count(server->sinks()), sinksBefore);
        EXPECT_EQ(count(server->sources()), sourcesBefore);
        EXPECT_EQ(server->pactlJson({"list", "modules"}).dump().find(AudioManager::aggregateUIDPrefix),
                  std::string::npos);
    }

    TempDir dir;
    ManualMainQueue queue;
    FakeClock clock;
    UserDefaults defaults{dir.file("defaults.json")};
    RecordingAnalytics analytics;
    RecordingNotificationCenter notifications;
    std::unique_ptr<PulseHardware> hardware;
    std::unique_ptr<AudioManager> audio;
    size_t modulesBefore = 0, sinksBefore = 0, sourcesBefore = 0;
};

// Four configs are stored: two complete ones, one with no members, and one naming a device the
// server lacks. Restore prints a line for each device it creates or fails to create; the empty
// config prints nothing.
TEST_F(EngineOnPulse, RestoreAtLaunchMakesBothKindsAndDestroyRemovesEverything) {
    AggregateDeviceManager store(defaults);
    const auto mics = config("All \"Mics\"", "input", {"pq_quiet", "pq_sine"});
    const auto speakers = config("Desk Speakers", "output", {"pq_a", "pq_b"});
    const auto empty = config("Nothing Yet", "output", {});
    const auto unplugged = config("Unplugged", "output", {"pq_a", "pq_gone"});
    store.addAggregate(mics);
    store.addAggregate(speakers);
    store.addAggregate(empty);
    store.addAggregate(unplugged);
    // The server-side UID is derived from the config, so it is known before anything exists.
    const std::string micsUID = AudioManager::aggregateUID(mics);
    const std::string speakersUID = AudioManager::aggregateUID(speakers);

    StdoutCapture out;
    store.restoreAggregateDevices(*audio);
    const auto lines = out.take();

    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(startsWith(lines[0], "Created aggregate device 'All \"Mics\"' with ID: ")) << lines[0];
    EXPECT_TRUE(startsWith(lines[1], "Created aggregate device 'Desk Speakers' with ID: ")) << lines[1];
    EXPECT_TRUE(startsWith(lines[2], "Failed to create aggregate device 'Unplugged': OSStatus ")) << lines[2];
    // The failure must carry a real error status, not zero.
    EXPECT_FALSE(lines[2].ends_with("OSStatus 0"));
    // The summary counts stored configs by ioType, not successes, so the empty and the failed
    // output are among the three.
    EXPECT_EQ(lines[3], "Restored 1 input and 3 output aggregate devices");

    // The server has them under the aggregate UIDs and names.
    EXPECT_EQ(server->sinkDescription(speakersUID), "Desk Speakers");
    // pipewire-pulse cannot be given a quote in a description with a space (it keeps the
    // escapes), so it is shown a typographic one; the layer still reads the name as typed.
    EXPECT_EQ(server->sourceDescription(micsUID), server->isPipeWire() ? "All \u201DMics\u201D" : "All \"Mics\"");
    // The failed aggregate leaves no sink under its UID.
    EXPECT_FALSE(server->sink(AudioManager::aggregateUID(unplugged)).is_object());

    // And the device service lists them like any other device.
    const auto outputs = audio->getDevices(kScopeOutput);
    const auto inputs = audio->getDevices(kScopeInput);
    const AudioDevice* listedSpeakers = findByUID(outputs, speakersUID);
    const AudioDevice* listedMics = findByUID(inputs, micsUID);
    ASSERT_NE(listedSpeakers, nullptr);
    ASSERT_NE(listedMics, nullptr);
    EXPECT_EQ(listedSpeakers->name, "Desk Speakers");
    EXPECT_EQ(listedMics->name, "All \"Mics\"");
    // The ID printed at creation is the same object ID the service lists for the device.
    EXPECT_EQ(lines[1], "Created aggregate device 'Desk Speakers' with ID: " + std::to_string(*listedSpeakers->id));
    // An input aggregate appears only among inputs.
    EXPECT_EQ(findByUID(outputs, micsUID), nullptr);

    EXPECT_TRUE(audio->destroyAggregateDevice(speakersUID));
    EXPECT_TRUE(audio->destroyAggregateDevice(micsUID));
    EXPECT_EQ(out.take(), (std::vector<std::string>{
                              "Destroyed aggregate device with ID: " + std::to_string(*listedSpeakers->id),
                              "Destroyed aggregate device with ID: " + std::to_string(*listedMics->id)}));
    // A second destroy finds nothing and reports the UID, since no ID exists.
    EXPECT_FALSE(audio->destroyAggregateDevice(speakersUID));
    EXPECT_EQ(out.take(), std::vector<std::string>{"Aggregate device with UID '" + speakersUID + "' not found"});
    expectServerAsBefore();
}

// Another program, or a crash in the middle of making it, can leave only parts of a multi
// device on the server. Deleting the multi device removes those parts, and nothing of another.
TEST_F(EngineOnPulse, DeletingAMultiDeviceRemovesWhateverIsLeftOfIt) {
    // A complete aggregate made first and kept through every case. It shows that removing
    // leftovers touches only what carries the target's UID.
    const auto bystander = config("Bystander", "input", {"pq_quiet", "pq_sine"});
    ASSERT_TRUE(audio->createAggregateDevice(bystander));
    const std::string bystanderUID = AudioManager::aggregateUID(bystander);
    const size_t modulesWithBystander = count(server->pactlJson({"list", "modules"}));
    // Tags both ends of a loopback's streams with the target UID, so that destroy, which finds no
    // device, can still tell these modules belong to it.
    const auto streamArguments = [](const std::string& uid) {
        const std::string marks = PulseServer::propertiesArgument({{"pebblequart.aggregate", uid}});
        return " sink_input_properties=" + marks + " source_output_properties=" + marks;
    };
    struct Case {
        const char* label;
        std::function<void(const AggregateDeviceConfig&, const std::string& uid)> leave;
        int parts;  // modules left
    };
    const std::vector<Case> cases = {
        {"no remapped source",
         [&](const AggregateDeviceConfig& mics, const std::string& uid) {
             ASSERT_TRUE(audio->createAggregateDevice(mics));
             // Unloads the module that owns the aggregate's source, leaving its other modules,
             // three of them, on the server.
             ASSERT_TRUE(server->unloadModule(server->source(uid)["owner_module"].get<uint32_t>()));
         },
         3},
        {"only the mixer",
         [&](const AggregateDeviceConfig&, const std::string& uid) {
             ASSERT_TRUE(server->loadNullSink(uid + ".mixer", "Mixer",
                                              {{"pebblequart.aggregate", uid}, {"pebblequart.aggregate.role", "mixer"}}));
         },
         1},
        {"only loopbacks",
         [&](const AggregateDeviceConfig&, const std::string& uid) {
             for (const char* member : {"pq_quiet", "pq_sine"})
                 ASSERT_TRUE(server->loadModule("module-loopback", std::string("source=") + member +
                                                                      " sink=pq_a source_dont_move=true" +
                                                                      streamArguments(uid)));
         },
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto mics = config("Mics", "input", {"pq_quiet", "pq_sine"});
        const std::string uid = AudioManager::aggregateUID(mics);
        c.leave(mics, uid);
        // Waits until the service no longer lists the input, so destroy takes the not-found path
        // while modules carrying the UID remain.
        ASSERT_TRUE(queue.runUntil([&] { return !findByUID(audio->getDevices(kScopeInput), uid); }));
        ASSERT_NE(server->pactlJson({"list", "modules"}).dump().find(uid), std::string::npos);

        StdoutCapture out;
        // Returns false because no device was found, yet still removes the remains and reports how
        // many parts went.
        EXPECT_FALSE(audio->destroyAggregateDevice(uid));
        EXPECT_EQ(out.take(), (std::vector<std::string>{
                                  "Aggregate device with UID '" + uid + "' not found",
                                  "Removed what was left of aggregate device with UID '" + uid + "' (" +
                                      std::to_string(c.parts) + " parts)"}));
        EXPECT_TRUE(queue.runUntil(
            [&] { return count(server->pactlJson({"list", "modules"})) == modulesWithBystander; }));
        EXPECT_EQ(server->pactlJson({"list", "modules"}).dump().find(uid), std::string::npos);
        EXPECT_EQ(server->pactlJson({"list", "source-outputs"}).dump().find(uid), std::string::npos);
        // The bystander's source must survive every removal.
        EXPECT_TRUE(server->source(bystanderUID).is_object());
    }
    EXPECT_TRUE(audio->destroyAggregateDevice(bystanderUID));
    expectServerAsBefore();
}

// Wraps the real layer in CountingHardware so tests can wait for a number of delivered buffers.
// The monitor is reset before the base TearDown destroys the service and hardware it uses.
class LevelOnPulse : public EngineOnPulse {
protected:
    void SetUp() override {
        EngineOnPulse::SetUp();
        counting = std::make_unique<CountingHardware>(*hardware);
        monitor = std::make_unique<AudioLevelMonitor>(*counting, queue);
    }
    void TearDown() override {
        monitor.reset();
        EngineOnPulse::TearDown();
    }
    // pactl returns before pipewire-pulse has switched: the meter would open the old default.
    void useDefaultSource(const std::string& name) {
        ASSERT_TRUE(server->pactl({"set-default-source", name}).ok());
        // Polls the service, for up to ten seconds, until its default input's UID is the requested
        // name.
        ASSERT_TRUE(queue.runUntil(
            [&] {
                const auto id = audio->getDefaultDevice(kPropDefaultInput);
                return id && audio->getDeviceUID(*id) == name;
            },
            10.0))
            << "the default input never became " << name;
        ASSERT_TRUE(hardware->settle());
    }
    // Meters until `buffers` buffers arrived, then lets the smoothing run for a second.
    void meter(int buffers = 10) {
        monitor->start();
        // Read after start, so only buffers from this metering run count. drain then runs queued
        // work, and advance moves the fake clock by one second.
        const int before = counting->buffers();
        ASSERT_TRUE(queue.runUntil([&] { return counting->buffers() >= before + buffers; }, 20.0));
        queue.drain();
        queue.advance(1.0);
    }
    size_t ourRecordStreams() {
        size_t n = 0;
        for (const auto& o : server->pactlJson({"list", "source-outputs"}))
            if (o["properties"].value("application.name", "") == "Pebblequart") ++n;
        return n;
    }

    std::unique_ptr<CountingHardware> counting;
    std::unique_ptr<AudioLevelMonitor> monitor;
};

TEST_F(LevelOnPulse, SineSourceRisesMutedSourceStaysAtZero) {
    useDefaultSource("pq_sine");
    meter();
    // Amplitude 0.5: about -9 dB, which the curve shows near 0.89.
    EXPECT_GT(monitor->rawLevel(), 0.5f);
    EXPECT_GT(monitor->level(), 0.5f);
    EXPECT_EQ(ourRecordStreams(), 1u);

    monitor->stop();
    queue.drain();
    // After stop the level drops to zero at once, and once the server settles no recording stream
    // of ours remains.
    EXPECT_EQ(monitor->level(), 0.0f);
    ASSERT_TRUE(hardware->settle());
    EXPECT_EQ(ourRecordStreams(), 0u);

    useDefaultSource("pq_sine_muted");
    meter();
    // A muted source still delivers buffers, but they measure as exact zero, raw and smoothed
    // alike.
    EXPECT_EQ(monitor->rawLevel(), 0.0f);
    EXPECT_EQ(monitor->level(), 0.0f);
    monitor->stop();
    queue.drain();
    ASSERT_TRUE(hardware->settle());
    EXPECT_EQ(ourRecordStreams(), 0u);
}

TEST_F(LevelOnPulse, InputAggregateCarriesItsLoudMember) {
    const auto mics = config("Quiet and Sine", "input", {"pq_quiet", "pq_sine"});
    ASSERT_TRUE(audio->createAggregateDevice(mics));
    useDefaultSource(AudioManager::aggregateUID(mics));
    // Twenty buffers instead of the default ten for the aggregate's source. The level must still
    // exceed 0.5 with a silent member mixed in.
    meter(20);
    EXPECT_GT(monitor->level(), 0.5f);
    monitor->stop();
    queue.drain();
    EXPECT_TRUE(audio->destroyAggregateDevice(AudioManager::aggregateUID(mics)));
    expectServerAsBefore();
}

// Stopping before the queue has run the start must leave no recording stream and the engine not
// running, so the stop also covers a start still waiting on the queue.
TEST_F(LevelOnPulse, StartThenStopBeforeTheQueueTurnsLeavesNoStream) {
    useDefaultSource("pq_sine");
    monitor->start();
    monitor->stop();
    queue.drain();
    ASSERT_TRUE(hardware->settle());
    EXPECT_EQ(ourRecordStreams(), 0u);
    EXPECT_FALSE(monitor->engineRunning());
}
