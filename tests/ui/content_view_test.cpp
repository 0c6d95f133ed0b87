// The popover root's state and actions on simulated hardware with a settings file in a
// temporary folder: what is shown, what is stored, what the audio system is asked, what is logged.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "engine/AggregateDeviceManager.h"
#include "support/EngineFixture.h"
#include "ui/ContentView.h"

namespace {

using Lines = std::vector<std::string>;

// Fixed configuration ids, so the tables' expected uids and descriptions are known before any test
// runs.
const Uuid kConfig1 = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kConfig2 = *Uuid::parse("22222222-2222-4222-8222-222222222222");

// The uid of a configuration's aggregate device: the shared prefix followed by the id's text. For
// kConfig1 it gives kAgg1.
std::string aggUID(const Uuid& id) { return std::string(AudioManager::aggregateUIDPrefix) + id.toString(); }

// The first member, if any, becomes the main member; with no members, no main member is set.
// createdAt is a fixed value.
AggregateDeviceConfig config(const Uuid& id, std::string name, std::string direction,
                             std::vector<std::string> members = {}) {
    AggregateDeviceConfig c;
    c.id = id;
    c.name = std::move(name);
    c.ioType = std::move(direction);
    c.subDeviceUIDs = members;
    if (!members.empty()) c.mainSubDeviceUID = members.front();
    c.createdAt = 700000000;
    return c;
}

// A saved priority-list entry. The icon is stored as a URL only when one is given, and aggregate
// and configId mark an entry that stands for an aggregate device.
SavedDevice entry(std::string name, std::string uid, std::optional<std::string> icon = {}, bool aggregate = false,
                  std::optional<Uuid> configId = {}) {
    SavedDevice s{std::move(name), std::move(uid), {}, aggregate, configId};
    if (icon) s.iconURL = Url{*icon};
    return s;
}

// One line per row or entry, so a failing table case shows the whole list.
std::string describe(const AudioDevice& d) {
    // A present device reads like "a 'A' by <manufacturer> present". An offline one made from a
    // stored entry has no manufacturer and reads like "c 'C' by - offline". A configuration
    // appears only as the first eight characters of its id.
    std::string s = d.uid + " '" + d.name + "' by " + d.manufacturer + (d.id ? " present" : " offline");
    if (d.isAggregateDevice) s += " aggregate";
    if (d.aggregateConfig) s += " config " + d.aggregateConfig->id.toString().substr(0, 8);
    if (d.iconURL) s += " icon " + d.iconURL->value;
    return s;
}
// The same shape for stored entries, without manufacturer or presence, so stored lists can be
// compared line by line.
std::string describe(const SavedDevice& d) {
    std::string s = d.uid + " '" + d.name + "'";
    if (d.isAggregate) s += " aggregate";
    if (d.aggregateConfigId) s += " config " + d.aggregateConfigId->toString().substr(0, 8);
    if (d.iconURL) s += " icon " + d.iconURL->value;
    return s;
}
// Describes a whole list, one line per element, in list order.
template <class T>
Lines describe(const std::vector<T>& list) {
    Lines out;
    for (const auto& x : list) out.push_back(describe(x));
    return out;
}
// Only the uids, for checks that care about order and count alone.
Lines uids(const std::vector<AudioDevice>& list) {
    Lines out;
    for (const auto& d : list) out.push_back(d.uid);
    return out;
}
Lines uids(const std::vector<SavedDevice>& list) {
    Lines out;
    for (const auto& d : list) out.push_back(d.uid);
    return out;
}

// The engine on simulated hardware plus the popover's root, whose pause between destroying
// and re-creating an aggregate device only leaves a line in the printed output.
struct World : EngineWorld {
    // Configurations are kept in the same defaults store as the engine's other settings.
    AggregateDeviceManager aggregates{defaults};
    std::unique_ptr<ContentView> view;
    int sleeps = 0;

    World() { makeView(); }
    // Builds a new ContentView over the same world; tests call it again after changing settings so
    // the view starts from them. The pause hook only counts and prints "sleep <seconds>", and
    // audioSteps turns that printed line into a step.
    void makeView() {
        view = std::make_unique<ContentView>(audio, aggregates, defaults, analytics, appNotifications, queue, clock);
        view->sleepMainThread = [this](double seconds) {
            ++sleeps;
            std::cout << "sleep " << seconds << std::endl;
        };
    }

