// Aggregate devices made and removed by PulseHardware on a private sound server,
// checked against pactl: output aggregates as combine sinks, input aggregates as a mixer,
// loopbacks and a remapped source; hostile names; failures that leave nothing behind.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/pulse/PulseHardware.h"
#include "support/HardwareQueries.h"
#include "support/ManualMainQueue.h"
#include "support/PulseServer.h"

namespace {

// Every test in this file uses this pointer. The environment below sets it before the first test
// and clears it after the last, and each fixture's SetUp asserts it is not null before connecting.
PulseServer* server = nullptr;

// Starts one private server for the whole test binary, with two null sinks and two sources (one
// null, one sine). Every test then finds the same four member devices and only compares counts
// against what it saw at its own start.
class PulseEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        server = new PulseServer();
        std::string error;
        ASSERT_TRUE(server->start(&error)) << error;
        ASSERT_TRUE(server->loadNullSink("pq_a", "Speaker A"));
        ASSERT_TRUE(server->loadNullSink("pq_b", "Speaker B"));
        ASSERT_TRUE(server->loadNullSource("pq_in1", "Input One"));
        ASSERT_TRUE(server->loadSineSource("pq_in2"));
    }
    void TearDown() override {
        // Releases the server made in SetUp and nulls the pointer, so the members loaded there are
        // not reused after this point.
        delete server;
        server = nullptr;
    }
};

// Registering at namespace scope runs before main. gtest takes ownership of the environment and
// calls its SetUp before the first test; the returned pointer is kept only so the call happens.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PulseEnvironment);

// Every test uses this one fixed aggregate UID. Reusing it between tests works because each test
// destroys what it made and checks the server is back to its starting counts.
const std::string kUID = "com.pebblequart.aggregate.0F8E5C2A-6B1D-4C3E-9A7F-1D2E3F4A5B6C";

// Asks pactl afresh on each call, so counts taken before and after a step reflect the server at
// that moment.
nlohmann::json modules() { return server->pactlJson({"list", "modules"}); }

// Anything but a JSON array counts as zero. A null or object reply therefore gives 0 instead of
// its size.
size_t count(const nlohmann::json& list) { return list.is_array() ? list.size() : 0; }

// Modules whose arguments mention `text`.
size_t modulesMentioning(const std::string& text) {
    // A substring match on each module's argument; a module without an "argument" field reads as
    // empty and never matches. Called with "pebblequart" to see no module of ours remains, and
    // with an exact slaves list to see a combine sink loaded once.
    size_t n = 0;
    for (const auto& m : modules())
        if (m.value("argument", "").find(text) != std::string::npos) ++n;
    return n;
}

// Builds the description createAggregateDevice takes: direction comes from `input`, stacked is set
// only for outputs, and the first member is the master. For example, description(true, "Both",
// kUID, {"pq_a", "pq_b"}) gives stacked 1, input false, master "pq_a".
AggregateDescription description(bool output, std::string name, std::string uid, std::vector<std::string> members) {
    AggregateDescription d;
    d.name = std::move(name);
    d.uid = std::move(uid);
    d.subdevices = std::move(members);
    if (output) d.stacked = 1;
    d.input = !output;
    // The empty check must come before front(), since front() on an empty vector is undefined; the
    // "no members" failure case reaches this line.
    d.master = d.subdevices.empty() ? "" : d.subdevices.front();
    return d;
}

// The marks our layer puts on an input aggregate's mixer.
std::map<std::string, std::string> mixerMarks(const std::string& uid) {
    // A null sink loaded with these properties carries the same marks the layer puts on its own
    // mixer for `uid`. This is how AMixerLeftBehind fakes a mixer the layer gave up waiting for.
    return {{"pebblequart.aggregate", uid}, {"pebblequart.aggregate.role", "mixer"}};
}

// Sinks and sources (not monitors, which only some servers mark) that carry the aggregate
// mark `uid`.
size_t marked(const std::string& uid) {
    // Counts across both lists and skips ".monitor" names, so a mixer sink counts once whether or
    // not the server marks its monitor. A standing input aggregate gives 2: the mixer sink and the
    // remapped source.
    size_t n = 0;
    for (const auto& list : {server->sinks(), server->sources()})
        for (const auto& d : list)
            if (d["properties"].value("pebblequart.aggregate", "") == uid &&
                !d.value("name", "").ends_with(".monitor"))
                ++n;
    return n;
}

}  // namespace

