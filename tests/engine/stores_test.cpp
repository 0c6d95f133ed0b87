/*
 * Checks how saved device entries and aggregate configurations are read from and written to JSON,
 * how the device store keeps its four lists in the settings file, and how the in-process
 * notification center dispatches by name. The JSON tests drive savedDeviceFromJson,
 * aggregateConfigFromJson and toJson with tables of accepted and rejected forms. The store tests
 * go through an EngineWorld, whose settings object, audio layer and notification center the store
 * shares, so a write through one is seen by the others. A stored list that cannot be read loads as
 * empty and is copied under a ".unreadable" key the first time it would be overwritten.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/AggregateDeviceConfig.h"
#include "engine/SavedDevice.h"
#include "support/EngineFixture.h"

namespace {

// Upper-case form of the lower-case identifier used in the tables below. The writer must emit
// exactly this text, so comparing against it checks the case conversion as well as the value.
const char* kConfigId = "0F4A1C2B-3D5E-4F60-8172-93A4B5C6D7E8";

// Each row is a JSON object, whether it must read, and whether the optional icon and config fields
// come back set. A null optional reads as absent and unknown keys are ignored. A missing required
// key, a wrong type or an aggregateConfigId that is not a UUID rejects the whole entry instead of
// leaving that field empty.
TEST(SavedDeviceJson, ReadsWhatTheFormAllows) {
    struct Case {
        const char* json;
        bool reads;
        bool hasIcon;
        bool hasConfig;
    } cases[] = {
        {R"({"name":"Mic","uid":"u","isAggregate":false})", true, false, false},
        {R"({"name":"Mic","uid":"u","isAggregate":false,"iconURL":null,"aggregateConfigId":null})", true, false, false},
        {R"({"name":"Mic","uid":"u","isAggregate":true,"iconURL":"file:///i.png","aggregateConfigId":"0f4a1c2b-3d5e-4f60-8172-93a4b5c6d7e8","extra":1})",
         true, true, true},
        {R"({"name":"Mic","uid":"u"})", false, false, false},
        {R"({"uid":"u","isAggregate":false})", false, false, false},
        {R"({"name":"Mic","isAggregate":false})", false, false, false},
        {R"({"name":"Mic","uid":"u","isAggregate":"no"})", false, false, false},
        {R"({"name":"Mic","uid":"u","isAggregate":false,"iconURL":5})", false, false, false},
        {R"({"name":"Mic","uid":"u","isAggregate":false,"aggregateConfigId":"not-a-uuid"})", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto d = savedDeviceFromJson(nlohmann::json::parse(c.json));
        // ASSERT ends the whole test on a mismatch, so the optional-field checks never run on a
        // row that read when it should not have.
        ASSERT_EQ(d.has_value(), c.reads);
        if (!d) continue;
        EXPECT_EQ(d->iconURL.has_value(), c.hasIcon);
        EXPECT_EQ(d->aggregateConfigId.has_value(), c.hasConfig);
    }
}

// Absent optionals must not be written at all, not even as null, so the plain entry serialises to
// exactly three keys. The full entry checks the upper-case identifier, a lossless round trip
// through JSON, and that the two entries hash differently.
TEST(SavedDeviceJson, WritesOptionalKeysOnlyWhenPresentAndUuidsUpperCase) {
    SavedDevice plain{"Mic", "u", {}, false, {}};
    auto j = toJson(plain);
    EXPECT_EQ(j, nlohmann::json::parse(R"({"name":"Mic","uid":"u","isAggregate":false})"));
    // Fields in order: name, uid, icon URL, isAggregate flag and the optional config id that
    // Uuid::parse returns.
    SavedDevice full{"Agg", "u2", Url{"file:///x.png"}, true, Uuid::parse("0f4a1c2b-3d5e-4f60-8172-93a4b5c6d7e8")};
    EXPECT_EQ(toJson(full)["aggregateConfigId"], kConfigId);
    EXPECT_EQ(savedDeviceFromJson(toJson(full)), full);
    EXPECT_NE(plain.hash(), full.hash());
}

// Same table shape for aggregate configurations. createdAt must be a number, integer or fraction,
// and never a string. mainSubDeviceUID may be absent or null but not another type. The id must
// parse as a UUID, and every sub-device UID must be a string. An empty subDeviceUIDs array is
// accepted.
TEST(AggregateConfigJson, ReadsWhatTheFormAllows) {
    struct Case {
        std::string json;
        bool reads;
        bool hasMain;
    } cases[] = {
        {R"({"id":")" + std::string(kConfigId) + R"(","name":"A","ioType":"output","subDeviceUIDs":["x","y"],"createdAt":12.5})", true, false},
        {R"({"id":")" + std::string(kConfigId) + R"(","name":"A","ioType":"output","subDeviceUIDs":[],"createdAt":1,"mainSubDeviceUID":null})", true, false},
        {R"({"id":")" + std::string(kConfigId) + R"(","name":"A","ioType":"input","subDeviceUIDs":["x"],"createdAt":1,"mainSubDeviceUID":"x"})", true, true},
        {R"({"id":")" + std::string(kConfigId) + R"(","name":"A","ioType":"output","subDeviceUIDs":["x"]})", false, false},
        {R"({"id":")" + std::string(kConfigId) + R"(","name":"A","ioType":"output","subDeviceUIDs":["x"],"createdAt":"2020"})", false, false},
        {R"({"id":")" + std::string(kConfigId) + R"(","name":"A","ioType":"output","subDeviceUIDs":["x"],"createdAt":1,"mainSubDeviceUID":3})", false, false},
        {R"({"id":"nope","name":"A","ioType":"output","subDeviceUIDs":[],"createdAt":1})", false, false},
        {R"({"id":")" + std::string(kConfigId) + R"(","name":"A","ioType":"output","subDeviceUIDs":[1],"createdAt":1})", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto config = aggregateConfigFromJson(nlohmann::json::parse(c.json));
        ASSERT_EQ(config.has_value(), c.reads);
        if (config) {
            EXPECT_EQ(config->mainSubDeviceUID.has_value(), c.hasMain);
        }
    }
}

// The id is written in the Uuid's own string form and createdAt keeps its fraction, and reading
// the written JSON gives back an equal config. Equality and hash both depend on the order of
// subDeviceUIDs, so the list is an ordered sequence, not a set.
TEST(AggregateConfigJson, RoundTripsAndComparesMembersInOrder) {
    AggregateDeviceConfig a{Uuid::generate(), "Desk", "output", {"x", "y"}, "y", 123.456};
    auto j = toJson(a);
    EXPECT_EQ(j["id"], a.id.toString());
    EXPECT_EQ(j["createdAt"], 123.456);
    EXPECT_EQ(aggregateConfigFromJson(j), a);
    AggregateDeviceConfig reordered = a;
    reordered.subDeviceUIDs = {"y", "x"};
    EXPECT_NE(a, reordered);
    EXPECT_NE(a.hash(), reordered.hash());
    AggregateDeviceConfig noMain = a;
    noMain.mainSubDeviceUID.reset();
    // An unset main sub-device is left out of the JSON instead of being written as null, as with
    // SavedDevice's optional keys.
    EXPECT_FALSE(toJson(noMain).contains("mainSubDeviceUID"));
}

// Each of the four lists goes under its own settings key. A list never written loads as empty,
// duplicates are kept exactly as saved, and an empty list is stored as the text "[]" instead of
// removing the key.
TEST(DeviceStore, SavesAndLoadsEachListUnderItsKey) {
    EngineWorld w;
    auto store = w.store();
    EXPECT_TRUE(store.loadInputOrder().empty());  // never written
    std::vector<SavedDevice> list{saved("A", "a"), saved("B", "b"), saved("A", "a")};
    store.saveInputOrder(list);
    store.saveOutputOrder({saved("O", "o")});
    store.saveIgnoredInputDevices({saved("I", "i")});
    store.saveIgnoredOutputDevices({});
    EXPECT_EQ(store.loadInputOrder(), list);
    EXPECT_EQ(store.loadOutputOrder(), std::vector<SavedDevice>{saved("O", "o")});
    EXPECT_EQ(store.loadIgnoredInputDevices(), std::vector<SavedDevice>{saved("I", "i")});
    // Reads the raw stored bytes rather than loading, which shows the empty list was actually
    // written.
    EXPECT_EQ(w.defaults.dataForKey("IgnoredOutputDevices")->bytes, "[]");
    // A fresh settings object on the same file sees the same lists.
    UserDefaults reread(w.defaults.path());
    // DeviceManager is built straight on the reread settings, bypassing the world's store, so the
    // list can only have come from the file.
    EXPECT_EQ(DeviceManager(reread).loadInputOrder(), list);
}

// The second entry lacks isAggregate, so the whole list reads as empty instead of as one entry. On
// the first save the old bytes are copied to "DeviceOrder.unreadable" and one line is printed. The
// second save finds a readable list and prints nothing, which the single captured line confirms.
TEST(DeviceStore, OneBadEntryReadsAsEmptyAndIsKeptBeforeBeingReplaced) {
    EngineWorld w;
    const std::string bad = R"([{"name":"A","uid":"a","isAggregate":false},{"name":"B","uid":"b"}])";
    // DeviceOrder is the key the input order lives under, as the printed message below shows.
    w.defaults.setData("DeviceOrder", bad);
    auto store = w.store();
    EXPECT_TRUE(store.loadInputOrder().empty());

    StdoutCapture out;
    store.saveInputOrder({saved("C", "c")});
    store.saveInputOrder({saved("D", "d")});  // the bad value is gone now: nothing more is kept
    // The kept copy still holds the original bytes after the second save, so replacing a readable
    // list leaves the .unreadable key alone.
    EXPECT_EQ(w.defaults.dataForKey("DeviceOrder.unreadable")->bytes, bad);
    EXPECT_EQ(store.loadInputOrder(), std::vector<SavedDevice>{saved("D", "d")});
    ASSERT_EQ(out.lines().size(), 1u);
    EXPECT_EQ(out.lines()[0],
              "Stored list \"DeviceOrder\" could not be read; kept it under \"DeviceOrder.unreadable\" before "
              "replacing it");

    // A value that is not data at all is kept too.
    w.defaults.setString("OutputDeviceOrder", "garbage");
    // Here the stored value is a string, not data. Saving even an empty list keeps it under the
    // .unreadable key with its type intact, which is why it is read back with stringForKey.
    store.saveOutputOrder({});
    EXPECT_EQ(w.defaults.stringForKey("OutputDeviceOrder.unreadable"), "garbage");
}

// Cleaning filters each order list by UID against the devices present in that list's own
// direction. "both" exists only as an output, so it is dropped from the input order but kept,
// duplicate and all, in the output order. The ignored-input list is untouched even though its
// device is gone. Each call posts one DevicesCleaned notification.
TEST(DeviceStore, CleanUpKeepsOnlyPresentDevicesPerDirectionAndPostsDevicesCleaned) {
    EngineWorld w;
    w.addOutput("Speakers", "both");  // present only as an output
    w.addInput("Mic", "mic");
    auto store = w.store();
    store.saveInputOrder({saved("Gone", "gone"), saved("Both", "both"), saved("Mic", "mic")});
    store.saveOutputOrder({saved("Speakers", "both"), saved("Gone", "gone"), saved("Speakers", "both")});
    store.saveIgnoredInputDevices({saved("Gone", "gone")});
    int cleaned = 0;
    // The observer stays registered only while this returned object lives, and it is held for the
    // whole test.
    auto observer = w.appNotifications.observe("DevicesCleaned", [&] { ++cleaned; });

    store.cleanInactiveDevices(w.audio, w.appNotifications);
    EXPECT_EQ(store.loadInputOrder(), std::vector<SavedDevice>{saved("Mic", "mic")});
    EXPECT_EQ(store.loadOutputOrder(), (std::vector<SavedDevice>{saved("Speakers", "both"), saved("Speakers", "both")}));
    EXPECT_EQ(store.loadIgnoredInputDevices(), std::vector<SavedDevice>{saved("Gone", "gone")});
    EXPECT_EQ(cleaned, 1);

    // With nothing present both lists empty, and the notification still comes.
    for (auto id : w.hardware.deviceIDs()) w.hardware.removeDevice(id);
    store.cleanInactiveDevices(w.audio, w.appNotifications);
    EXPECT_TRUE(store.loadInputOrder().empty());
    EXPECT_EQ(w.defaults.dataForKey("OutputDeviceOrder")->bytes, "[]");
    EXPECT_EQ(cleaned, 2);
}

// An observer is called only for posts of the name it registered. Once its registration object
// goes out of scope it is no longer called, so the post after the inner block leaves b at 1.
TEST(InProcessNotifications, ObserversAreCalledByNameUntilTheirRegistrationIsDropped) {
    InProcessNotificationCenter center;
    int a = 0, b = 0;
    auto ra = center.observe("DevicesCleaned", [&] { ++a; });
    {
        auto rb = center.observe("createMultiDevice", [&] { ++b; });
        center.post("DevicesCleaned");
        center.post("createMultiDevice");
    }
    center.post("createMultiDevice");
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
}

}  // namespace