    // Adds a present device to the tab's direction and returns its audio object id.
    AudioObjectID add(DeviceTab tab, const std::string& name, const std::string& uid) {
        return tab == DeviceTab::input ? addInput(name, uid) : addOutput(name, uid);
    }
    // The audio system property that holds the default device for the tab.
    static uint32_t selector(DeviceTab tab) { return tab == DeviceTab::input ? kPropDefaultInput : kPropDefaultOutput; }
    // The settings key of the tab's automatic-switching flag.
    const std::string& forceKey(DeviceTab tab) const {
        return tab == DeviceTab::input ? audio.forceInputKey : audio.forceOutputKey;
    }
    // order, saveOrder, ignored and saveIgnored pick the input or output list in the store by tab,
    // so the ListActions tests run unchanged for both directions.
    std::vector<SavedDevice> order(DeviceTab tab) {
        return tab == DeviceTab::input ? store().loadInputOrder() : store().loadOutputOrder();
    }
    void saveOrder(DeviceTab tab, const std::vector<SavedDevice>& list) {
        if (tab == DeviceTab::input)
            store().saveInputOrder(list);
        else
            store().saveOutputOrder(list);
    }
    std::vector<SavedDevice> ignored(DeviceTab tab) {
        return tab == DeviceTab::input ? store().loadIgnoredInputDevices() : store().loadIgnoredOutputDevices();
    }
    void saveIgnored(DeviceTab tab, const std::vector<SavedDevice>& list) {
        if (tab == DeviceTab::input)
            store().saveIgnoredInputDevices(list);
        else
            store().saveIgnoredOutputDevices(list);
    }
    // The first row in the view's list for the tab that has the uid, or null if there is none.
    const AudioDevice* row(DeviceTab tab, const std::string& uid) const {
        for (const auto& d : view->devices(tab))
            if (d.uid == uid) return &d;
        return nullptr;
    }
};

// The tab's raw value, used to build the expected event names and the test names.
std::string word(DeviceTab tab) { return rawValue(tab); }

// ---- The merge and its write-back

struct MergeCase {
    const char* name;
    // Fills the world before the case's single loadDevices call.
    std::function<void(World&)> setup;
    Lines shown;   // the input list after a reload
    Lines stored;  // the input priority list written back
};

// Makes gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class Merge : public ::testing::TestWithParam<MergeCase> {};

// Every case loads once, then compares the shown input list and the order written back. The
// ignored list must only be read, both in the store and in the view.
TEST_P(Merge, ShownListAndWriteBack) {
    const MergeCase& c = GetParam();
    World w;
    c.setup(w);
    const auto ignoredBefore = w.store().loadIgnoredInputDevices();

    w.view->loadDevices();

    EXPECT_EQ(describe(w.view->inputDevices()), c.shown);
    EXPECT_EQ(describe(w.store().loadInputOrder()), c.stored);
    // The write-back is exactly the shown list.
    EXPECT_EQ(w.store().loadInputOrder().size(), w.view->inputDevices().size());
    // Loading drops ignored devices from the lists, but it never rewrites the ignored list itself.
    EXPECT_EQ(w.store().loadIgnoredInputDevices(), ignoredBefore);
    EXPECT_EQ(w.view->ignoredInputDevices(), ignoredBefore);
}

const std::string kAgg1 = aggUID(kConfig1);
const std::string kAgg2 = aggUID(kConfig2);
// The suffix that describe adds for a device or entry tied to kConfig1.
const std::string kCfg1 = " config " + kConfig1.toString().substr(0, 8);

INSTANTIATE_TEST_SUITE_P(
    ContentView, Merge,
    ::testing::Values(
        MergeCase{"FirstStartListsPresentDevicesInAudioSystemOrder",
                  [](World& w) {
                      // Nothing is stored, so the present devices appear in the audio system's
                      // order and that same list is written back.
                      w.addInput("A", "a");
                      w.addInput("B", "b");
                  },
                  {"a 'A' by Acme present", "b 'B' by Acme present"},
                  {"a 'A'", "b 'B'"}},
        MergeCase{"StoredOfflineDeviceKeepsItsPlaceAndIconNewDevicesAppended",
                  [](World& w) {
                      // The stored order is c, a, and b is new. c stays first, offline, with its
                      // stored icon; a keeps its place; b is appended, although the audio system
                      // lists it before a.
                      w.store().saveInputOrder({entry("C", "c", "file:///c.png"), entry("A", "a")});
                      w.addInput("B", "b");
                      w.addInput("A", "a");
                  },
                  {"c 'C' by - offline icon file:///c.png", "a 'A' by Acme present", "b 'B' by Acme present"},
                  {"c 'C' icon file:///c.png", "a 'A'", "b 'B'"}},
        MergeCase{"PresentDeviceIsStoredUnderItsCurrentNameAndIcon",
                  [](World& w) {
                      // The stored entry is replaced by the live name and icon, both in the view
                      // and in the store.
                      w.store().saveInputOrder({entry("Old name", "a", "file:///old.png")});
                      auto d = SimulatedDevice::make("A", "a", true, false);
                      d.iconURL = Url{"file:///a.png"};
                      w.hardware.addDevice(d);
                  },
                  {"a 'A' by Acme present icon file:///a.png"},
                  {"a 'A' icon file:///a.png"}},
        MergeCase{"OfflineAggregateUnderItsConfigurationsCurrentName",
                  [](World& w) {
                      // The configuration's name wins over the stale entry name, and the entry's
                      // icon is not carried over to either list.
                      w.aggregates.saveInputAggregates({config(kConfig1, "Mix renamed", "input", {"a"})});
                      w.store().saveInputOrder(
                          {entry("Mix", aggUID(kConfig1), "file:///mix.png", true, kConfig1), entry("A", "a")});
                      w.addInput("A", "a");
                  },
                  {kAgg1 + " 'Mix renamed' by Pebblequart offline aggregate" + kCfg1, "a 'A' by Acme present"},
                  {kAgg1 + " 'Mix renamed' aggregate" + kCfg1, "a 'A'"}},
        MergeCase{"OfflineAggregateAfterItsConfigurationWasDeleted",
                  [](World& w) {
                      // Without a configuration, the aggregate entry is kept as a plain offline
                      // entry: its name and icon stay, while the aggregate mark and configuration
                      // id go.
                      w.store().saveInputOrder({entry("Mix", aggUID(kConfig1), "file:///mix.png", true, kConfig1)});
                      w.addInput("A", "a");
                  },
                  {kAgg1 + " 'Mix' by - offline icon file:///mix.png", "a 'A' by Acme present"},
                  {kAgg1 + " 'Mix' icon file:///mix.png", "a 'A'"}},
        MergeCase{"ConfigurationWithNeitherDeviceNorEntryIsAppended",
                  [](World& w) {
                      // A configuration that is neither present nor in the stored order is
                      // appended at the end, after the stored and present rows.
                      w.aggregates.saveInputAggregates({config(kConfig1, "Mix", "input", {"a"})});
                      w.store().saveInputOrder({entry("Gone", "gone")});
                      w.addInput("A", "a");
                  },
                  {"gone 'Gone' by - offline", "a 'A' by Acme present",
                   kAgg1 + " 'Mix' by Pebblequart offline aggregate" + kCfg1},
                  {"gone 'Gone'", "a 'A'", kAgg1 + " 'Mix' aggregate" + kCfg1}},
        MergeCase{"PresentAggregateDeviceGetsItsConfigurationAndIsNotAppendedAgain",
                  [](World& w) {
                      // A present device whose uid matches a configuration is marked aggregate,
                      // gets that configuration and is listed once, under its live name.
                      w.aggregates.saveInputAggregates({config(kConfig1, "Mix", "input", {"a"})});
                      w.hardware.addDevice(SimulatedDevice::make("Mix live", aggUID(kConfig1), true, false));
                  },
                  {kAgg1 + " 'Mix live' by Acme present aggregate" + kCfg1},
                  {kAgg1 + " 'Mix live' aggregate" + kCfg1}},
        MergeCase{"ConfigurationsAreMatchedOnlyWithinTheirDirection",
                  [](World& w) {
                      // An output configuration does not claim a present input device that has its
                      // uid, so that device stays plain.
                      w.aggregates.saveOutputAggregates({config(kConfig2, "Speakers", "output", {"x"})});
                      w.hardware.addDevice(SimulatedDevice::make("Stray", aggUID(kConfig2), true, false));
                  },
                  {kAgg2 + " 'Stray' by Acme present"},
                  {kAgg2 + " 'Stray'"}},
        MergeCase{"IgnoredDevicesAreDroppedPresentStoredOrAggregate",
                  [](World& w) {
                      // a (present), c (stored only) and the Mix configuration are all ignored.
                      // Only b remains, and c is dropped from the stored order too.
                      w.aggregates.saveInputAggregates({config(kConfig1, "Mix", "input", {"a"})});
                      w.store().saveIgnoredInputDevices(
                          {entry("A", "a"), entry("C", "c"), entry("Mix", aggUID(kConfig1), {}, true, kConfig1)});
                      w.store().saveInputOrder({entry("C", "c"), entry("B", "b")});
                      w.addInput("A", "a");
                      w.addInput("B", "b");
                  },
                  {"b 'B' by Acme present"},
                  {"b 'B'"}},
        MergeCase{"UIDStoredTwiceIsListedTwice",
                  [](World& w) {
                      // Duplicates in the stored order are not merged; the present device fills
                      // both places and both entries are written back.
                      w.store().saveInputOrder({entry("A", "a"), entry("C", "c"), entry("A", "a")});
                      w.addInput("A", "a");
                  },
                  {"a 'A' by Acme present", "c 'C' by - offline", "a 'A' by Acme present"},
                  {"a 'A'", "c 'C'", "a 'A'"}}),
    [](const auto& info) { return std::string(info.param.name); });

// One load writes back both directions: output keeps the stored tv first and appends speaker. Only
// the output default is set, so only that identifier is present.
TEST(ContentViewLoad, WritesBackBothDirectionsAndReadsBothDefaults) {
    World w;
    auto mic = w.addInput("Mic", "mic");
    auto speaker = w.addOutput("Speaker", "speaker");
    w.store().saveOutputOrder({entry("Old TV", "tv")});
    w.hardware.setDefaultDevice(kPropDefaultOutput, speaker);

    w.view->loadDevices();

    EXPECT_EQ(uids(w.store().loadInputOrder()), (Lines{"mic"}));
    EXPECT_EQ(uids(w.store().loadOutputOrder()), (Lines{"tv", "speaker"}));
    EXPECT_EQ(uids(w.view->outputDevices()), (Lines{"tv", "speaker"}));
    EXPECT_EQ(w.view->currentOutputDeviceID(), speaker);
    // No default input set: the read fails and the identifier stays absent.
    EXPECT_EQ(w.view->currentInputDeviceID(), std::nullopt);
    EXPECT_FALSE(w.view->isInputDeviceActive(mic));

    // A refused read later clears an identifier that was present.
    w.hardware.refuseRead(kAudioObjectSystemObject, {kPropDefaultOutput, kScopeGlobal, kElementMain});
    // The refused read clears the output identifier that the previous load had set.
    w.view->loadDevices();
    EXPECT_EQ(w.view->currentOutputDeviceID(), std::nullopt);
    EXPECT_FALSE(w.view->isOutputDeviceActive(speaker));
}

// The flag is written before makeView, so the new view reads ForceOutputEnabled when it is built.
// The input flag was never written and reads false; the view starts on the input tab with empty
// lists and no reload stamp.
TEST(ContentViewLoad, StartsFromStoredFlagsAndInitialValues) {
    World w;
    w.defaults.setBool("ForceOutputEnabled", true);
    w.makeView();
    const ContentView& v = *w.view;
    EXPECT_FALSE(v.forceInputEnabled());
    EXPECT_TRUE(v.forceOutputEnabled());
    EXPECT_EQ(v.selectedTab(), DeviceTab::input);
    EXPECT_TRUE(v.inputDevices().empty());
    EXPECT_FALSE(v.devicesReloadedAt());
    EXPECT_FALSE(v.newlyCreatedAggregateUID());
    EXPECT_FALSE(v.isCreatingInputAggregate() || v.isCreatingOutputAggregate() || v.showingHelp());
}

// Setting the same tab twice signals once. Setting creating to true and then false signals twice
// and ends false. The force binding for input leaves output's flag alone.
TEST(ContentViewFields, BindingsWriteThroughTheSettersAndSignalOnlyOnChange) {
    World w;
    int tabChanges = 0, creatingChanges = 0;
    QObject::connect(w.view.get(), &ContentView::selectedTabChanged, [&] { ++tabChanges; });
    QObject::connect(w.view.get(), &ContentView::isCreatingOutputAggregateChanged, [&] { ++creatingChanges; });

    auto tab = w.view->selectedTabBinding();
    tab.set(DeviceTab::output);
    tab.set(DeviceTab::output);
    EXPECT_EQ(w.view->selectedTab(), DeviceTab::output);
    EXPECT_EQ(tab(), DeviceTab::output);
    EXPECT_EQ(tabChanges, 1);

    auto creating = w.view->isCreatingAggregateBinding(DeviceTab::output);
    creating.set(true);
    creating.set(false);  // the editor row's cancel
    EXPECT_FALSE(w.view->isCreatingOutputAggregate());
    EXPECT_EQ(creatingChanges, 2);

    auto force = w.view->forceEnabledBinding(DeviceTab::input);
    force.set(true);
    EXPECT_TRUE(w.view->forceInputEnabled());
    EXPECT_FALSE(w.view->forceOutputEnabled());
    w.view->showingHelpBinding().set(true);
    EXPECT_TRUE(w.view->showingHelp());
}

// ---- Appearance, listeners and notifications

TEST(ContentViewListeners, OneChangeReloadsOnceHoweverOftenThePopoverWasShown) {
    // Three showings add three listeners in all, log app_opened three times and reload three
    // times. A single device change then gives one stamp and one further reload (3 + 1 = 4), so
    // repeated showings do not each react to the change.
    World w;
    w.addInput("A", "a");
    const size_t before = w.hardware.listenerCount();
    int stamps = 0, reloads = 0;
    QObject::connect(w.view.get(), &ContentView::devicesReloadedAtChanged, [&] { ++stamps; });
    QObject::connect(w.view.get(), &ContentView::inputDevicesChanged, [&] { ++reloads; });

    for (int i = 0; i < 3; ++i) w.view->setUpOnAppear();
    EXPECT_EQ(w.hardware.listenerCount(), before + 3);
    EXPECT_EQ(w.analytics.eventNames(), (Lines{"app_opened", "app_opened", "app_opened"}));
    EXPECT_EQ(reloads, 3);

    auto b = w.addInput("B", "b");
    w.queue.drain();
    EXPECT_EQ(stamps, 1);
    EXPECT_EQ(reloads, 4);
    // The stamp is the injected clock's time at the reload.
    EXPECT_EQ(w.view->devicesReloadedAt(), w.clock.now());
    EXPECT_EQ(uids(w.view->inputDevices()), (Lines{"a", "b"}));

    // A default-device change also stamps a reload, raising the count to 2.
    w.hardware.setDefaultDevice(kPropDefaultInput, b);
    w.queue.drain();
    EXPECT_EQ(stamps, 2);
    EXPECT_EQ(w.view->currentInputDeviceID(), b);

    // Destroying the view removes every listener it added.
    w.view.reset();
    EXPECT_EQ(w.hardware.listenerCount(), before);
}

// The view is destroyed while its callback is still queued, and draining the queue afterwards must
// not reach the destroyed view.
TEST(ContentViewListeners, AReportStillQueuedWhenTheViewGoesIsDropped) {
    World w;
    w.view->setUpOnAppear();
    w.addInput("A", "a");  // the audio system's report is queued
    w.queue.runOnce();     // the listener hands the callback on, one more turn
    w.view.reset();
    EXPECT_NO_FATAL_FAILURE(w.queue.drain());
}

// A refused device-list listener prints its status and leaves the list unwatched. The next showing
// adds one listener, after which a new device reloads the list.
TEST(ContentViewListeners, AFailedRegistrationIsTriedAgainAtTheNextShowing) {
    World w;
    w.hardware.refuseListener(kAudioObjectSystemObject, {kPropDevices, kScopeGlobal, kElementMain});
    StdoutCapture out;
    w.view->setUpOnAppear();
    EXPECT_EQ(out.take(), (Lines{"Failed to register listener for device list changes: OSStatus " +
                                 std::to_string(kAudioUnspecifiedError)}));
    // Counted before the retry, so the difference is exactly what the second showing adds.
    const size_t withoutDevicesListener = w.hardware.listenerCount();
    w.hardware.clearRefusals();
    w.view->setUpOnAppear();
    EXPECT_EQ(w.hardware.listenerCount(), withoutDevicesListener + 1);

    w.addInput("A", "a");
    w.queue.drain();
    EXPECT_EQ(uids(w.view->inputDevices()), (Lines{"a"}));
}

// DevicesCleaned reloads the list without waiting for a listener. createMultiDevice opens the
// selected tab's editor row once however often it is posted, and logs nothing. Once the view is
// gone, posting must not reach it.
TEST(ContentViewNotifications, DevicesCleanedReloadsAndCreateMultiDeviceOpensTheShownDirectionsRow) {
    World w;
    w.view->loadDevices();
    w.addOutput("X", "x");
    w.appNotifications.post("DevicesCleaned");
    EXPECT_EQ(uids(w.view->outputDevices()), (Lines{"x"}));

    int opened = 0;
    QObject::connect(w.view.get(), &ContentView::isCreatingOutputAggregateChanged, [&] { ++opened; });
    w.view->setSelectedTab(DeviceTab::output);
    w.appNotifications.post("createMultiDevice");
    w.appNotifications.post("createMultiDevice");
    EXPECT_TRUE(w.view->isCreatingOutputAggregate());
    EXPECT_FALSE(w.view->isCreatingInputAggregate());
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(w.view->selectedTab(), DeviceTab::output);
    EXPECT_TRUE(w.analytics.events.empty());

    w.view.reset();
    EXPECT_NO_FATAL_FAILURE(w.appNotifications.post("DevicesCleaned"));
}

// The scroll runs 0.2 seconds after the call, and never for an absent uid: nothing has happened at
// 0.1 seconds, and at 0.2 seconds the uid is passed to the scroller once.
TEST(ContentViewScroll, ScrollsToTheNewAggregateAFifthOfASecondLater) {
    World w;
    std::vector<std::string> scrolled;
    auto scroller = [&](const std::string& identity) { scrolled.push_back(identity); };

    w.view->scrollToNewAggregate(std::nullopt, scroller);
    w.queue.advance(1.0);
    EXPECT_TRUE(scrolled.empty());

    w.view->scrollToNewAggregate(kAgg1, scroller);
    w.queue.advance(0.1);
    EXPECT_TRUE(scrolled.empty());
    w.queue.advance(0.1);
    EXPECT_EQ(scrolled, (Lines{kAgg1}));
}

// ---- Device list actions, for both twins

class ListActions : public ::testing::TestWithParam<DeviceTab> {
protected:
    // Each test runs once per tab, with a fresh world.
    DeviceTab tab = GetParam();
    World w;
};

// Nothing is stored, so the list is a, b. Dragging b to the top gives b, a; with switching on, b
// becomes the default and the view's current id follows within the same call, with no queue drain.
// The move event carries no parameters.
TEST_P(ListActions, DragWithAutomaticSwitchingOnMakesTheNewTopTheDefaultInTheSameUpdate) {
    auto a = w.add(tab, "A", "a");
    auto b = w.add(tab, "B", "b");
    w.hardware.setDefaultDevice(World::selector(tab), a);
    w.defaults.setBool(w.forceKey(tab), true);
    w.view->loadDevices();
    w.analytics.clear();

    w.view->moveDevices(tab, {1}, 0);

    EXPECT_EQ(uids(w.view->devices(tab)), (Lines{"b", "a"}));
    EXPECT_EQ(uids(w.order(tab)), (Lines{"b", "a"}));
    EXPECT_EQ(w.hardware.defaultDevice(World::selector(tab)), b);
    EXPECT_EQ(w.view->currentDeviceID(tab), b);
    EXPECT_TRUE(w.view->isDeviceActive(tab, b));
    EXPECT_EQ(w.analytics.events.back().name, "move_" + word(tab) + "_devices");
    EXPECT_TRUE(w.analytics.events.back().params.empty());
}

// With switching off, the new order is stored but the default and the current id stay a. The
// per-direction methods are used here so that they are covered too.
TEST_P(ListActions, DragWithAutomaticSwitchingOffOnlyStoresTheOrder) {
    auto a = w.add(tab, "A", "a");
    w.add(tab, "B", "b");
    w.hardware.setDefaultDevice(World::selector(tab), a);
    w.view->loadDevices();
    w.analytics.clear();

    if (tab == DeviceTab::input)
        w.view->moveInputDevices({1}, 0);
    else
        w.view->moveOutputDevices({1}, 0);

    EXPECT_EQ(uids(w.order(tab)), (Lines{"b", "a"}));
    EXPECT_EQ(w.hardware.defaultDevice(World::selector(tab)), a);
    EXPECT_EQ(w.view->currentDeviceID(tab), a);
    EXPECT_EQ(w.analytics.eventNames(), (Lines{"move_" + word(tab) + "_devices"}));
}

// Choosing a row stores false for the flag rather than removing the key, sets the default and logs
// one event carrying the id.
TEST_P(ListActions, ChoosingARowSwitchesAutomaticSwitchingOffAndSetsTheDefault) {
    auto a = w.add(tab, "A", "a");
    auto b = w.add(tab, "B", "b");
    w.hardware.setDefaultDevice(World::selector(tab), a);
    w.defaults.setBool(w.forceKey(tab), true);
    // Rebuilt so the view starts with the flag on.
    w.makeView();
    w.view->setUpOnAppear();
    w.analytics.clear();

    w.view->selectDevice(tab, b);

    EXPECT_FALSE(w.view->forceEnabled(tab));
    EXPECT_FALSE(w.defaults.boolForKey(w.forceKey(tab)));
    // has_value shows that false was written rather than the key removed.
    EXPECT_TRUE(w.defaults.value(w.forceKey(tab)).has_value());
    EXPECT_EQ(w.hardware.defaultDevice(World::selector(tab)), b);
    ASSERT_EQ(w.analytics.events.size(), 1u);
    EXPECT_EQ(w.analytics.events[0].name, "set_default_" + word(tab) + "_device");
    EXPECT_EQ(w.analytics.events[0].params, (AnalyticsParams{{"device_id", int64_t(b)}}));
    // The active row follows only once the audio system reports the change.
    EXPECT_EQ(w.view->currentDeviceID(tab), a);
    w.queue.drain();
    EXPECT_EQ(w.view->currentDeviceID(tab), b);
}

// A refused write still turns switching off and stores false. It prints one line with the id and
// logs the failed event in place of the normal one.
TEST_P(ListActions, AFailedChoiceStillSwitchesAutomaticSwitchingOff) {
    auto a = w.add(tab, "A", "a");
    w.defaults.setBool(w.forceKey(tab), true);
    w.makeView();
    w.hardware.refuseWrite(kAudioObjectSystemObject, {World::selector(tab), kScopeGlobal, kElementMain});

    StdoutCapture out;
    w.view->selectDevice(tab, a);

    EXPECT_FALSE(w.view->forceEnabled(tab));
    EXPECT_FALSE(w.defaults.boolForKey(w.forceKey(tab)));
    EXPECT_EQ(out.lines(), (Lines{"Failed to set device with ID: " + std::to_string(a)}));
    ASSERT_EQ(w.analytics.events.size(), 1u);
    EXPECT_EQ(w.analytics.events[0].name, "set_default_" + word(tab) + "_device_failed");
    EXPECT_EQ(w.analytics.events[0].params, (AnalyticsParams{{"device_id", int64_t(a)}}));
}

// A row is active only when the current default id is present and equals the given id; an empty id
// never matches, whether or not a default is known.
TEST_P(ListActions, ActiveRowNeedsBothIdentifiersEqual) {
    auto a = w.add(tab, "A", "a");
    auto b = w.add(tab, "B", "b");
    w.view->loadDevices();  // no default yet
    EXPECT_FALSE(w.view->isDeviceActive(tab, a));
    EXPECT_FALSE(w.view->isDeviceActive(tab, std::nullopt));

    w.hardware.setDefaultDevice(World::selector(tab), a);
    w.view->loadDevices();
    EXPECT_TRUE(w.view->isDeviceActive(tab, a));
    EXPECT_FALSE(w.view->isDeviceActive(tab, b));
    EXPECT_FALSE(w.view->isDeviceActive(tab, std::nullopt));
    const bool twin = tab == DeviceTab::input ? w.view->isInputDeviceActive(a) : w.view->isOutputDeviceActive(a);
    EXPECT_TRUE(twin);
}

// Forgetting removes only the first c of c, a, c, and stores the view's list as it stands. late
// stays out, which shows that no reload happened.
TEST_P(ListActions, ForgettingRemovesTheFirstMatchingRowWithoutAReload) {
    w.add(tab, "A", "a");
    w.saveOrder(tab, {entry("C", "c"), entry("A", "a"), entry("C", "c")});
    w.view->loadDevices();
    w.analytics.clear();
    w.add(tab, "Late", "late");  // listed only by a reload

    w.view->deleteDevice(tab, *w.row(tab, "c"));

    EXPECT_EQ(uids(w.view->devices(tab)), (Lines{"a", "c"}));
    EXPECT_EQ(uids(w.order(tab)), (Lines{"a", "c"}));
    ASSERT_EQ(w.analytics.events.size(), 1u);
    EXPECT_EQ(w.analytics.events[0].name, "delete_" + word(tab) + "_device");
    EXPECT_EQ(w.analytics.events[0].params, (AnalyticsParams{{"device_name", std::string("C")}}));

    // A device no longer listed: nothing is stored or logged.
    w.saveOrder(tab, {entry("Marker", "marker")});
    AudioDevice unknown;
    unknown.uid = "nowhere";
    w.view->deleteDevice(tab, unknown);
    EXPECT_EQ(uids(w.order(tab)), (Lines{"marker"}));
    EXPECT_EQ(w.analytics.events.size(), 1u);
}

// a is already first, so nothing is stored and nothing is logged.
TEST_P(ListActions, MoveToTopOnTheFirstRowDoesNothing) {
    w.add(tab, "A", "a");
    w.add(tab, "B", "b");
    w.view->loadDevices();
    w.analytics.clear();
    w.saveOrder(tab, {entry("Marker", "marker")});  // shows whether anything is stored

    w.view->moveDeviceToTop(tab, *w.row(tab, "a"));

    EXPECT_EQ(uids(w.view->devices(tab)), (Lines{"a", "b"}));
    EXPECT_EQ(uids(w.order(tab)), (Lines{"marker"}));
    EXPECT_TRUE(w.analytics.events.empty());
}

// The stored order b, c, a loads as shown, with b as default and switching on. Moving a up gives
// a, b, c and makes a the default at once. Moving the offline c up gives c, a, b, and enforcement
// keeps a because c is not present. The events are move, device_enforced (logged on drain), move
// with C's name.
TEST_P(ListActions, MoveToTopOfAnOfflineRowStoresItFirstAndEnforcementPassesOverIt) {
    auto a = w.add(tab, "A", "a");
    auto b = w.add(tab, "B", "b");
    w.saveOrder(tab, {entry("B", "b"), entry("C", "c"), entry("A", "a")});
    w.hardware.setDefaultDevice(World::selector(tab), b);
    w.defaults.setBool(w.forceKey(tab), true);
    w.view->loadDevices();
    w.analytics.clear();

    // Moving A first makes it the default; then the offline C goes above it.
    w.view->moveDeviceToTop(tab, *w.row(tab, "a"));
    EXPECT_EQ(w.view->currentDeviceID(tab), a);
    w.queue.drain();  // the switch is logged once the audio system has carried it out
    w.view->moveDeviceToTop(tab, *w.row(tab, "c"));

    EXPECT_EQ(uids(w.view->devices(tab)), (Lines{"c", "a", "b"}));
    EXPECT_EQ(uids(w.order(tab)), (Lines{"c", "a", "b"}));
    EXPECT_EQ(w.hardware.defaultDevice(World::selector(tab)), a);
    EXPECT_EQ(w.view->currentDeviceID(tab), a);
    const std::string event = "move_" + word(tab) + "_device_to_top";
    EXPECT_EQ(w.analytics.eventNames(), (Lines{event, "device_enforced", event}));
    EXPECT_EQ(w.analytics.events.back().params, (AnalyticsParams{{"device_name", std::string("C")}}));
}

// Ignoring a removes it from the view and the order and stores one ignored entry. Ignoring the
// same uid again under another name keeps the first entry but still logs. Unignoring appends a
// after b and c and logs the uid.
TEST_P(ListActions, IgnoringTwiceKeepsOneEntryAndUnignoringAppendsAtTheEnd) {
    w.add(tab, "A", "a");
    w.add(tab, "B", "b");
    w.add(tab, "C", "c");
    w.view->loadDevices();
    w.analytics.clear();

    w.view->ignoreDevice(tab, *w.row(tab, "a"));
    EXPECT_EQ(uids(w.view->devices(tab)), (Lines{"b", "c"}));
    EXPECT_EQ(uids(w.order(tab)), (Lines{"b", "c"}));
    EXPECT_EQ(describe(w.ignored(tab)), (Lines{"a 'A'"}));
    EXPECT_EQ(w.view->ignoredDevices(tab), w.ignored(tab));

    AudioDevice again;  // the same device seen again, e.g. from a stale row
    again.uid = "a";
    again.name = "A again";
    w.view->ignoreDevice(tab, again);
    EXPECT_EQ(describe(w.ignored(tab)), (Lines{"a 'A'"}));

    const std::string ignore = "ignore_" + word(tab) + "_device";
    ASSERT_EQ(w.analytics.eventNames(), (Lines{ignore, ignore}));
    EXPECT_EQ(w.analytics.events[0].params, (AnalyticsParams{{"device_name", std::string("A")}}));

    w.view->unignoreDevice(tab, "a");
    EXPECT_EQ(uids(w.view->devices(tab)), (Lines{"b", "c", "a"}));
    EXPECT_EQ(uids(w.order(tab)), (Lines{"b", "c", "a"}));
    EXPECT_TRUE(w.ignored(tab).empty());
    EXPECT_TRUE(w.view->ignoredDevices(tab).empty());
    EXPECT_EQ(w.analytics.events.back().name, "unignore_" + word(tab) + "_device");
    EXPECT_EQ(w.analytics.events.back().params, (AnalyticsParams{{"device_uid", std::string("a")}}));
}

// gone was only a stored entry with no device behind it; after it is unignored it is neither
// listed nor stored again.
TEST_P(ListActions, UnignoringAnAbsentPlainDeviceDoesNotListItAgain) {
    w.add(tab, "A", "a");
    w.saveOrder(tab, {entry("Gone", "gone"), entry("A", "a")});
    w.view->loadDevices();
    w.view->ignoreDevice(tab, *w.row(tab, "gone"));
    w.view->unignoreDevice(tab, "gone");
    EXPECT_EQ(uids(w.view->devices(tab)), (Lines{"a"}));
    EXPECT_EQ(uids(w.order(tab)), (Lines{"a"}));
}

// The order is b, a and a is the default. Turning switching on moves the default to b and logs
// enabled true. Turning it off after the default was put back to a leaves a in place and logs only
// enabled false.
TEST_P(ListActions, SwitchingAutomaticSwitchingOnEnforcesAtOnceAndOffEnforcesNothing) {
    auto a = w.add(tab, "A", "a");
    auto b = w.add(tab, "B", "b");
    w.saveOrder(tab, {entry("B", "b"), entry("A", "a")});
    w.hardware.setDefaultDevice(World::selector(tab), a);
    w.view->loadDevices();

    w.view->setForceEnabled(tab, true);  // the switch writes the field first
    // toggleForce stores the flag, enforces the order and logs the event.
    w.view->toggleForce(tab, true);
    EXPECT_TRUE(w.defaults.boolForKey(w.forceKey(tab)));
    EXPECT_EQ(w.hardware.defaultDevice(World::selector(tab)), b);
    EXPECT_EQ(w.analytics.events.back().name, "toggle_force_" + word(tab));
    EXPECT_EQ(w.analytics.events.back().params, (AnalyticsParams{{"enabled", true}}));

    w.hardware.setDefaultDevice(World::selector(tab), a);
    w.analytics.clear();
    if (tab == DeviceTab::input)
        w.view->toggleForceInput(false);
    else
        w.view->toggleForceOutput(false);
    EXPECT_FALSE(w.view->forceEnabled(tab));
    EXPECT_FALSE(w.defaults.boolForKey(w.forceKey(tab)));
    EXPECT_TRUE(w.defaults.value(w.forceKey(tab)).has_value());
    EXPECT_EQ(w.hardware.defaultDevice(World::selector(tab)), a);
    ASSERT_EQ(w.analytics.events.size(), 1u);
    EXPECT_EQ(w.analytics.events[0].params, (AnalyticsParams{{"enabled", false}}));
}

// The row that opens is the selected tab's, and the event carries that tab's word.
TEST_P(ListActions, EmptyAreaMenuOpensTheShownDirectionsNewAggregateRow) {
    w.view->setSelectedTab(tab);
    w.view->startMultiDeviceFromContextMenu();
    EXPECT_TRUE(w.view->isCreatingAggregate(tab));
    EXPECT_FALSE(w.view->isCreatingAggregate(tab == DeviceTab::input ? DeviceTab::output : DeviceTab::input));
    ASSERT_EQ(w.analytics.events.size(), 1u);
    EXPECT_EQ(w.analytics.events[0].name, "create_multi_device_from_context_menu");
    EXPECT_EQ(w.analytics.events[0].params, (AnalyticsParams{{"tab", word(tab)}}));
}

// The test names end in the tab's word.
INSTANTIATE_TEST_SUITE_P(ContentView, ListActions, ::testing::Values(DeviceTab::input, DeviceTab::output),
                         [](const auto& info) { return word(info.param); });

// The drag's index convention: sources count in the list before the move, and the rows land
// just before the row that stood at the destination; the row count means the end.
struct MoveCase {
    // Indexes in the list as it was before the move; out-of-range ones are allowed.
    std::set<int> sources;
    int destination;
    Lines expected;
};

// Prints a case as its sources and destination, since the cases have no names.
void PrintTo(const MoveCase& c, std::ostream* os) {
    *os << "sources {";
    for (int i : c.sources) *os << " " << i;
    *os << " } destination " << c.destination;
}

class DragMove : public ::testing::TestWithParam<MoveCase> {};

// Each case starts from a, b, c, d, loaded once from the audio system's order.
TEST_P(DragMove, RowsLandBeforeTheDestinationRow) {
    const MoveCase& c = GetParam();
    World w;
    for (const char* uid : {"a", "b", "c", "d"}) w.addInput(uid, uid);
    w.view->loadDevices();
    w.analytics.clear();

    w.view->moveInputDevices(c.sources, c.destination);

    EXPECT_EQ(uids(w.view->inputDevices()), c.expected);
    EXPECT_EQ(uids(w.store().loadInputOrder()), c.expected);
    // The event is logged even when nothing moved.
    EXPECT_EQ(w.analytics.eventNames(), (Lines{"move_input_devices"}));
}

// Tracing a, b, c, d: {0} to 2 puts a just before c, giving b, a, c, d. {0, 2} to 4 moves a and c
// to the end in their own order. {1} to 1 or 2 changes nothing, since b lands before itself or
// before c where it already is. Source 9 moves nothing. Destination 99 acts like 4.
INSTANTIATE_TEST_SUITE_P(ContentView, DragMove,
                         ::testing::Values(MoveCase{{1}, 0, {"b", "a", "c", "d"}},
                                           MoveCase{{0}, 2, {"b", "a", "c", "d"}},
                                           MoveCase{{0}, 4, {"b", "c", "d", "a"}},
                                           MoveCase{{3}, 1, {"a", "d", "b", "c"}},
                                           MoveCase{{0, 2}, 4, {"b", "d", "a", "c"}},
                                           MoveCase{{1, 3}, 0, {"b", "d", "a", "c"}},
                                           MoveCase{{1}, 1, {"a", "b", "c", "d"}},
                                           MoveCase{{1}, 2, {"a", "b", "c", "d"}},
                                           MoveCase{{1, 2}, 2, {"a", "b", "c", "d"}},
                                           MoveCase{{9}, 0, {"a", "b", "c", "d"}},
                                           MoveCase{{0}, 99, {"b", "c", "d", "a"}}));

// ---- Aggregate actions

// What the audio system was asked, in order, from the printed lines: the pause shows where
// it fell between destruction and creation.
Lines audioSteps(const Lines& printed) {
    // Lines are tested in this order, so any line containing "not found" becomes the
    // missing-destroy step before the other prefixes are tried. Pauses and failures are kept word
    // for word, and any other line is dropped.
    Lines steps;
    for (const auto& line : printed) {
        if (line.find("not found") != std::string::npos)
            steps.push_back("destroy: none");
        else if (line.rfind("Destroyed aggregate", 0) == 0)
            steps.push_back("destroy");
        else if (line.rfind("sleep ", 0) == 0)
            steps.push_back(line);
        else if (line.rfind("Created aggregate device '", 0) == 0)
            steps.push_back("create " + line.substr(line.find('\'')));
        else if (line.rfind("Failed to", 0) == 0 || line.rfind("Cannot", 0) == 0)
            steps.push_back(line);
    }
    for (auto& s : steps)  // "create 'Name' with ID: N" -> "create 'Name'"
        if (auto at = s.find(" with ID"); s.rfind("create", 0) == 0 && at != std::string::npos) s.erase(at);
    return steps;
}

// Two inputs, a and b, and one output, s, loaded once before each case.
struct AggregateWorld : World {
    AggregateWorld() {
        addInput("Mic A", "a");
        addInput("Mic B", "b");
        addOutput("Speaker", "s");
        view->loadDevices();
    }
    // An aggregate device made through the popover, as its row shows it after the reload.
    AudioDevice made(const std::string& name, std::vector<std::string> members, const std::string& direction = "input") {
        // Creates through the handler and returns the new row as loaded. Analytics and the sleep
        // count are then reset, so the case sees only its own action.
        view->handleCreateAggregate(name, direction, std::move(members));
        const auto uid = *view->newlyCreatedAggregateUID();
        const auto* r = row(direction == "input" ? DeviceTab::input : DeviceTab::output, uid);
        EXPECT_NE(r, nullptr);
        analytics.clear();
        sleeps = 0;
        return r ? *r : AudioDevice{};
    }
    std::vector<AggregateDeviceConfig> inputConfigs() const { return aggregates.loadInputAggregates(); }
};

struct AggregateCase {
    const char* name;
    // Makes the aggregate device the handler works on, if any.
    std::function<AudioDevice(AggregateWorld&)> setup;
    // Runs the handler and returns the aggregate UID it is about.
    std::function<std::string(AggregateWorld&, const AudioDevice&)> act;
    // The expected audioSteps of what act printed.
    Lines steps;
    // The last event, which must be logged exactly once.
    std::string event;
    AnalyticsParams params;
    // Further checks of the store and the shown lists.
    std::function<void(AggregateWorld&, const std::string& uid)> check;
};

void PrintTo(const AggregateCase& c, std::ostream* os) { *os << c.name; }

class AggregateActions : public ::testing::TestWithParam<AggregateCase> {};

// Output is captured only around act, so the steps setup printed while creating are left out.
TEST_P(AggregateActions, StoreAudioSystemListsAndEvent) {
    const AggregateCase& c = GetParam();
    AggregateWorld w;
    // Cases without a setup get an empty device.
    const AudioDevice existing = c.setup ? c.setup(w) : AudioDevice{};
    std::string uid;
    Lines printed;
    {
        StdoutCapture out;
        uid = c.act(w, existing);
        printed = out.lines();
    }
    EXPECT_EQ(audioSteps(printed), c.steps);
    ASSERT_FALSE(w.analytics.events.empty());
    EXPECT_EQ(w.analytics.events.back().name, c.event);
    EXPECT_EQ(w.analytics.events.back().params, c.params);
    const auto names = w.analytics.eventNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), c.event), 1);
    c.check(w, uid);
    // The shown lists and the stored priority lists stay equal.
    EXPECT_EQ(uids(w.view->inputDevices()), uids(w.store().loadInputOrder()));
    EXPECT_EQ(uids(w.view->outputDevices()), uids(w.store().loadOutputOrder()));
}