class PulseAggregates : public ::testing::Test {
protected:
    // Each test gets a fresh layer connected to the shared server. The sink, source and module
    // counts are recorded after connecting, and expectServerAsBefore compares against them.
    void SetUp() override {
        ASSERT_NE(server, nullptr);
        PulseHardware::Options options;
        options.server = server->address();
        hw = std::make_unique<PulseHardware>(queue, options);
        // Waits up to a minute for the first connection; if it fails, the test stops before any
        // counts are taken.
        ASSERT_TRUE(hw->waitUntilConnected(60.0));
        sinksBefore = count(server->sinks());
        sourcesBefore = count(server->sources());
        modulesBefore = count(modules());
    }

    // Nothing of ours is left on the server.
    void expectServerAsBefore() {
        // Besides the counts, this looks for any module argument mentioning "pebblequart". That
        // catches a module of ours left behind while another module went away, leaving the total
        // unchanged.
        EXPECT_EQ(count(server->sinks()), sinksBefore);
        EXPECT_EQ(count(server->sources()), sourcesBefore);
        EXPECT_EQ(count(modules()), modulesBefore);
        EXPECT_EQ(modulesMentioning("pebblequart"), 0u);
    }

    // Passed to the layer at construction. Tests turn it with runUntil and drain before checking
    // what listeners have seen.
    ManualMainQueue queue;
    std::unique_ptr<PulseHardware> hw;
    size_t sinksBefore = 0, sourcesBefore = 0, modulesBefore = 0;
};

TEST_F(PulseAggregates, OutputAggregateIsOneCombineSinkOverTheMembersUntilDestroyed) {
    // Counts firings of the system object's device-list property. The test expects one for the
    // creation and one for the destruction: two in all once the queue is drained.
    FireCounter devices(*hw, kAudioObjectSystemObject, {kPropDevices, kScopeGlobal, 0});
    AudioObjectID id = 0;
    ASSERT_EQ(hw->createAggregateDevice(description(true, "Both Speakers", kUID, {"pq_a", "pq_b"}), id), kAudioNoError);
    ASSERT_NE(id, 0u);

    // Listed at once, like any other output device.
    EXPECT_EQ(deviceWithUID(*hw, kUID), id);
    EXPECT_EQ(readString(*hw, id, kPropName), "Both Speakers");
    EXPECT_EQ(readU32(*hw, id, kPropCanBeDefault, kScopeOutput), 1u);
    EXPECT_EQ(readU32(*hw, id, kPropCanBeDefault, kScopeInput), 0u);

    auto sink = server->sink(kUID);
    ASSERT_TRUE(sink.is_object());
    // Server-specific: PulseAudio names the module's source file, PipeWire itself.
    EXPECT_EQ(sink["driver"], server->driverFor("module-combine-sink"));
    EXPECT_EQ(sink["properties"].value("device.description", ""), "Both Speakers");
    EXPECT_EQ(count(server->sinks()), sinksBefore + 1);
    EXPECT_EQ(modulesMentioning("slaves=\"pq_a,pq_b\""), 1u);
    // The combine sink feeds each member through a stream of its own (pipewire-pulse
    // connects them after the sink is there).
    auto fed = [&] {
        std::set<std::string> names;
        auto sinks = server->sinks();
        for (const auto& input : server->pactlJson({"list", "sink-inputs"}))
            for (const auto& s : sinks)
                if (s["index"] == input["sink"]) names.insert(s["name"].get<std::string>());
        return names;
    };
    // runUntil turns the queue while polling, which gives pipewire-pulse time to link both
    // streams. EXPECT rather than ASSERT lets the destruction and cleanup below still run if they
    // never link.
    EXPECT_TRUE(queue.runUntil([&] { return fed() == std::set<std::string>{"pq_a", "pq_b"}; }));

    // Waiting for the creation's firing before destroying makes sure it has arrived, so the final
    // count of exactly 2 is one firing for each step.
    ASSERT_TRUE(queue.runUntil([&] { return devices.count() > 0; }));
    ASSERT_EQ(hw->destroyAggregateDevice(id), kAudioNoError);
    // The read right after destroy must already miss the UID, without the queue having been
    // turned.
    EXPECT_FALSE(deviceWithUID(*hw, kUID)) << "gone for a read right after";
    ASSERT_TRUE(queue.runUntil([&] { return devices.count() > 1; }));
    // settle and then drain let any late notice arrive, so a third firing would show in the count.
    ASSERT_TRUE(hw->settle());
    queue.drain();
    EXPECT_EQ(devices.count(), 2);
    expectServerAsBefore();
}

