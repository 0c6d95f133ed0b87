/*
 * Exercises the engine's aggregate devices against a simulated audio layer: the UID and
 * description built from a configuration, creation and destruction with the lines they print, the
 * per-direction JSON lists the store keeps in the settings, and restoring those lists. Each test
 * builds an EngineWorld whose hardware counts what it is asked and can be told to refuse.
 * StdoutCapture collects printed lines so they can be compared exactly. restoreAggregateDevices
 * comes first; restorePendingAndRepairAggregateDevices then retries what it could not make and
 * takes back dropped members, whose outcome is printed only after the queue is drained.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "engine/AggregateDeviceManager.h"
#include "support/EngineFixture.h"

namespace {

// Each call gets a fresh random id, so two configurations never share an id unless a test sets it.
// The last field is a fixed number, so stored JSON is the same from run to run.
AggregateDeviceConfig config(std::string name, std::string ioType, std::vector<std::string> members,
                             std::optional<std::string> main = std::nullopt) {
    return AggregateDeviceConfig{Uuid::generate(), std::move(name), std::move(ioType), std::move(members),
                                 std::move(main), 700000000.25};
}

// Builds the bytes the store is expected to write: one toJson object per entry, in list order, in
// an array dumped with no indentation.
std::string jsonOf(const std::vector<AggregateDeviceConfig>& list) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& c : list) array.push_back(toJson(c));
    return array.dump();
}

// Returns a pointer into the given vector, so the vector must outlive the pointer. The first match
// wins, and nullptr means no device has that UID.
const AudioDevice* findByUID(const std::vector<AudioDevice>& devices, const std::string& uid) {
    for (const auto& d : devices)
        if (d.uid == uid) return &d;
    return nullptr;
}

// Used to show that a device is listed exactly once, not made twice.
size_t countByUID(const std::vector<AudioDevice>& devices, const std::string& uid) {
    return size_t(std::count_if(devices.begin(), devices.end(), [&](const AudioDevice& d) { return d.uid == uid; }));
}

// ---- The aggregate UID and the description handed to the audio system

TEST(AggregateUID, IsThePrefixAndTheUpperCaseId) {
    // The prefix is 26 characters; adding the 36-character UUID text gives the 62 checked below.
    EXPECT_EQ(std::string(AudioManager::aggregateUIDPrefix).size(), 26u);
    AggregateDeviceConfig c = config("Desk", "output", {"a"});
    // A fixed id makes the UID predictable; the lowercase hex comes out upper-cased in it.
    c.id = *Uuid::parse("0f4a1c2b-3d5e-4f60-8172-93a4b5c6d7e8");
    const std::string uid = AudioManager::aggregateUID(c);
    EXPECT_EQ(uid, "com.pebblequart.aggregate.0F4A1C2B-3D5E-4F60-8172-93A4B5C6D7E8");
    EXPECT_EQ(uid.size(), 62u);
}

// stacked is 1 only when ioType is exactly "output". master is the main UID when one is given,
// even if it is not a member, and otherwise the first member. input is true only for "input".
TEST(AggregateDescription, EntriesFollowDirectionMembersAndMain) {
    struct Case {
        const char* label;
        std::string ioType;
        std::vector<std::string> members;
        std::optional<std::string> main;
        std::optional<int> stacked;
        std::string master;
        bool input;
    } cases[] = {
        {"output without main", "output", {"spk", "hdmi"}, {}, 1, "spk", false},
        {"input without main", "input", {"mic", "usb"}, {}, {}, "mic", true},
        {"output with a later main", "output", {"spk", "hdmi", "bt"}, "bt", 1, "bt", false},
        {"input with a later main", "input", {"mic", "usb"}, "usb", {}, "usb", true},
        {"main that is not a member is still named", "input", {"mic"}, "elsewhere", {}, "elsewhere", true},
        // Filed with the outputs by the store, so an output device, though it does not stack.
        {"only exactly \"output\" stacks", "Output", {"spk"}, {}, {}, "spk", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EngineWorld w;
        // Members and the main are all registered through addOutput, even in the input cases, so
        // every UID named exists when creation is tried.
        for (const auto& m : c.members) w.addOutput(m, m);
        if (c.main) w.addOutput(*c.main, *c.main);
        // The quotes in the name show that it reaches the layer unchanged.
        const auto cfg = config("Multi \"One\"", c.ioType, c.members, c.main);

        w.audio.createAggregateDevice(cfg);

        // What the layer received, not just what the helper builds.
        ASSERT_EQ(w.hardware.createdDescriptions().size(), 1u);
        const AggregateDescription& d = w.hardware.createdDescriptions()[0];
        EXPECT_EQ(d.name, "Multi \"One\"");
        EXPECT_EQ(d.uid, AudioManager::aggregateUID(cfg));
        EXPECT_EQ(d.subdevices, c.members);  // member order kept
        EXPECT_FALSE(d.isPrivate);
        EXPECT_EQ(d.stacked, c.stacked);
        EXPECT_EQ(d.master, c.master);
        EXPECT_EQ(d.input, c.input);
        // The helper's description equals what the hardware received, so the two cannot drift
        // apart.
        EXPECT_EQ(d, AudioManager::aggregateDescription(cfg));
        // The device appears in the direction of its configuration.
        const auto uid = AudioManager::aggregateUID(cfg);
        // Exactly one scope lists the device: input when c.input is set, output otherwise.
        EXPECT_EQ(findByUID(w.audio.getDevices(kScopeInput), uid) != nullptr, c.input);
        EXPECT_EQ(findByUID(w.audio.getDevices(kScopeOutput), uid) != nullptr, !c.input);
    }
}

// ---- Creation

TEST(CreateAggregate, CreatedDeviceIsListedUnderItsUidAndName) {
    EngineWorld w;
    w.addOutput("Speakers", "spk");
    w.addOutput("HDMI", "hdmi");
    w.addInput("Mic", "mic");
    w.addInput("USB Mic", "usbmic");
    const auto out = config("Everywhere", "output", {"spk", "hdmi"});
    const auto in = config("Both Mics", "input", {"mic", "usbmic"});
    // Capture starts here, so only the two creation lines are compared.
    StdoutCapture capture;

    const auto outID = w.audio.createAggregateDevice(out);
    const auto inID = w.audio.createAggregateDevice(in);

    ASSERT_TRUE(outID && inID);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   "Created aggregate device 'Everywhere' with ID: " + std::to_string(*outID),
                                   "Created aggregate device 'Both Mics' with ID: " + std::to_string(*inID)}));
    const auto outputs = w.audio.getDevices(kScopeOutput);
    const auto* listedOut = findByUID(outputs, AudioManager::aggregateUID(out));
    ASSERT_NE(listedOut, nullptr);
    EXPECT_EQ(listedOut->name, "Everywhere");
    EXPECT_EQ(listedOut->id, outID);
    const auto inputs = w.audio.getDevices(kScopeInput);
    const auto* listedIn = findByUID(inputs, AudioManager::aggregateUID(in));
    ASSERT_NE(listedIn, nullptr);
    EXPECT_EQ(listedIn->name, "Both Mics");
    // An input aggregate must not also appear among the outputs.
    EXPECT_EQ(findByUID(outputs, AudioManager::aggregateUID(in)), nullptr);
}

TEST(CreateAggregate, FailuresPrintTheirLineAndReturnNothing) {
    EngineWorld w;
    w.addOutput("Speakers", "spk");
    StdoutCapture capture;

    // No members: the audio system is not asked.
    EXPECT_FALSE(w.audio.createAggregateDevice(config("Empty", "output", {})));
    // A zero counter shows that the empty check happens before any hardware call.
    EXPECT_EQ(w.hardware.counters().createAggregate, 0);
    EXPECT_EQ(capture.take(), std::vector<std::string>{"Cannot create aggregate device with no sub-devices"});

    // A refusal's status is printed signed.
    w.hardware.refuseCreateAggregate(-10851);
    EXPECT_FALSE(w.audio.createAggregateDevice(config("Desk", "output", {"spk"})));
    EXPECT_EQ(capture.take(), std::vector<std::string>{"Failed to create aggregate device 'Desk': OSStatus -10851"});
    // A status of 0 ends the refusal, so the next failure comes from the missing member itself.
    w.hardware.refuseCreateAggregate(0);

    // A member that is not there fails with a non-zero status, and nothing is left behind.
    const auto before = w.hardware.deviceIDs();
    EXPECT_FALSE(w.audio.createAggregateDevice(config("Half", "output", {"spk", "gone"})));
    const auto lines = capture.take();
    ASSERT_EQ(lines.size(), 1u);
    // rfind at position 0 checks the prefix only; the status is whatever the layer chose, as long
    // as it is not 0.
    EXPECT_EQ(lines[0].rfind("Failed to create aggregate device 'Half': OSStatus ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0], "Failed to create aggregate device 'Half': OSStatus 0");
    // The same IDs as before creation: no half-made device is left behind.
    EXPECT_EQ(w.hardware.deviceIDs(), before);
}

// ---- Destruction

TEST(DestroyAggregate, ByUidDestroysTheListedDevice) {
    EngineWorld w;
    w.addOutput("Speakers", "spk");
    const auto cfg = config("Desk", "output", {"spk"});
    const auto id = w.audio.createAggregateDevice(cfg);
    ASSERT_TRUE(id);
    StdoutCapture capture;

    // Destruction goes by UID, but the printed line names the numeric ID that creation returned.
    EXPECT_TRUE(w.audio.destroyAggregateDevice(AudioManager::aggregateUID(cfg)));
    EXPECT_EQ(capture.take(), std::vector<std::string>{"Destroyed aggregate device with ID: " + std::to_string(*id)});
    EXPECT_EQ(findByUID(w.audio.getDevices(kScopeOutput), AudioManager::aggregateUID(cfg)), nullptr);
    EXPECT_EQ(w.hardware.counters().destroyAggregate, 1);

    // Gone now: not found, and the audio system is not asked again.
    EXPECT_FALSE(w.audio.destroyAggregateDevice(AudioManager::aggregateUID(cfg)));
    EXPECT_EQ(capture.take(), std::vector<std::string>{"Aggregate device with UID '" +
                                                       AudioManager::aggregateUID(cfg) + "' not found"});
    // Still 1: a UID missing from the listing is reported without asking the hardware.
    EXPECT_EQ(w.hardware.counters().destroyAggregate, 1);
}

TEST(DestroyAggregate, RefusalIsPrintedAndTheDeviceStays) {
    EngineWorld w;
    w.addInput("Mic", "mic");
    const auto cfg = config("Mics", "input", {"mic"});
    const auto id = w.audio.createAggregateDevice(cfg);
    ASSERT_TRUE(id);
    w.hardware.refuseDestroyAggregate(-50);
    StdoutCapture capture;

    // Destruction by numeric ID; the refusal status -50 appears in the printed line.
    EXPECT_FALSE(w.audio.destroyAggregateDeviceByID(*id));
    EXPECT_EQ(capture.take(), std::vector<std::string>{"Failed to destroy aggregate device with ID " +
                                                       std::to_string(*id) + ": OSStatus -50"});
    // After a refused destruction the device is still listed in its direction.
    EXPECT_NE(findByUID(w.audio.getDevices(kScopeInput), AudioManager::aggregateUID(cfg)), nullptr);
}

TEST(DestroyAggregate, OutputIsFoundBeforeInputAndDestroyedOnce) {
    EngineWorld w;
    AggregateDescription agg{"Twin", "twin", {"x"}, false, {}, "x"};
    // The input twin comes first in the system's order; the output one must still win.
    SimulatedDevice input = SimulatedDevice::make("Twin In", "twin", true, false);
    input.aggregate = agg;
    SimulatedDevice output = SimulatedDevice::make("Twin Out", "twin", false, true);
    output.aggregate = agg;
    const auto inID = w.hardware.addDevice(input);
    const auto outID = w.hardware.addDevice(output);
    SimulatedDevice both = SimulatedDevice::make("Duplex", "duplex", true, true);
    both.aggregate = agg;
    const auto bothID = w.hardware.addDevice(both);
    StdoutCapture capture;

    // The output device with the shared UID is destroyed and the input one is left, even though
    // the input was added first.
    EXPECT_TRUE(w.audio.destroyAggregateDevice("twin"));
    EXPECT_EQ(w.hardware.device(outID), nullptr);
    EXPECT_NE(w.hardware.device(inID), nullptr);

    // A device flagged for both directions is found and destroyed once; the counter of 2 covers
    // both calls.
    EXPECT_TRUE(w.audio.destroyAggregateDevice("duplex"));
    EXPECT_EQ(w.hardware.device(bothID), nullptr);
    EXPECT_EQ(w.hardware.counters().destroyAggregate, 2);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"Destroyed aggregate device with ID: " + std::to_string(outID),
                                                         "Destroyed aggregate device with ID: " + std::to_string(bothID)}));
}

TEST(DestroyAggregate, UnlistedDeviceIsNotFound) {
    EngineWorld w;
    // A device that can be the default in neither direction is never listed, so never destroyed.
    SimulatedDevice hidden = SimulatedDevice::make("Hidden", "hidden", false, false);
    hidden.aggregate = AggregateDescription{"Hidden", "hidden", {"x"}, false, {}, "x"};
    const auto id = w.hardware.addDevice(hidden);
    StdoutCapture capture;
    EXPECT_FALSE(w.audio.destroyAggregateDevice("hidden"));
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"Aggregate device with UID 'hidden' not found"});
    EXPECT_NE(w.hardware.device(id), nullptr);
    EXPECT_EQ(w.hardware.counters().destroyAggregate, 0);
}

TEST(DestroyAggregate, WhatIsLeftOfOneOfOursWithoutItsDeviceIsRemoved) {
    struct Case {
        const char* label;
        std::string uid;
        uint32_t remains;
        std::vector<std::string> moreLines;
        int asked;
    };
    // A UID carrying the aggregate prefix, so that leftovers under it count as one of this
    // program's devices.
    const std::string ours = std::string(AudioManager::aggregateUIDPrefix) + "6F1B2C3D-4E5F-4061-8273-94A5B6C7D8E9";
    const std::vector<Case> cases = {
        {"parts of ours left", ours, 3, {"Removed what was left of aggregate device with UID '" + ours + "' (3 parts)"}, 1},
        {"nothing of ours left", ours, 0, {}, 1},
        {"another program's UID", "other.device", 2, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EngineWorld w;
        w.hardware.leaveAggregateRemains(c.uid, c.remains);
        StdoutCapture capture;
        // The result is false even when leftovers were removed, because the device itself was not
        // found.
        EXPECT_FALSE(w.audio.destroyAggregateDevice(c.uid));
        auto expected = std::vector<std::string>{"Aggregate device with UID '" + c.uid + "' not found"};
        expected.insert(expected.end(), c.moreLines.begin(), c.moreLines.end());
        EXPECT_EQ(capture.lines(), expected);
        EXPECT_EQ(w.hardware.counters().destroyRemains, c.asked);
        EXPECT_EQ(w.hardware.counters().destroyAggregate, 0);
    }
}

// ---- The configuration store

struct StoreWorld : EngineWorld {
    // The store reads and writes the world's settings object, which tests inspect through
    // stored().
    AggregateDeviceManager store{defaults};
    std::optional<std::string> stored(const std::string& key) const {
        auto d = defaults.dataForKey(key);
        // Raw bytes of the data value under key, or nullopt when dataForKey finds none.
        return d ? std::optional(d->bytes) : std::nullopt;
    }
};

TEST(AggregateStore, ListsAreKeptPerDirectionAsCompactJson) {
    StoreWorld w;
    // Loading a list that was never written gives an empty vector and does not create the key.
    EXPECT_TRUE(w.store.loadInputAggregates().empty());  // never written
    EXPECT_FALSE(w.stored("InputAggregateDevices"));

    const auto in = config("Mics", "input", {"a", "b"}, "b");
    const auto out = config("Speakers", "output", {"c"});
    const auto odd = config("Odd", "duplex", {"d"});
    w.store.addAggregate(in);
    w.store.addAggregate(out);
    w.store.addAggregate(odd);  // any direction other than "input" goes to the output list

    EXPECT_EQ(w.store.loadInputAggregates(), std::vector<AggregateDeviceConfig>{in});
    EXPECT_EQ(w.store.loadOutputAggregates(), (std::vector<AggregateDeviceConfig>{out, odd}));
    // The stored bytes are the compact JSON of both output entries in the order they were added.
    EXPECT_EQ(w.stored("OutputAggregateDevices"), jsonOf({out, odd}));
    // A fresh settings object over the same file reads the same lists.
    UserDefaults reread(w.defaults.path());
    EXPECT_EQ(AggregateDeviceManager(reread).loadOutputAggregates(), (std::vector<AggregateDeviceConfig>{out, odd}));

    auto renamed = odd;
    renamed.name = "Renamed";
    renamed.subDeviceUIDs = {"e", "d"};
    // The update matches by id and keeps the entry's position, replacing its name and members.
    w.store.updateAggregate(renamed);
    EXPECT_EQ(w.store.loadOutputAggregates(), (std::vector<AggregateDeviceConfig>{out, renamed}));
    // The direction chooses the list, so "duplex" is looked up among the outputs, where
    // addAggregate put it.
    w.store.deleteAggregate(odd.id, "duplex");
    EXPECT_EQ(w.store.loadOutputAggregates(), std::vector<AggregateDeviceConfig>{out});
    w.store.deleteAggregate(in.id, "input");
    EXPECT_EQ(w.stored("InputAggregateDevices"), "[]");  // emptied, never removed
}

TEST(AggregateStore, UpdateAndDeleteOfAMissingId) {
    StoreWorld w;
    const auto a = config("A", "output", {"x"});
    w.store.addAggregate(a);
    const auto before = w.stored("OutputAggregateDevices");

    // An id found in neither list leaves the stored bytes unchanged; the bytes are compared, not
    // just the parsed list.
    w.store.updateAggregate(config("Stranger", "output", {"y"}));
    EXPECT_EQ(w.stored("OutputAggregateDevices"), before);
    w.store.updateAggregate(config("Stranger", "input", {"y"}));
    EXPECT_FALSE(w.stored("InputAggregateDevices"));  // an update that finds nothing writes nothing

    w.store.deleteAggregate(Uuid::generate(), "output");
    EXPECT_EQ(w.stored("OutputAggregateDevices"), before);
    w.store.deleteAggregate(Uuid::generate(), "input");
    EXPECT_EQ(w.stored("InputAggregateDevices"), "[]");  // written back even when nothing was there
}

TEST(AggregateStore, DuplicateIdsUpdateTheFirstAndDeleteAll) {
    StoreWorld w;
    const auto a = config("A", "input", {"x"});
    const auto b = config("B", "input", {"y"});
    auto a2 = a;
    a2.name = "A again";
    // Entries one and three share an id, which the store accepts when the whole list is saved.
    w.store.saveInputAggregates({a, b, a2});

    auto changed = a;
    changed.name = "Changed";
    // Only the first entry with that id is replaced; a2 keeps its name.
    w.store.updateAggregate(changed);
    EXPECT_EQ(w.store.loadInputAggregates(), (std::vector<AggregateDeviceConfig>{changed, b, a2}));

    // Delete removes every entry with the id, leaving b alone.
    w.store.deleteAggregate(a.id, "input");
    EXPECT_EQ(w.store.loadInputAggregates(), std::vector<AggregateDeviceConfig>{b});
}

TEST(AggregateStore, OneBadEntryReadsAsEmptyAndIsKeptBeforeBeingReplaced) {
    StoreWorld w;
    const auto good = config("Good", "input", {"x"});
    nlohmann::json bad = nlohmann::json::array({toJson(good), toJson(good)});
    // The second copy lacks a field, so the whole list reads as empty, not just that entry.
    bad[1].erase("createdAt");
    w.defaults.setData("InputAggregateDevices", bad.dump());
    EXPECT_TRUE(w.store.loadInputAggregates().empty());

    StdoutCapture capture;
    const auto added = config("New", "input", {"y"});
    // The add sees an empty list, stores the old bytes under the .unreadable key, prints one line,
    // and writes a list holding only the new entry.
    w.store.addAggregate(added);
    EXPECT_EQ(w.store.loadInputAggregates(), std::vector<AggregateDeviceConfig>{added});
    EXPECT_EQ(w.stored("InputAggregateDevices.unreadable"), bad.dump());
    EXPECT_EQ(capture.lines(), std::vector<std::string>{
                                   "Stored list \"InputAggregateDevices\" could not be read; kept it under "
                                   "\"InputAggregateDevices.unreadable\" before replacing it"});

    // A value that is not data at all reads as empty and is kept the same way.
    w.defaults.setNumber("OutputAggregateDevices", 3);
    EXPECT_TRUE(w.store.loadOutputAggregates().empty());
    // Even a delete that finds nothing writes back, and that write first moves the number under
    // .unreadable.
    w.store.deleteAggregate(good.id, "output");
    EXPECT_EQ(w.defaults.numberForKey("OutputAggregateDevices.unreadable"), 3.0);
    EXPECT_EQ(w.stored("OutputAggregateDevices"), "[]");
}

// ---- Restore at launch

TEST(RestoreAggregates, NothingStoredCreatesNothing) {
    StoreWorld w;
    StdoutCapture capture;
    w.store.restoreAggregateDevices(w.audio);
    // The summary line is printed even when both counts are 0.
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"Restored 0 input and 0 output aggregate devices"});
    EXPECT_EQ(w.hardware.counters().createAggregate, 0);
}

TEST(RestoreAggregates, CreatesInputsThenOutputsAndCountsSkippedAndFailed) {
    StoreWorld w;
    w.addInput("Mic", "mic");
    w.addOutput("Speakers", "spk");
    const auto mics = config("Mics", "input", {"mic"});
    // A configuration with no members is counted in the summary but never sent to the hardware.
    const auto empty = config("Nothing", "input", {});
    const auto speakers = config("Speakers+", "output", {"spk"});
    const auto missing = config("Missing", "output", {"spk", "unplugged"});
    w.store.saveInputAggregates({mics, empty});
    w.store.saveOutputAggregates({speakers, missing});
    const auto storedIn = w.stored("InputAggregateDevices");
    const auto storedOut = w.stored("OutputAggregateDevices");
    StdoutCapture capture;

    w.store.restoreAggregateDevices(w.audio);

    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 4u);
    // Inputs are created before outputs, so Mics prints first.
    EXPECT_EQ(lines[0].rfind("Created aggregate device 'Mics' with ID: ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("Created aggregate device 'Speakers+' with ID: ", 0), 0u);
    // The configuration with an unplugged member is still tried, and its failure is printed.
    EXPECT_EQ(lines[2].rfind("Failed to create aggregate device 'Missing': OSStatus ", 0), 0u);
    // The counts are of stored configurations per direction, so 2 and 2 include the skipped and
    // the failed one.
    EXPECT_EQ(lines[3], "Restored 2 input and 2 output aggregate devices");
    EXPECT_EQ(w.hardware.counters().createAggregate, 3);  // the empty one is skipped
    EXPECT_NE(findByUID(w.audio.getDevices(kScopeInput), AudioManager::aggregateUID(mics)), nullptr);
    EXPECT_NE(findByUID(w.audio.getDevices(kScopeOutput), AudioManager::aggregateUID(speakers)), nullptr);
    // Restoring writes nothing back.
    EXPECT_EQ(w.stored("InputAggregateDevices"), storedIn);
    EXPECT_EQ(w.stored("OutputAggregateDevices"), storedOut);
}

TEST(RestoreAggregates, AtEveryConnectionOnlyWhatTheServerLostIsCreated) {
    StoreWorld w;
    w.addInput("Mic", "mic");
    w.addOutput("Speakers", "spk");
    w.addOutput("Headphones", "hp");
    const auto mics = config("Mics", "input", {"mic"});
    const auto both = config("Both", "output", {"spk", "hp"});
    w.store.saveInputAggregates({mics});
    w.store.saveOutputAggregates({both});
    w.store.restoreAggregateDevices(w.audio);
    ASSERT_EQ(w.hardware.counters().createAggregate, 2);

    // A connection that finds both still there creates nothing.
    StdoutCapture capture;
    // A restore that finds each UID already listed prints "already present" for it and makes no
    // hardware call, yet the summary still counts it.
    w.store.restoreAggregateDevices(w.audio);
    EXPECT_EQ(capture.take(), (std::vector<std::string>{"Aggregate device 'Mics' is already present",
                                                         "Aggregate device 'Both' is already present",
                                                         "Restored 1 input and 1 output aggregate devices"}));
    EXPECT_EQ(w.hardware.counters().createAggregate, 2);

    // A server that started anew has none of them: both are made again, once each.
    w.hardware.stopServer();
    w.hardware.startServer();
    w.store.restoreAggregateDevices(w.audio);
    EXPECT_EQ(w.hardware.counters().createAggregate, 4);
    w.store.restoreAggregateDevices(w.audio);
    EXPECT_EQ(w.hardware.counters().createAggregate, 4);
    // Exactly one listing per UID: neither device was made twice.
    EXPECT_EQ(countByUID(w.audio.getDevices(kScopeInput), AudioManager::aggregateUID(mics)), 1u);
    EXPECT_EQ(countByUID(w.audio.getDevices(kScopeOutput), AudioManager::aggregateUID(both)), 1u);
}

// ---- Members that arrive after the restore

TEST(RestorePendingAggregates, AConfigurationWaitsForItsMembersAndIsMadeOnceWhenAllAreThere) {
    StoreWorld w;
    w.addOutput("Speakers", "spk");
    const auto both = config("Both", "output", {"spk", "hp"});
    const auto mics = config("Mics", "input", {"mic"});
    w.store.saveOutputAggregates({both});
    w.store.saveInputAggregates({mics});
    w.store.restoreAggregateDevices(w.audio);
    ASSERT_EQ(w.hardware.counters().createAggregate, 2);  // both tried, both failed

    // A device that completes neither makes no attempt.
    w.addOutput("Other", "other");
    // A pending configuration is tried only when every one of its members is present in its
    // direction.
    w.store.restorePendingAndRepairAggregateDevices(w.audio);
    EXPECT_EQ(w.hardware.counters().createAggregate, 2);

    w.addOutput("Headphones", "hp");
    // hp completes Both, so it is made with the third call.
    w.store.restorePendingAndRepairAggregateDevices(w.audio);
    EXPECT_EQ(w.hardware.counters().createAggregate, 3);
    EXPECT_EQ(countByUID(w.audio.getDevices(kScopeOutput), AudioManager::aggregateUID(both)), 1u);
    // Made once: later changes of the list leave it alone, even when it goes away again.
    w.store.restorePendingAndRepairAggregateDevices(w.audio);
    w.audio.destroyAggregateDevice(AudioManager::aggregateUID(both));
    w.store.restorePendingAndRepairAggregateDevices(w.audio);
    EXPECT_EQ(w.hardware.counters().createAggregate, 3);

    // The input one still waits; an input named like the member counts only in its direction.
    w.addOutput("Mic as a speaker", "mic");
    w.store.restorePendingAndRepairAggregateDevices(w.audio);
    EXPECT_EQ(w.hardware.counters().createAggregate, 3);
    // An input with the member's UID completes Mics, which is made with the fourth call.
    w.addInput("Mic", "mic");
    w.store.restorePendingAndRepairAggregateDevices(w.audio);
    EXPECT_EQ(countByUID(w.audio.getDevices(kScopeInput), AudioManager::aggregateUID(mics)), 1u);
    EXPECT_EQ(w.hardware.counters().createAggregate, 4);
}

TEST(RestorePendingAggregates, WhatIsRestoredIsTheStoredConfigurationOfNow) {
    struct Case {
        const char* label;
        bool deleteIt;    // the user deletes it while it waits
        bool changeIt;    // the user changes its members to ones that are present
        int creations;    // after the restore's own attempt
    } cases[] = {
        {"left alone, its member still missing", false, false, 0},
        {"deleted while it waits", true, false, 0},
        {"changed to present members", false, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        StoreWorld w;
        w.addOutput("Speakers", "spk");
        auto both = config("Both", "output", {"spk", "hp"});
        w.store.saveOutputAggregates({both});
        w.store.restoreAggregateDevices(w.audio);
        ASSERT_EQ(w.hardware.counters().createAggregate, 1);
        // Pending retries read the stored list anew, so a deleted configuration is dropped and a
        // changed one is tried with its current members.
        if (c.deleteIt) w.store.deleteAggregate(both.id, "output");
        if (c.changeIt) {
            both.subDeviceUIDs = {"spk"};
            w.store.updateAggregate(both);
        }
        // With its members cut to spk alone, the changed case is made by this call, giving 1
        // creation.
        w.store.restorePendingAndRepairAggregateDevices(w.audio);
        EXPECT_EQ(w.hardware.counters().createAggregate, 1 + c.creations);
        w.addOutput("Headphones", "hp");
        w.store.restorePendingAndRepairAggregateDevices(w.audio);
        // Deleted: 1 in total. Changed: 2, the device made above and no second one. Left alone: 2,
        // made once hp is present.
        EXPECT_EQ(w.hardware.counters().createAggregate, 1 + (c.deleteIt || c.changeIt ? c.creations : 1));
    }
}

TEST(RestorePendingAggregates, AttemptsAreBoundedUntilTheNextRestore) {
    for (bool membersAtRestore : {true, false}) {
        SCOPED_TRACE(membersAtRestore ? "members present at the restore" : "a member arrives later");
        StoreWorld w;
        w.addOutput("Speakers", "spk");
        if (membersAtRestore) w.addOutput("Headphones", "hp");
        const auto both = config("Both", "output", {"spk", "hp"});
        w.store.saveOutputAggregates({both});
        // Every creation is refused from here on, so each attempt fails.
        w.hardware.refuseCreateAggregate(kAudioUnspecifiedError);
        w.store.restoreAggregateDevices(w.audio);
        if (!membersAtRestore) w.addOutput("Headphones", "hp");
        StdoutCapture capture;
        // Ten pending calls, each able to retry, but attempts stop at the bound.
        for (int change = 0; change < 10; ++change) w.store.restorePendingAndRepairAggregateDevices(w.audio);
        // A failure while a member was missing was no attempt of the few.
        EXPECT_EQ(w.hardware.counters().createAggregate,
                  AggregateDeviceManager::maxRestoreAttempts + (membersAtRestore ? 0 : 1));
        const auto lines = capture.lines();
        ASSERT_FALSE(lines.empty());
        // The last line printed is the give-up line, naming N.
        EXPECT_EQ(lines.back(), "Gave up restoring aggregate device 'Both' after " +
                                    std::to_string(AggregateDeviceManager::maxRestoreAttempts) + " attempts");

        // The next connection's restore gives it its attempts again.
        w.hardware.refuseCreateAggregate(0);
        // The refusal is off and the restore resets the attempts, so the device is made once.
        w.store.restoreAggregateDevices(w.audio);
        EXPECT_EQ(countByUID(w.audio.getDevices(kScopeOutput), AudioManager::aggregateUID(both)), 1u);
    }
}

// ---- Members that come back

// An input member that is unplugged drops out of its multi device, which stays. When it is
// back, the next change of the device list, or the next restore, takes it back.
TEST(RepairAggregates, AMemberThatComesBackIsTakenBack) {
    for (bool byRestore : {false, true}) {
        SCOPED_TRACE(byRestore ? "at the next restore" : "at the next change of the device list");
        StoreWorld w;
        const auto headset = w.addInput("Headset", "headset");
        w.addInput("Desk", "desk");
        const auto mics = config("Mics", "input", {"desk", "headset"});
        w.store.saveInputAggregates({mics});
        w.store.restoreAggregateDevices(w.audio);
        const auto inputs = w.audio.getDevices(kScopeInput);
        const AudioDevice* made = findByUID(inputs, AudioManager::aggregateUID(mics));
        ASSERT_NE(made, nullptr);
        // id is optional in AudioDevice, and the ASSERT above guarantees the device was listed.
        const AudioObjectID id = *made->id;

        w.hardware.removeDevice(headset);
        // The device stays listed while the headset is marked as dropped from it.
        w.hardware.device(id)->droppedMembers = {"headset"};
        StdoutCapture capture;
        // While the member is absent, no repair takes it back: droppedMembers is unchanged.
        w.store.restorePendingAndRepairAggregateDevices(w.audio);
        EXPECT_EQ(w.hardware.device(id)->droppedMembers, std::vector<std::string>{"headset"}) << "not back yet";

        w.addInput("Headset", "headset");
        if (byRestore)
            w.store.restoreAggregateDevices(w.audio);
        else
            w.store.restorePendingAndRepairAggregateDevices(w.audio);
        w.queue.drain();  // told once the audio system has answered
        EXPECT_TRUE(w.hardware.device(id)->droppedMembers.empty());
        const auto lines = capture.lines();
        ASSERT_FALSE(lines.empty());
        // The line is searched for because other lines, such as a restore's summary, come
        // alongside it.
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Aggregate device 'Mics' took back 1 of its members"),
                  lines.end());
        EXPECT_EQ(w.hardware.counters().createAggregate, 1) << "never made a second time";
    }
}

TEST(RepairAggregates, ARefusalIsPrintedAndKeepsTheDevice) {
    StoreWorld w;
    w.addInput("Desk", "desk");
    const auto mics = config("Mics", "input", {"desk"});
    w.store.saveInputAggregates({mics});
    w.store.restoreAggregateDevices(w.audio);
    w.hardware.refuseRepairAggregate(-50);
    StdoutCapture capture;
    // A repair is requested even though no member was dropped. Its answer comes through the queue,
    // so nothing is printed until drain, and then the failure line.
    w.store.restorePendingAndRepairAggregateDevices(w.audio);
    EXPECT_TRUE(capture.lines().empty());
    w.queue.drain();
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"Failed to repair aggregate device 'Mics': OSStatus -50"});
    // A refused repair keeps the device listed once and does not make it again.
    EXPECT_EQ(countByUID(w.audio.getDevices(kScopeInput), AudioManager::aggregateUID(mics)), 1u);
    EXPECT_EQ(w.hardware.counters().createAggregate, 1);
}

}  // namespace