INSTANTIATE_TEST_SUITE_P(
    ContentView, AggregateActions,
    ::testing::Values(
        AggregateCase{
            "CreateWithMembers",
            nullptr,
            [](AggregateWorld& w, const AudioDevice&) {
                w.view->setCreatingInputAggregate(true);
                w.view->setCreatingOutputAggregate(true);
                // The name keeps its spaces, and the first listed member, b, becomes the main
                // member. Before creating, the handler tries to destroy a device with the new uid,
                // finds none, then pauses. Only the input editor row closes.
                w.view->handleCreateAggregate(" Duo ", "input", {"b", "a"});
                return *w.view->newlyCreatedAggregateUID();
            },
            {"destroy: none", "sleep 0.1", "create ' Duo '"},
            "create_aggregate_device",
            {{"type", std::string("input")}, {"name", std::string(" Duo ")}, {"subdevice_count", int64_t(2)}},
            [](AggregateWorld& w, const std::string& uid) {
                ASSERT_EQ(w.inputConfigs().size(), 1u);
                const auto cfg = w.inputConfigs()[0];
                EXPECT_EQ(AudioManager::aggregateUID(cfg), uid);
                EXPECT_EQ(cfg.name, " Duo ");
                EXPECT_EQ(cfg.ioType, "input");
                EXPECT_EQ(cfg.subDeviceUIDs, (Lines{"b", "a"}));
                EXPECT_EQ(cfg.mainSubDeviceUID, "b");
                // createdAt is the injected clock's current time, in reference seconds.
                EXPECT_EQ(cfg.createdAt, toReferenceSeconds(w.clock.now()));
                const auto* row = w.row(DeviceTab::input, uid);
                ASSERT_NE(row, nullptr);
                EXPECT_TRUE(row->id && row->isAggregateDevice);
                EXPECT_EQ(row->aggregateConfig, cfg);
                EXPECT_EQ(w.hardware.deviceByUID(uid)->aggregate->master, "b");
                EXPECT_FALSE(w.view->isCreatingInputAggregate());
                EXPECT_TRUE(w.view->isCreatingOutputAggregate());
            }},
        AggregateCase{
            "CreateWithoutMembersAsksNothingOfTheAudioSystem",
            nullptr,
            [](AggregateWorld& w, const AudioDevice&) {
                // With no members, nothing is asked of the audio system: the configuration is
                // stored with no main member and listed offline at the end of the output list.
                w.view->setCreatingOutputAggregate(true);
                w.view->handleCreateAggregate("Empty", "output", {});
                return *w.view->newlyCreatedAggregateUID();
            },
            {},
            "create_aggregate_device",
            {{"type", std::string("output")}, {"name", std::string("Empty")}, {"subdevice_count", int64_t(0)}},
            [](AggregateWorld& w, const std::string& uid) {
                ASSERT_EQ(w.aggregates.loadOutputAggregates().size(), 1u);
                EXPECT_FALSE(w.aggregates.loadOutputAggregates()[0].mainSubDeviceUID);
                EXPECT_EQ(w.hardware.counters().createAggregate, 0);
                EXPECT_EQ(describe(w.view->outputDevices()).back(),
                          uid + " 'Empty' by Pebblequart offline aggregate config " + uid.substr(26, 8));
                EXPECT_FALSE(w.view->isCreatingOutputAggregate());
            }},
        AggregateCase{
            "MergeNamesItFirstPlusSecondWithTheFirstAsMainMember",
            nullptr,
            [](AggregateWorld& w, const AudioDevice&) {
                w.view->setCreatingInputAggregate(true);
                // A merge names the result from both rows with " + " between the names, takes a as
                // the main member and leaves the open input editor row open.
                w.view->handleMergeDevices(*w.row(DeviceTab::input, "a"), *w.row(DeviceTab::input, "b"), "input");
                return *w.view->newlyCreatedAggregateUID();
            },
            {"destroy: none", "sleep 0.1", "create 'Mic A + Mic B'"},
            "merge_devices",
            {{"type", std::string("input")},
             {"name", std::string("Mic A + Mic B")},
             {"device_a", std::string("Mic A")},
             {"device_b", std::string("Mic B")}},
            [](AggregateWorld& w, const std::string& uid) {
                ASSERT_EQ(w.inputConfigs().size(), 1u);
                const auto cfg = w.inputConfigs()[0];
                EXPECT_EQ(AudioManager::aggregateUID(cfg), uid);
                EXPECT_EQ(cfg.subDeviceUIDs, (Lines{"a", "b"}));
                EXPECT_EQ(cfg.mainSubDeviceUID, "a");
                EXPECT_EQ(w.hardware.deviceByUID(uid)->aggregate->master, "a");
                ASSERT_NE(w.row(DeviceTab::input, uid), nullptr);
                EXPECT_TRUE(w.row(DeviceTab::input, uid)->id);
                EXPECT_TRUE(w.view->isCreatingInputAggregate());  // an open editor row stays open
            }},
        AggregateCase{
            "NewMembersRecreateTheDevice",
            [](AggregateWorld& w) { return w.made("Mix", {"a"}); },
            [](AggregateWorld& w, const AudioDevice& device) {
                // New members destroy the device, pause, then create it again with b as the main
                // member.
                w.view->handleUpdateAggregateSubDevices(device, {"b", "a"});
                return device.uid;
            },
            {"destroy", "sleep 0.1", "create 'Mix'"},
            "update_aggregate_subdevices",
            {{"device_name", std::string("Mix")}, {"subdevice_count", int64_t(2)}},
            [](AggregateWorld& w, const std::string& uid) {
                ASSERT_EQ(w.inputConfigs().size(), 1u);
                EXPECT_EQ(w.inputConfigs()[0].subDeviceUIDs, (Lines{"b", "a"}));
                EXPECT_EQ(w.inputConfigs()[0].mainSubDeviceUID, "b");
                EXPECT_EQ(w.hardware.deviceByUID(uid)->aggregate->subdevices, (Lines{"b", "a"}));
                EXPECT_TRUE(w.row(DeviceTab::input, uid)->id);
            }},
        AggregateCase{
            "NoMembersLeftOnlyDestroysTheDevice",
            [](AggregateWorld& w) { return w.made("Mix", {"a"}); },
            [](AggregateWorld& w, const AudioDevice& device) {
                // An empty member list only destroys the device. The configuration stays with no
                // main member, and the row stays, offline and still marked as aggregate.
                w.view->handleUpdateAggregateSubDevices(device, {});
                return device.uid;
            },
            {"destroy"},
            "update_aggregate_subdevices",
            {{"device_name", std::string("Mix")}, {"subdevice_count", int64_t(0)}},
            [](AggregateWorld& w, const std::string& uid) {
                ASSERT_EQ(w.inputConfigs().size(), 1u);
                EXPECT_TRUE(w.inputConfigs()[0].subDeviceUIDs.empty());
                EXPECT_FALSE(w.inputConfigs()[0].mainSubDeviceUID);
                EXPECT_EQ(w.hardware.deviceByUID(uid), nullptr);
                const auto* row = w.row(DeviceTab::input, uid);
                ASSERT_NE(row, nullptr);
                EXPECT_FALSE(row->id);
                EXPECT_TRUE(row->isAggregateDevice);
            }},
        AggregateCase{
            "RenameWithMembersRecreatesUnderTheNewName",
            [](AggregateWorld& w) { return w.made("Mix", {"a", "b"}); },
            [](AggregateWorld& w, const AudioDevice& device) {
                // With members, a rename destroys the device and creates it again under the new
                // name, kept as typed.
                w.view->handleRenameAggregate(device, "Studio ");
                return device.uid;
            },
            {"destroy", "sleep 0.1", "create 'Studio '"},
            "rename_aggregate_device",
            {{"old_name", std::string("Mix")}, {"new_name", std::string("Studio ")}},
            [](AggregateWorld& w, const std::string& uid) {
                ASSERT_EQ(w.inputConfigs().size(), 1u);
                EXPECT_EQ(w.inputConfigs()[0].name, "Studio ");
                EXPECT_EQ(w.inputConfigs()[0].subDeviceUIDs, (Lines{"a", "b"}));
                EXPECT_EQ(w.row(DeviceTab::input, uid)->name, "Studio ");
            }},
        AggregateCase{
            "RenameWithoutMembersOnlyStoresTheName",
            [](AggregateWorld& w) { return w.made("Mix", {}); },
            [](AggregateWorld& w, const AudioDevice& device) {
                // Without members, a rename only stores the new name, and the row shows it after
                // the reload.
                w.view->handleRenameAggregate(device, "Later");
                return device.uid;
            },
            {},
            "rename_aggregate_device",
            {{"old_name", std::string("Mix")}, {"new_name", std::string("Later")}},
            [](AggregateWorld& w, const std::string& uid) {
                EXPECT_EQ(w.inputConfigs()[0].name, "Later");
                EXPECT_EQ(w.row(DeviceTab::input, uid)->name, "Later");
                EXPECT_EQ(w.hardware.counters().createAggregate, 0);
            }},
        AggregateCase{
            "DeleteDestroysRemovesItsRowsAndStoresOnlyThatDirection",
            [](AggregateWorld& w) {
                // The aggregate is listed twice, with a in between.
                auto device = w.made("Mix", {"a"});
                // Listed twice; the output list is tampered with to show it is not written.
                w.store().saveInputOrder({ContentView::savedDeviceFor(device), entry("Mic A", "a"),
                                          ContentView::savedDeviceFor(device)});
                w.view->loadDevices();
                w.store().saveOutputOrder({entry("Marker", "marker")});
                w.addInput("Late", "late");  // listed only by a reload
                return device;
            },
            [](AggregateWorld& w, const AudioDevice& device) {
                // Deleting removes both rows without a reload, so late stays out, and writes only
                // the input order.
                w.view->handleDeleteAggregate(device);
                return device.uid;
            },
            {"destroy"},
            "delete_aggregate_device",
            {{"device_name", std::string("Mix")}},
            [](AggregateWorld& w, const std::string& uid) {
                EXPECT_TRUE(w.inputConfigs().empty());
                EXPECT_EQ(w.hardware.deviceByUID(uid), nullptr);
                EXPECT_EQ(uids(w.view->inputDevices()), (Lines{"a", "b"}));
                EXPECT_EQ(uids(w.store().loadInputOrder()), (Lines{"a", "b"}));
                EXPECT_EQ(uids(w.store().loadOutputOrder()), (Lines{"marker"}));
                w.store().saveOutputOrder({entry("Speaker", "s")});  // for the common check
            }}),
    [](const auto& info) { return std::string(info.param.name); });