TEST_F(PulseAggregates, InputAggregateIsARemappedMixerFedByOneLoopbackPerMember) {
    AudioObjectID id = 0;
    ASSERT_EQ(hw->createAggregateDevice(description(false, "Both Inputs", kUID, {"pq_in1", "pq_in2"}), id),
              kAudioNoError);
    EXPECT_EQ(deviceWithUID(*hw, kUID), id);
    EXPECT_EQ(readString(*hw, id, kPropName), "Both Inputs");
    EXPECT_EQ(readU32(*hw, id, kPropCanBeDefault, kScopeInput), 1u);

    auto source = server->source(kUID);
    ASSERT_TRUE(source.is_object());
    EXPECT_EQ(source["driver"], server->driverFor("module-remap-source"));
    EXPECT_EQ(source["properties"].value("device.description", ""), "Both Inputs");
    // An input aggregate adds four modules: the mixer sink, one loopback per member (two here),
    // and the remap source that is the device itself.
    EXPECT_EQ(count(modules()), modulesBefore + 4) << "mixer, two loopbacks, remap";
    size_t loopbacks = 0;
    for (const auto& m : modules())
        if (m["name"] == "module-loopback") ++loopbacks;
    EXPECT_EQ(loopbacks, 2u);

    // The mixer is a sink to the server, but no device to us.
    EXPECT_EQ(count(server->sinks()), sinksBefore + 1);
    // The mixer adds one sink on the server, yet the number of output-capable devices the layer
    // lists equals the sink count from before creation.
    size_t listedOutputs = 0;
    for (AudioObjectID d : deviceIDs(*hw))
        if (readU32(*hw, d, kPropCanBeDefault, kScopeOutput) == 1u) ++listedOutputs;
    EXPECT_EQ(listedOutputs, sinksBefore);

    ASSERT_EQ(hw->destroyAggregateDevice(id), kAudioNoError);
    EXPECT_FALSE(deviceWithUID(*hw, kUID));
    // Destroy returns before the server has unloaded every module, so the test waits for the
    // module count to come back before comparing.
    ASSERT_TRUE(queue.runUntil([&] { return count(modules()) == modulesBefore; }));
    expectServerAsBefore();
}

// One hostile name plus what pipewire-pulse shows for it; the label becomes the instance's test
// name.
struct HostileCase {
    std::string label;
    std::string name;
    // What pipewire-pulse shows as the description when it cannot be given the name: it
    // keeps escapes, and a properties value with a quote character and a space cannot reach
    // it without one. Empty: the name itself.
    std::string pipewireShows;
};

// gtest uses this overload to print the parameter in failure output, so messages show the label
// instead of the raw name.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.label; }

class PulseHostileNames : public PulseAggregates, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(PulseHostileNames, MakeExactlyOneDeviceWithExactlyThatDescription) {
    const std::string name = GetParam().name;
    // Each name is tried as an output over both sinks, then as an input over one source. Each is
    // created and destroyed in turn, so the counts return to the baseline between the two.
    for (bool output : {true, false}) {
        SCOPED_TRACE(output ? "output" : "input");
        AudioObjectID id = 0;
        ASSERT_EQ(hw->createAggregateDevice(
                      description(output, name, kUID, output ? std::vector<std::string>{"pq_a", "pq_b"}
                                                             : std::vector<std::string>{"pq_in1"}),
                      id),
                  kAudioNoError);
        EXPECT_EQ(readString(*hw, id, kPropName), name) << "the layer always reads back the typed name";
        // On PipeWire with a non-empty pipewireShows, that text is the expected description;
        // otherwise the server must show the name unchanged.
        const std::string shown = server->isPipeWire() && !GetParam().pipewireShows.empty() ? GetParam().pipewireShows : name;
        EXPECT_EQ(output ? server->sinkDescription(kUID) : server->sourceDescription(kUID), shown);
        const auto made = output ? server->sink(kUID) : server->source(kUID);
        ASSERT_TRUE(made.is_object());
        EXPECT_EQ(made["properties"].value("pebblequart.aggregate", ""), kUID);
        EXPECT_EQ(count(server->sinks()), sinksBefore + 1) << "the combine sink, or the input's mixer";
        // An output adds its sink's monitor source. An input with one member adds the remap source
        // and the mixer's monitor, plus three modules: mixer, one loopback, remap.
        EXPECT_EQ(count(server->sources()), sourcesBefore + (output ? 1 : 2)) << "its monitor, or remap and mixer monitor";
        EXPECT_EQ(count(modules()), modulesBefore + (output ? 1 : 3));
        // Several names contain sink_name=evil or source_name=evil. No device by that name may
        // appear, so no part of the name was taken as a module argument.
        EXPECT_FALSE(server->sink("evil").is_object());
        EXPECT_FALSE(server->source("evil").is_object());
        ASSERT_EQ(hw->destroyAggregateDevice(id), kAudioNoError);
        ASSERT_TRUE(queue.runUntil([&] { return count(modules()) == modulesBefore; }));
        expectServerAsBefore();
    }
}

// The lambda passed last gives each instance its label as its test name.
INSTANTIATE_TEST_SUITE_P(
    Names, PulseHostileNames,
    ::testing::Values(
        HostileCase{"quotes", "My \"Studio\" 'Rig'", "My \u201DStudio\u201D \u2019Rig\u2019"},
        HostileCase{"ticks_and_spaces", "Desk 'Speakers'", "Desk \u2019Speakers\u2019"},
        HostileCase{"ticks_without_spaces", "Rock'n'Roll", ""},
        HostileCase{"quote_at_the_start", "\"Studio\"", "\u201DStudio\u201D"},
        HostileCase{"both_quotes_without_spaces", "it's\"", "it\u2019s\u201D"},
        HostileCase{"backslash_without_spaces", "C:\\Audio", "C:\u29F5Audio"},
        HostileCase{"arguments", "x\" sink_name=evil source_name=evil slaves=pq_a description='y",
                    "x\u201D sink_name=evil source_name=evil slaves=pq_a description=\u2019y"},
        HostileCase{"properties", "a' device.description=evil pebblequart.aggregate=evil b=\"",
                    "a\u2019 device.description=evil pebblequart.aggregate=evil b=\u201D"},
        HostileCase{"backslashes", "back\\slash\\\\ end\\", "back\u29F5slash\u29F5\u29F5 end\u29F5"},
        HostileCase{"equals_and_spaces", "  a = b  c=d  ", ""},
        HostileCase{"non_ascii", "Küchen-Gerät ♫ 音響 Ñandú", ""},
        HostileCase{"emoji", "\U0001F3A7 Kopfhörer \U0001F50A\U0001F468\u200D\U0001F469\u200D\U0001F467", ""},
        HostileCase{"newline", "line one\nline two\t", ""},
        HostileCase{"very_long", std::string(2000, 'L') + " \u266B " + std::string(500, 'x'), ""},
        HostileCase{"hex_prefix", "hex:4142", ""}),
    [](const auto& info) { return info.param.label; });

TEST_F(PulseAggregates, FailedCreationsReportAStatusAndLeaveNothing) {
    struct Case {
        const char* label;
        bool output;
        std::string uid;
        std::vector<std::string> members;
    };
    // Each case must fail with a status, leave id at 0, and leave the server's sink, source and
    // module counts as they were.
    const std::vector<Case> cases = {
        {"absent output member", true, kUID, {"pq_a", "pq_gone"}},
        {"absent input member", false, kUID, {"pq_in1", "pq_gone"}},
        {"an output as input member", false, kUID, {"pq_a"}},
        {"an input as output member", true, kUID, {"pq_in1"}},
        {"no members", true, kUID, {}},
        // Names PulseAudio would not keep as asked (pipewire-pulse's combine sink cuts its name
        // at a space): the device would not carry the UID.
        {"output UID with a space", true, kUID + " x", {"pq_a"}},
        {"input UID with a slash", false, kUID + "/x", {"pq_in1"}},
        {"UID longer than the server keeps", true, kUID + std::string(100, 'X'), {"pq_a"}},
        {"input UID too long for its mixer's monitor", false, kUID + std::string(60, 'X'), {"pq_in1"}},
        {"UID of an existing device", true, "pq_b", {"pq_a"}},
    };
    FireCounter devices(*hw, kAudioObjectSystemObject, {kPropDevices, kScopeGlobal, 0});
    const size_t listedBefore = deviceIDs(*hw).size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        AudioObjectID id = 0;
        // id starts at 0 and must still be 0 after the failure, so no identifier is handed back
        // for a device that was not made.
        EXPECT_NE(hw->createAggregateDevice(description(c.output, "Broken", c.uid, c.members), id), kAudioNoError);
        EXPECT_EQ(id, 0u);
        // Waits until any module loaded before the failure was found has been unloaded, and only
        // then compares counts.
        ASSERT_TRUE(queue.runUntil([&] { return count(modules()) == modulesBefore; }));
        expectServerAsBefore();
    }
    ASSERT_TRUE(hw->settle());
    queue.drain();
    // After all cases the layer's device list has its earlier size, so no failed creation left an
    // entry behind.
    EXPECT_EQ(deviceIDs(*hw).size(), listedBefore);
}