// A device without a configuration makes each of the three handlers print, store, log, create,
// destroy and pause nothing.
TEST(ContentViewAggregates, HandlersGivenADeviceWithoutConfigurationChangeNothing) {
    AggregateWorld w;
    w.aggregates.saveInputAggregates({config(kConfig1, "Mix", "input", {"a"})});
    w.view->loadDevices();
    const AudioDevice plain = *w.row(DeviceTab::input, "a");
    w.store().saveInputOrder({entry("Marker", "marker")});
    const auto configsBefore = w.inputConfigs();
    w.analytics.clear();
    const std::vector<std::pair<const char*, std::function<void()>>> handlers{
        {"members", [&] { w.view->handleUpdateAggregateSubDevices(plain, {"b"}); }},
        {"rename", [&] { w.view->handleRenameAggregate(plain, "New"); }},
        {"delete", [&] { w.view->handleDeleteAggregate(plain); }},
    };
    for (const auto& [name, run] : handlers) {
        SCOPED_TRACE(name);
        StdoutCapture out;
        run();
        EXPECT_TRUE(out.lines().empty());
        EXPECT_EQ(w.inputConfigs(), configsBefore);
        EXPECT_EQ(uids(w.store().loadInputOrder()), (Lines{"marker"}));
        EXPECT_EQ(w.hardware.counters().createAggregate + w.hardware.counters().destroyAggregate, 0);
        EXPECT_TRUE(w.analytics.events.empty());
        EXPECT_EQ(w.sleeps, 0);
    }
}