TEST_F(PulseAggregates, DestroyRefusesDevicesItDidNotMake) {
    auto id = deviceWithUID(*hw, "pq_a");
    ASSERT_TRUE(id);
    EXPECT_NE(hw->destroyAggregateDevice(*id), kAudioNoError);
    // An identifier that names no device is refused as well.
    EXPECT_NE(hw->destroyAggregateDevice(0x7ffffff0), kAudioNoError);
    // A combine sink another program loaded is not ours either.
    auto foreign = server->loadModule("module-combine-sink", "sink_name=pq_foreign slaves=pq_a,pq_b");
    ASSERT_TRUE(foreign);
    ASSERT_TRUE(queue.runUntil([&] { return deviceWithUID(*hw, "pq_foreign").has_value(); }));
    EXPECT_NE(hw->destroyAggregateDevice(*deviceWithUID(*hw, "pq_foreign")), kAudioNoError);
    EXPECT_TRUE(server->sink("pq_foreign").is_object());
    EXPECT_TRUE(server->sink("pq_a").is_object());
    // Unloaded here because the shared server outlives this test and later tests count its sinks.
    ASSERT_TRUE(server->unloadModule(*foreign));
}

TEST_F(PulseAggregates, OutputAggregateOutlivesAMemberThatLeavesAndReturns) {
    auto member = server->loadNullSink("pq_c", "Speaker C");
    ASSERT_TRUE(member);
    ASSERT_TRUE(queue.runUntil([&] { return deviceWithUID(*hw, "pq_c").has_value(); }));
    AudioObjectID id = 0;
    ASSERT_EQ(hw->createAggregateDevice(description(true, "A and C", kUID, {"pq_a", "pq_c"}), id), kAudioNoError);
    auto feeds = [&](const std::string& name) {
        auto sink = server->sink(name);
        if (!sink.is_object()) return false;
        for (const auto& input : server->pactlJson({"list", "sink-inputs"}))
            if (input["sink"] == sink["index"]) return true;
        return false;
    };
    // PipeWire links the combine sink's streams to its members a moment after the sink.
    EXPECT_TRUE(queue.runUntil([&] { return feeds("pq_c"); }));

    ASSERT_TRUE(server->unloadModule(*member));
    ASSERT_TRUE(queue.runUntil([&] { return !deviceWithUID(*hw, "pq_c").has_value(); }));
    // The member is gone and the layer has seen it go; after settling, the aggregate is still
    // listed under the same identifier.
    ASSERT_TRUE(hw->settle());
    EXPECT_EQ(deviceWithUID(*hw, kUID), id) << "the aggregate stays, with the same identifier";

    member = server->loadNullSink("pq_c", "Speaker C");
    ASSERT_TRUE(member);
    // The combine sink must feed the returning pq_c again before teardown.
    ASSERT_TRUE(queue.runUntil([&] { return feeds("pq_c"); }));
    ASSERT_EQ(hw->destroyAggregateDevice(id), kAudioNoError);
    // Unloaded after the aggregate is destroyed, so the module count can return to the baseline.
    ASSERT_TRUE(server->unloadModule(*member));
    ASSERT_TRUE(queue.runUntil([&] { return count(modules()) == modulesBefore; }));
    expectServerAsBefore();
}

TEST_F(PulseAggregates, DirectionIsTheConfigurationsNotStacked) {
    struct Case {
        const char* label;
        bool input;
        std::optional<int> stacked;
        std::vector<std::string> members;
    };
    // "stacked" is only set for a direction of exactly "output"; the store files every
    // direction but "input" with the outputs.
    const std::vector<Case> cases = {
        {"output that does not stack", false, std::nullopt, {"pq_a", "pq_b"}},
        {"input that stacks", true, 1, {"pq_in1", "pq_in2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // stacked is overwritten after description(), so direction comes only from `input`. An
        // output without stacked and an input with it must each be listed in its own scope only.
        AggregateDescription d = description(!c.input, "Either Way", kUID, c.members);
        d.stacked = c.stacked;
        AudioObjectID id = 0;
        ASSERT_EQ(hw->createAggregateDevice(d, id), kAudioNoError);
        EXPECT_EQ(readU32(*hw, id, kPropCanBeDefault, c.input ? kScopeInput : kScopeOutput), 1u);
        EXPECT_EQ(readU32(*hw, id, kPropCanBeDefault, c.input ? kScopeOutput : kScopeInput), 0u);
        EXPECT_TRUE((c.input ? server->source(kUID) : server->sink(kUID)).is_object());
        ASSERT_EQ(hw->destroyAggregateDevice(id), kAudioNoError);
        ASSERT_TRUE(queue.runUntil([&] { return count(modules()) == modulesBefore; }));
        expectServerAsBefore();
    }
}

TEST_F(PulseAggregates, AMixerLeftBehindNeitherBlocksCreationNorOutlivesDeletion) {
    const auto input = description(false, "Both Inputs", kUID, {"pq_in1", "pq_in2"});
    // A mixer whose load the server completed after the creation had given up waiting.
    ASSERT_TRUE(server->loadNullSink(kUID + ".mixer", "Late Mixer", mixerMarks(kUID)));
    ASSERT_TRUE(hw->settle());

    AudioObjectID id = 0;
    ASSERT_EQ(hw->createAggregateDevice(input, id), kAudioNoError);
    EXPECT_EQ(deviceWithUID(*hw, kUID), id);
    // Creation succeeds with the leftover present, and afterwards only one marked mixer counts
    // alongside the remapped source.
    EXPECT_EQ(marked(kUID), 2u) << "one mixer and the remapped source";

    // Another one turns up while the device stands: deleting the device takes it too.
    ASSERT_TRUE(server->loadNullSink(kUID + ".late", "Later Mixer", mixerMarks(kUID)));
    ASSERT_TRUE(hw->settle());
    // Destroying the device must also remove the second marked sink loaded while it stood, leaving
    // the server as before.
    ASSERT_EQ(hw->destroyAggregateDevice(id), kAudioNoError);
    ASSERT_TRUE(queue.runUntil([&] { return count(modules()) == modulesBefore; }));
    expectServerAsBefore();
}

TEST_F(PulseAggregates, InputAggregateWhoseSourceWasUnloadedElsewhereCanBeMadeAndDeletedAgain) {
    const auto input = description(false, "Both Inputs", kUID, {"pq_in1", "pq_in2"});
    AudioObjectID id = 0;
    ASSERT_EQ(hw->createAggregateDevice(input, id), kAudioNoError);
    const auto source = server->source(kUID);
    ASSERT_TRUE(source.is_object());
    // Unloads the remap source's module directly through pactl, leaving the mixer and loopbacks in
    // place.
    ASSERT_TRUE(server->unloadModule(source["owner_module"].get<uint32_t>()));
    ASSERT_TRUE(queue.runUntil([&] { return !deviceWithUID(*hw, kUID).has_value(); }));
    ASSERT_GT(marked(kUID), 0u) << "the mixer stays behind, fed by its loopbacks";

    // A second create with the same UID over the leftover mixer must yield the full set again: one
    // mixer, the remapped source, and four modules in all.
    ASSERT_EQ(hw->createAggregateDevice(input, id), kAudioNoError);
    EXPECT_EQ(deviceWithUID(*hw, kUID), id);
    EXPECT_EQ(marked(kUID), 2u) << "one mixer and the remapped source";
    EXPECT_EQ(count(modules()), modulesBefore + 4) << "mixer, two loopbacks, remap";

    ASSERT_EQ(hw->destroyAggregateDevice(id), kAudioNoError);
    ASSERT_TRUE(queue.runUntil([&] { return count(modules()) == modulesBefore; }));
    expectServerAsBefore();
}