// A refused create still prints the not-found line from the destroy attempt, then the failure
// status. The uid becomes the scroll target, the signal fires once, and the configuration stays,
// listed offline.
TEST(ContentViewAggregates, ANewAggregateBecomesTheScrollTargetAndAFailedCreationStaysOffline) {
    AggregateWorld w;
    int changes = 0;
    QObject::connect(w.view.get(), &ContentView::newlyCreatedAggregateUIDChanged, [&] { ++changes; });
    w.hardware.refuseCreateAggregate(kAudioUnspecifiedError);

    StdoutCapture out;
    w.view->handleCreateAggregate("Mix", "input", {"a"});
    const auto uid = *w.view->newlyCreatedAggregateUID();
    EXPECT_EQ(out.lines().front(), "Aggregate device with UID '" + uid + "' not found");
    EXPECT_EQ(audioSteps(out.lines()).back(),
              "Failed to create aggregate device 'Mix': OSStatus " + std::to_string(kAudioUnspecifiedError));
    EXPECT_EQ(changes, 1);
    // Nothing is rolled back: the configuration stays and is listed offline.
    ASSERT_EQ(w.inputConfigs().size(), 1u);
    ASSERT_NE(w.row(DeviceTab::input, uid), nullptr);
    EXPECT_FALSE(w.row(DeviceTab::input, uid)->id);

    w.hardware.refuseCreateAggregate(0);
    w.view->handleMergeDevices(*w.row(DeviceTab::input, "a"), *w.row(DeviceTab::input, "b"), "input");
    // A later merge sets a different target and signals a second time.
    EXPECT_NE(*w.view->newlyCreatedAggregateUID(), uid);
    EXPECT_EQ(changes, 2);
}

}  // namespace

// The application object exists before any test, since the view and its signals are Qt objects.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
