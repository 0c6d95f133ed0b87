/*
 * Tests the engine's audio object (w.audio) against a simulated hardware layer, covering device
 * listing, enforcement of a stored device order, the notification throttle, backing off from
 * another program that keeps undoing the default, listener registration, and volume and mute. Each
 * test builds an EngineWorld, adds simulated devices, sets the Force*Enabled flags and a saved
 * order, and then calls the engine. It then drains or advances the queue so that deferred work
 * runs, and checks stdout, the hardware's default, notifications and analytics events. The
 * throttle and the back-off read the clock, while delayed work waits on the queue, so
 * time-dependent tests move both by the same amount.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/EngineFixture.h"

namespace {

using Lines = std::vector<std::string>;

// ---- Enumeration

TEST(Enumeration, ListsEachDirectionByCanBeDefaultWithEveryProperty) {
    EngineWorld w;
    // The third and fourth arguments mark the device as an input and an output, so this one device
    // must appear in both lists.
    auto d = SimulatedDevice::make("Headset", "usb-headset", true, true, kTransportUSB, "Acme");
    d.iconURL = Url{"file:///icons/headset.svg"};
    AudioObjectID headset = w.hardware.addDevice(d);
    AudioObjectID mic = w.addInput("Mic", "mic");

    // The expected order of the input list follows the order in which the devices were added: the
    // headset first, then the mic.
    auto inputs = w.audio.getDevices(kScopeInput);
    auto outputs = w.audio.getDevices(kScopeOutput);
    ASSERT_EQ(inputs.size(), 2u);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(inputs[0].id, headset);
    EXPECT_EQ(inputs[1].id, mic);
    const AudioDevice& in = inputs[0];
    const AudioDevice& out = outputs[0];
    EXPECT_EQ(in.name, "Headset");
    EXPECT_EQ(in.ioType, "input");
    EXPECT_EQ(out.ioType, "output");
    EXPECT_EQ(in.manufacturer, "Acme");
    EXPECT_EQ(in.transportType, kTransportUSB);
    EXPECT_EQ(in.iconURL, Url{"file:///icons/headset.svg"});
    // Both directions of one device share its uid; only the list key tells them apart.
    EXPECT_EQ(in.uid, out.uid);
    // The list key is the uid, an underscore and the direction word, so "usb-headset" gives
    // "usb-headset_input" and "usb-headset_output".
    EXPECT_EQ(in.listKey(), "usb-headset_input");
    EXPECT_EQ(out.listKey(), "usb-headset_output");
    EXPECT_FALSE(in.isAggregateDevice);
    // A device that is not an aggregate carries no aggregate configuration at all, not an empty
    // one.
    EXPECT_FALSE(in.aggregateConfig);
}

// Default-constructed devices have no name, manufacturer or UID, so each read fails and the engine
// must fill in a fallback value.
TEST(Enumeration, UnreadablePropertiesFallBack) {
    EngineWorld w;
    SimulatedDevice bare;
    bare.hasOutput = true;
    bare.transportType = 0;  // read succeeds with 0: stays a present 0
    AudioObjectID id = w.hardware.addDevice(bare);
    SimulatedDevice noTransport;
    noTransport.hasOutput = true;
    noTransport.manufacturer = "Maker";
    AudioObjectID id2 = w.hardware.addDevice(noTransport);

    StdoutCapture out;
    auto devices = w.audio.getDevices(kScopeOutput);
    ASSERT_EQ(devices.size(), 2u);
    // An unreadable name becomes "Unknown Device", and an unreadable manufacturer becomes "-".
    EXPECT_EQ(devices[0].name, "Unknown Device");
    EXPECT_EQ(devices[0].manufacturer, "-");
    // The fallback uid joins the manufacturer (or "-"), ":0:" and the device ID; for ID 7 that
    // gives "-:0:7".
    EXPECT_EQ(devices[0].uid, "-:0:" + std::to_string(id));
    EXPECT_EQ(devices[0].transportType, 0u);
    EXPECT_FALSE(devices[0].iconURL);
    // Here the manufacturer was readable, so it leads the fallback uid in place of "-".
    EXPECT_EQ(devices[1].uid, "Maker:0:" + std::to_string(id2));
    // transportType is optional: a failed read leaves it empty, whereas the first device's
    // successful read of 0 keeps a present 0.
    EXPECT_FALSE(devices[1].transportType);
    // Each failed UID read prints one line, in the order the devices are listed.
    EXPECT_EQ(out.lines(), (Lines{"Failed to get device UID for device ID: " + std::to_string(id),
                                  "Failed to get device UID for device ID: " + std::to_string(id2)}));
}

// The UID is read before the device is filtered by direction, so an input-only device asked about
// as an output still prints its failure line while the result stays empty.
TEST(Enumeration, UidFailureIsPrintedEvenForADeviceLeftOut) {
    EngineWorld w;
    SimulatedDevice inputOnly;
    inputOnly.hasInput = true;
    AudioObjectID id = w.hardware.addDevice(inputOnly);
    StdoutCapture out;
    EXPECT_TRUE(w.audio.getDevices(kScopeOutput).empty());
    EXPECT_EQ(out.lines(), Lines{"Failed to get device UID for device ID: " + std::to_string(id)});
}

TEST(Enumeration, FailedReadsOfTheDeviceList) {
    EngineWorld w;
    w.addOutput("A", "a");
    w.addOutput("B", "b");
    {
        // Refusing the read of the output device list must yield an empty result with nothing
        // printed.
        w.hardware.refuseRead(kAudioObjectSystemObject, {kPropDevices, kScopeOutput, 0});
        StdoutCapture out;
        EXPECT_TRUE(w.audio.getDevices(kScopeOutput).empty());
        EXPECT_TRUE(out.lines().empty());
        // The refusal is lifted so that the second half can read the list size again.
        w.hardware.clearRefusals();
    }
    // The size is known but the identifiers are not filled: every entry is identifier 0.
    w.hardware.failDeviceListFill(true);
    StdoutCapture out;
    EXPECT_TRUE(w.audio.getDevices(kScopeOutput).empty());
    // Two devices give two entries with identifier 0; each fails its UID read, prints its line and
    // is left out.
    EXPECT_EQ(out.lines(), (Lines{"Failed to get device UID for device ID: 0", "Failed to get device UID for device ID: 0"}));
}

TEST(Enumeration, SetDefaultDeviceReportsRefusal) {
    EngineWorld w;
    AudioObjectID a = w.addOutput("A", "a");
    AudioObjectID mic = w.addInput("Mic", "mic");
    // setDefaultDevice returns whether the hardware accepted the write, and an accepted write
    // shows at once in the simulated default.
    EXPECT_TRUE(w.audio.setDefaultDevice(a, kPropDefaultOutput));
    EXPECT_EQ(w.hardware.defaultDevice(kPropDefaultOutput), a);
    StdoutCapture out;
    // The hardware refuses to make an input-only device the default output, so the call prints its
    // line, returns false and leaves Alpha as the default.
    EXPECT_FALSE(w.audio.setDefaultDevice(mic, kPropDefaultOutput));  // not an output
    EXPECT_EQ(out.lines(), Lines{"Failed to set device with ID: " + std::to_string(mic)});
    EXPECT_EQ(w.hardware.defaultDevice(kPropDefaultOutput), a);
    EXPECT_EQ(w.audio.getDeviceName(a), "A");
    // An ID the hardware does not know gets the same fallback name as an unreadable one.
    EXPECT_EQ(w.audio.getDeviceName(9999), "Unknown Device");
}

// ---- Enforcement

struct EnforcementCase {
    // Used only to describe the case; the generated test names use the case index.
    std::string title;
    // Whether the direction's Force*Enabled setting is turned on before enforcing.
    bool flag;
    std::vector<SavedDevice> order;
    // The uid looked up in the test's own map, so an empty string never reaches the hardware as a
    // device.
    std::string initialDefault;  // uid, "" for none
    std::string expectedDefault;
    // Expected stdout lines, in which "{dir}" stands for the direction word and is replaced per
    // run.
    Lines expectedLines;
    // Whether the run should end with exactly one notification and one analytics event; otherwise
    // there are none of either.
    bool notifies;
};

class Enforcement : public ::testing::TestWithParam<EnforcementCase> {};

// Each case runs once per direction in a fresh world. Alpha, Beta and Gamma exist only in the
// tested direction, while "other" exists only in the opposite one.
TEST_P(Enforcement, WalksTheStoredOrder) {
    const auto& c = GetParam();
    for (bool input : {true, false}) {
        SCOPED_TRACE(input ? "input" : "output");
        EngineWorld w;
        const uint32_t selector = input ? kPropDefaultInput : kPropDefaultOutput;
        const std::string word = input ? "input" : "output";
        std::map<std::string, AudioObjectID> ids;
        for (auto [name, uid] : {std::pair{"Alpha", "a"}, {"Beta", "b"}, {"Gamma", "c"}})
            ids[uid] = w.hardware.addDevice(SimulatedDevice::make(name, uid, input, !input));
        // A device present only in the other direction never counts.
        ids["other"] = w.hardware.addDevice(SimulatedDevice::make("Other", "other", !input, input));
        // The default is only set when the case names one, so an empty initialDefault leaves the
        // hardware with no default.
        if (!c.initialDefault.empty()) w.hardware.setDefaultDevice(selector, ids[c.initialDefault]);
        if (c.flag) w.defaults.setBool(input ? "ForceInputEnabled" : "ForceOutputEnabled", true);
        auto store = w.store();
        // Both branches return nothing, so the conditional expression serves purely to choose
        // which save call to make.
        input ? store.saveInputOrder(c.order) : store.saveOutputOrder(c.order);
        // Work queued by the save runs now, so that none of it is captured with the enforcement's
        // output.
        w.queue.drain();

        StdoutCapture out;
        input ? w.audio.enforceInputDevice() : w.audio.enforceOutputDevice();
        w.queue.drain();  // a switch is reported once the layer says it is carried out
        Lines expected;
        // Each search starts again from the beginning. The inserted word never contains "{dir}",
        // so the loop ends once every placeholder is replaced.
        for (auto line : c.expectedLines) {
            for (auto pos = line.find("{dir}"); pos != std::string::npos; pos = line.find("{dir}"))
                line.replace(pos, 5, word);
            expected.push_back(line);
        }
        EXPECT_EQ(out.lines(), expected);
        // An empty expectedDefault means no default, which the hardware reports as ID 0.
        AudioObjectID want = c.expectedDefault.empty() ? 0 : ids[c.expectedDefault];
        EXPECT_EQ(w.hardware.defaultDevice(selector), want);
        EXPECT_EQ(w.notifications.posted.size(), c.notifies ? 1u : 0u);
        EXPECT_EQ(w.analytics.events.size(), c.notifies ? 1u : 0u);
    }
}

// Names are built from the index ("case0" to "case4") because Google Test only allows letters,
// digits and underscores in parameter names, and the titles contain spaces. Taken together, the
// cases show that the availability lines use the name stored in the order ("Old Beta Name"), while
// the forcing line uses the device's own name ("Beta").
INSTANTIATE_TEST_SUITE_P(
    Cases, Enforcement,
    ::testing::Values(
        EnforcementCase{"flag off does nothing", false, {saved("Beta", "b")}, "a", "a", {}, false},
        EnforcementCase{"empty order", true, {}, "a", "a", {"No devices from the saved order are currently available"}, false},
        EnforcementCase{"first absent, second already default",
                        true,
                        {saved("Gone", "gone"), saved("Alpha", "a")},
                        "a",
                        "a",
                        {"Device Gone is not available, continue", "Device Alpha is available",
                         "Device Alpha is already the current default {dir} device"},
                        false},
        EnforcementCase{"switches to the first present entry, using the listed name",
                        true,
                        {saved("Old Beta Name", "b"), saved("Alpha", "a")},
                        "a",
                        "b",
                        {"Device Old Beta Name is available", "Forcing default {dir} device to: Beta"},
                        true},
        EnforcementCase{"other direction only is not available",
                        true,
                        {saved("Other", "other")},
                        "a",
                        "a",
                        {"Device Other is not available, continue",
                         "No devices from the saved order are currently available"},
                        false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Beta is ranked first while Alpha is the default, so one pass switches to Beta. The notice and
// the event only appear once the queued confirmation has run.
TEST(EnforcementDetails, SwitchPostsNotificationAndEventWithPreviousName) {
    EngineWorld w;
    AudioObjectID a = w.addOutput("Alpha", "a");
    w.addOutput("Beta", "b");
    w.hardware.setDefaultDevice(kPropDefaultOutput, a);
    w.defaults.setBool("ForceOutputEnabled", true);
    w.store().saveOutputOrder({saved("Beta", "b")});
    w.audio.enforceOutputDevice();
    EXPECT_TRUE(w.notifications.posted.empty()) << "told once the layer says the switch is carried out";
    w.queue.drain();
    ASSERT_EQ(w.notifications.posted.size(), 1u);
    EXPECT_EQ(w.notifications.posted[0].title, "Beta is active");
    EXPECT_EQ(w.notifications.posted[0].body, "The default output device has been changed from Alpha to Beta.");
    // Only the length of the notification identifier is checked, not its content.
    EXPECT_EQ(w.notifications.posted[0].identifier.size(), 36u);
    ASSERT_EQ(w.analytics.events.size(), 1u);
    EXPECT_EQ(w.analytics.events[0].name, "device_enforced");
    // The event records the direction word, the new device's name and the name of the default that
    // was replaced.
    EXPECT_EQ(w.analytics.events[0].params,
              (AnalyticsParams{{"type", std::string("output")}, {"device_name", std::string("Beta")},
                               {"previous_device", std::string("Alpha")}}));
}

// With no default set, the "from" part is dropped from the body, and the analytics event records
// "unknown" as the previous device.
TEST(EnforcementDetails, UnreadableCurrentDefaultGivesBodyWithoutPreviousAndUnknownEvent) {
    EngineWorld w;
    w.addInput("Alpha", "a");
    w.defaults.setBool("ForceInputEnabled", true);
    w.store().saveInputOrder({saved("Alpha", "a")});
    // No default yet: the read of the current default fails, so even a device that
    // would already be the default is set.
    w.audio.enforceInputDevice();
    w.queue.drain();
    ASSERT_EQ(w.notifications.posted.size(), 1u);
    EXPECT_EQ(w.notifications.posted[0].body, "The default input device has been changed to Alpha.");
    EXPECT_EQ(std::get<std::string>(w.analytics.events[0].params.at("previous_device")), "unknown");
}

// The hardware refuses the write to the default output, so the walk stops at Beta without trying
// Alpha and posts nothing.
TEST(EnforcementDetails, RefusedSwitchStopsTheWalkSilently) {
    EngineWorld w;
    AudioObjectID a = w.addOutput("Alpha", "a");
    AudioObjectID b = w.addOutput("Beta", "b");
    w.hardware.setDefaultDevice(kPropDefaultOutput, a);
    w.defaults.setBool("ForceOutputEnabled", true);
    w.store().saveOutputOrder({saved("Beta", "b"), saved("Alpha", "a")});
    w.hardware.refuseWrite(kAudioObjectSystemObject, {kPropDefaultOutput, kScopeGlobal, 0});
    StdoutCapture out;
    w.audio.enforceOutputDevice();
    // The failure line follows the forcing line, and no line for Alpha follows, which shows the
    // walk stopped after the refused entry.
    EXPECT_EQ(out.lines(), (Lines{"Device Beta is available", "Forcing default output device to: Beta",
                                  "Failed to set device with ID: " + std::to_string(b)}));
    EXPECT_EQ(w.hardware.defaultDevice(kPropDefaultOutput), a);
    EXPECT_TRUE(w.notifications.posted.empty());
    EXPECT_TRUE(w.analytics.events.empty());
}

// With every read of the default refused, the pass switches anyway, and the title shows the
// device's own name "Beta" rather than the stored "Stored Beta".
TEST(EnforcementDetails, SecondReadFailingUsesTheListedName) {
    EngineWorld w;
    w.addOutput("Beta", "b");
    w.defaults.setBool("ForceOutputEnabled", true);
    w.store().saveOutputOrder({saved("Stored Beta", "b")});
    w.hardware.refuseRead(kAudioObjectSystemObject, {kPropDefaultOutput, kScopeGlobal, 0});
    w.audio.enforceOutputDevice();
    w.queue.drain();
    ASSERT_EQ(w.notifications.posted.size(), 1u);
    EXPECT_EQ(w.notifications.posted[0].title, "Beta is active");
}

// Posts fall at 0 and 1.2, and the window runs from the last post, not the last attempt. So 2.1 is
// skipped (0.9 after 1.2), and 2.2, exactly 1.0 after it, posts again.
TEST(NotificationThrottle, OneSecondWindowRunsFromTheLastPostedNotification) {
    EngineWorld w;
    struct Step {
        double at;
        bool posted;
    } steps[] = {{0.0, true}, {0.5, false}, {1.2, true}, {2.1, false}, {2.2, true}};
    double now = 0;
    for (const auto& s : steps) {
        // The clock moves by the difference from the previous step, so each step's "at" is an
        // absolute time.
        w.clock.advance(s.at - now);
        now = s.at;
        size_t before = w.notifications.posted.size();
        StdoutCapture out;
        w.audio.postDeviceChangeNotification("output", std::nullopt, "X");
        EXPECT_EQ(w.notifications.posted.size() - before, s.posted ? 1u : 0u) << "at " << s.at;
        // A skipped post prints exactly one line, and a posted one prints nothing.
        EXPECT_EQ(out.lines(), s.posted ? Lines{} : Lines{"Skipping notification to avoid spamming"});
    }
    // A clock that went backwards counts as inside the window.
    w.clock.advance(-5);
    w.audio.postDeviceChangeNotification("output", std::nullopt, "X");
    // The clock now reads 2.2 − 5 = −2.8, which is before the last post, so the post is skipped
    // and the count stays at 3.
    EXPECT_EQ(w.notifications.posted.size(), 3u);
}

// The input pass and the output pass each switch and log an event, but the output's notification
// falls inside the input's one-second window and is skipped.
TEST(NotificationThrottle, BothDirectionsAtLaunchLogBothEventsButNotifyOnce) {
    EngineWorld w;
    w.addInput("Mic", "mic");
    w.addOutput("Speakers", "spk");
    w.defaults.setBool("ForceInputEnabled", true);
    w.defaults.setBool("ForceOutputEnabled", true);
    w.store().saveInputOrder({saved("Mic", "mic")});
    w.store().saveOutputOrder({saved("Speakers", "spk")});
    StdoutCapture out;
    w.audio.enforceInputDevice();
    w.audio.enforceOutputDevice();
    w.queue.drain();
    EXPECT_EQ(w.notifications.posted.size(), 1u);
    EXPECT_EQ(w.analytics.eventNames(), (Lines{"device_enforced", "device_enforced"}));
    EXPECT_EQ(out.lines().back(), "Skipping notification to avoid spamming");
    // The input's notification names the input's default: nothing is owed to the user.
    w.clock.advance(5);
    w.queue.advance(5);
    // Once the window has ended, nothing more is posted, because the last notice concerned the
    // input direction.
    EXPECT_EQ(w.notifications.posted.size(), 1u);
}

// The device-count event is logged before any enforcement. Only the output is forced, because only
// ForceOutputEnabled is set.
TEST(HandleDevicesChanged, LogsCountsThenEnforcesBothDirections) {
    EngineWorld w;
    w.addInput("Mic", "mic");
    w.addOutput("A", "a");
    AudioObjectID b = w.addOutput("B", "b");
    w.defaults.setBool("ForceOutputEnabled", true);
    w.store().saveOutputOrder({saved("B", "b")});
    w.audio.handleDevicesChanged();
    w.queue.drain();
    ASSERT_EQ(w.analytics.events.size(), 2u);
    EXPECT_EQ(w.analytics.events[0].name, "devices_changed");
    // The counts are stored as 64-bit integers, so the expected parameters must use the same type
    // to compare equal.
    EXPECT_EQ(w.analytics.events[0].params,
              (AnalyticsParams{{"input_count", int64_t(1)}, {"output_count", int64_t(2)}}));
    EXPECT_EQ(w.analytics.events[1].name, "device_enforced");
    EXPECT_EQ(w.hardware.defaultDevice(kPropDefaultOutput), b);
}

// ---- Another program fighting over the default

// Puts its own device back as the default output whenever the default changes, as a
// program that insists on its choice would.
struct FightingProgram {
    // The simulated hardware whose default output the program keeps resetting.
    SimulatedHardware& hardware;
    // The device this program insists on as the default output.
    AudioObjectID own;
    // Cleared by a test to stop the program undoing anything from then on.
    bool fighting = true;
    // Counts this program's writes; the Fight test checks that it matches the number of switches
    // the engine made.
    int sets = 0;
    // Holds the listener registration; dropping it removes the listener, as the Listeners tests
    // show for the engine's registrations.
    Registration listening;

    // The listener captures this, so the object must stay where it was built for as long as the
    // registration lives.
    FightingProgram(SimulatedHardware& hw, AudioObjectID device) : hardware(hw), own(device) {
        hw.addPropertyListener(kAudioObjectSystemObject, {kPropDefaultOutput, kScopeGlobal, 0}, [this] {
            // Bounded, so that an unbounded fight ends the test instead of hanging it.
            if (!fighting || sets >= 100 || hardware.defaultDevice(kPropDefaultOutput) == own) return;
            ++sets;
            hardware.setDefaultDevice(kPropDefaultOutput, own);
        }, listening);
    }
};

// The engine wired as at launch, with the preferred output "a" and the fighter's "b".
struct FightWorld {
    EngineWorld w;
    // Members are initialised in declaration order, so the world exists before these three outputs
    // are added to it.
    AudioObjectID a = w.addOutput("A", "a");
    AudioObjectID b = w.addOutput("B", "b");
    AudioObjectID c = w.addOutput("C", "c");
    std::vector<double> ourSwitches;  // virtual times at which the default became "a"
    // Keeps the three listeners alive for the life of the world; each lambda captures this.
    Registration watching, devices, outputs;

    FightWorld() {
        // The run starts with the fighter's device as the default and A ranked first, so the first
        // pass always has a switch to make.
        w.hardware.setDefaultDevice(kPropDefaultOutput, b);
        w.defaults.setBool("ForceOutputEnabled", true);
        w.store().saveOutputOrder({saved("A", "a"), saved("B", "b"), saved("C", "c")});
        w.queue.drain();
        // Records the queue's virtual time each time the default becomes A, giving the timeline
        // the tests measure gaps on.
        w.hardware.addPropertyListener(kAudioObjectSystemObject, {kPropDefaultOutput, kScopeGlobal, 0}, [this] {
            if (w.hardware.defaultDevice(kPropDefaultOutput) == a) ourSwitches.push_back(w.queue.now());
        }, watching);
        // The engine's listeners are wired as at launch, so device-list changes and default
        // changes each start a pass.
        devices = w.audio.addDevicesListener([this] { w.audio.handleDevicesChanged(); });
        outputs = w.audio.addDefaultDeviceListener(kPropDefaultOutput, [this] { w.audio.enforceOutputDevice(); });
    }
    // Both clocks move together, in small steps, as real time would.
    void run(double seconds) {
        // The 1e-9 margin absorbs rounding in the repeated 0.01 sums; without it, run(0.3) could
        // take a thirty-first step.
        for (double t = 0; t < seconds - 1e-9; t += 0.01) {
            w.clock.advance(0.01);
            w.queue.advance(0.01);
        }
    }
    AudioObjectID current() const { return w.hardware.defaultDevice(kPropDefaultOutput); }
};

// Counts the exact matches of a line, for example how many device_enforced events were logged.
size_t count(const Lines& lines, const std::string& line) { return size_t(std::count(lines.begin(), lines.end(), line)); }

// The fighter undoes every switch at once, so the engine's pass after each undo has to wait for
// longer and longer delays.
TEST(Fight, EachUndoWaitsTwiceAsLongUpToTheBoundAndEnforcementWinsWhenItStops) {
    FightWorld f;
    FightingProgram other(f.w.hardware, f.b);
    StdoutCapture out;
    f.w.audio.enforceOutputDevice();
    f.run(30);

    // Our switches: at once, at once after the first undo, then 0.25 s, 0.5 s, 1 s, 2 s and
    // 4 s after each undo, and every 4 s from then on.
    std::vector<double> gaps;
    for (size_t i = 1; i < f.ourSwitches.size(); ++i) gaps.push_back(f.ourSwitches[i] - f.ourSwitches[i - 1]);
    // The gaps add up to 0 + 0.25 + 0.5 + 1 + 2 + 4 × 6 = 27.75 s; the next switch, at 31.75 s,
    // would fall outside the 30-second run, so there are 11 gaps and 12 switches.
    const double expected[] = {0, 0.25, 0.5, 1, 2, 4, 4, 4, 4, 4, 4};
    ASSERT_EQ(gaps.size(), std::size(expected));
    // The tolerance of 0.011 allows for the 0.01-second step of run.
    for (size_t i = 0; i < gaps.size(); ++i) EXPECT_NEAR(gaps[i], expected[i], 0.011) << "gap " << i;
    // The fighter undid every switch exactly once, so the run ends with B as the default.
    EXPECT_EQ(other.sets, int(f.ourSwitches.size()));
    // Notifications are at most one per switch; the throttle and the fight rules may post fewer.
    EXPECT_LE(f.w.notifications.posted.size(), f.ourSwitches.size());
    // The back-off line is printed once for the whole fight, not once per delayed switch.
    EXPECT_EQ(out.count("Another program keeps changing the default output device; switching it back less often"), 1u);
    EXPECT_EQ(out.count("Forcing default output device to: A"), f.ourSwitches.size());

    // The other program gives up while its device is the default: ours returns within the bound.
    ASSERT_EQ(f.current(), f.b);
    other.fighting = false;
    // Whatever delay is pending is at most fightMaxDelay, so after that time plus 0.05 s A must be
    // back.
    f.run(AudioManager::fightMaxDelay + 0.05);
    EXPECT_EQ(f.current(), f.a);

    // Once things were quiet, a single outside change is answered at once again.
    f.run(AudioManager::fightQuietSeconds + 1);
    out.take();
    f.w.hardware.setDefaultDevice(kPropDefaultOutput, f.b);
    f.w.queue.drain();
    EXPECT_EQ(f.current(), f.a);
    EXPECT_EQ(out.count("Another program keeps changing the default output device; switching it back less often"), 0u);
}

TEST(Fight, ASingleUndoOrAnUndoAfterAQuietSpellIsAnsweredAtOnce) {
    FightWorld f;
    f.w.audio.enforceOutputDevice();
    f.w.queue.drain();
    // The first undo comes at once, and the next two each come after a quiet spell. Each is
    // answered within a single drain, with no time passing.
    for (double pause : {0.0, AudioManager::fightQuietSeconds + 0.1, AudioManager::fightQuietSeconds + 0.1}) {
        f.run(pause);
        f.w.hardware.setDefaultDevice(kPropDefaultOutput, f.b);
        f.w.queue.drain();
        EXPECT_EQ(f.current(), f.a) << "after a pause of " << pause;
    }
}

TEST(Fight, AnotherChangeDuringTheWaitIsAnsweredAtOnceAndVoidsTheWait) {
    FightWorld f;
    FightingProgram other(f.w.hardware, f.b);
    f.w.audio.enforceOutputDevice();
    f.w.queue.drain();
    // The switches so far happened at 0, at 0 again after the first undo, and at 0.25, so three
    // are recorded and B is the default.
    f.run(0.3);  // the third switch came after 0.25 s; the fourth waits 0.5 s
    ASSERT_EQ(f.ourSwitches.size(), 3u);
    ASSERT_EQ(f.current(), f.b);
    other.fighting = false;

    // The user puts C first: that is not the fought-over switch and happens now.
    f.w.store().saveOutputOrder({saved("C", "c"), saved("A", "a"), saved("B", "b")});
    f.w.audio.enforceOutputDevice();
    // The new first choice C is not the device being fought over, so the switch happens inside the
    // call, without waiting out the delay.
    EXPECT_EQ(f.current(), f.c);
    f.run(AudioManager::fightMaxDelay + 1);
    EXPECT_EQ(f.current(), f.c);
    // The delayed switch to A never fires, because the switch to C voided the wait.
    EXPECT_EQ(f.ourSwitches.size(), 3u);
}

TEST(Fight, EventsDuringTheWaitDoNotLengthenIt) {
    FightWorld f;
    FightingProgram other(f.w.hardware, f.b);
    f.w.audio.enforceOutputDevice();
    f.w.queue.drain();
    // The initial switch and the one after the first undo are recorded; the pass after the second
    // undo waits 0.25 s.
    ASSERT_EQ(f.ourSwitches.size(), 2u);  // the next one waits 0.25 s
    other.fighting = false;
    // A device arrives and a pass is asked for while we wait; each finds the switch already waiting.
    f.run(0.1);
    // The new input changes the device list and starts a pass through the engine's devices
    // listener.
    f.w.addInput("Mic", "mic");
    f.w.queue.drain();
    f.run(0.1);
    // This explicit pass, at about 0.2 s, finds the switch to A already waiting and does not
    // restart its delay.
    f.w.audio.enforceOutputDevice();
    f.w.queue.drain();
    f.run(0.06);
    EXPECT_EQ(f.current(), f.a);
    ASSERT_EQ(f.ourSwitches.size(), 3u);
    // The gap stays at the original 0.25 s even though two passes came during the wait.
    EXPECT_NEAR(f.ourSwitches[2] - f.ourSwitches[1], 0.25, 0.011);
}

TEST(Fight, ADeviceUnpluggedAndPluggedBackIsSwitchedToAtOnceEveryTime) {
    // A cable plugged in twice, a headset reconnecting: each time the device is a new one,
    // and the server falls back to B while it is away. No other program is undoing anything.
    FightWorld f;
    StdoutCapture out;
    f.w.audio.enforceOutputDevice();
    f.w.queue.drain();
    AudioObjectID a = f.a;
    ASSERT_EQ(f.current(), a);
    // The device is unplugged and plugged back in six times, 0.5 s apart. The simulated server
    // falls back to B, and the engine's switch back to A must never count as a fight.
    for (int plug = 1; plug <= 6; ++plug) {
        f.run(0.3);
        f.w.hardware.removeDevice(a);
        f.w.queue.drain();
        ASSERT_EQ(f.current(), f.b);
        f.run(0.2);
        // The re-added device gets a fresh ID, so a is replaced each time before it is compared.
        a = f.w.addOutput("A", "a");
        f.w.queue.drain();
        EXPECT_EQ(f.current(), a) << "plugged in for the " << plug << "th time";
    }
    EXPECT_EQ(out.count("Another program keeps changing the default output device; switching it back less often"), 0u);
    // Seven events: the initial switch plus one for each of the six reconnections.
    EXPECT_EQ(count(f.w.analytics.eventNames(), "device_enforced"), 7u);
}

TEST(Fight, AFightIsAnnouncedByOneNotificationWhileEverySwitchIsLogged) {
    FightWorld f;
    FightingProgram other(f.w.hardware, f.b);
    f.w.audio.enforceOutputDevice();
    f.run(12);
    // The fighter keeps undoing the switches over 12 s, so at least seven switches happen, yet
    // only the first is announced.
    ASSERT_GE(f.ourSwitches.size(), 7u);
    EXPECT_EQ(f.w.notifications.posted.size(), 1u);
    EXPECT_EQ(count(f.w.analytics.eventNames(), "device_enforced"), f.ourSwitches.size());

    // Over: the next switch, after a quiet spell, is announced again.
    other.fighting = false;
    // This waits out any pending delay and then a quiet spell, so that the fight counts as over.
    f.run(AudioManager::fightMaxDelay + AudioManager::fightQuietSeconds + 1);
    ASSERT_EQ(f.current(), f.a);
    // Changing the default to C from outside is answered at once, and this time it is announced
    // again.
    f.w.hardware.setDefaultDevice(kPropDefaultOutput, f.c);
    f.w.queue.drain();
    EXPECT_EQ(f.current(), f.a);
    EXPECT_EQ(f.w.notifications.posted.size(), 2u);
}

TEST(Fight, ASwitchTheSystemRefusesIsTriedAgainLessAndLessOften) {
    FightWorld f;
    // Every write of the default output is refused, so each pass fails and the default stays at B.
    f.w.hardware.refuseWrite(kAudioObjectSystemObject, {kPropDefaultOutput, kScopeGlobal, 0});
    StdoutCapture out;
    f.w.audio.enforceOutputDevice();
    // The device list changes ten times a second for ten seconds: each change asks for a pass.
    std::vector<double> attempts{0.0};
    int seen = f.w.hardware.counters().setProperty;
    AudioObjectID mic = 0;
    for (int step = 1; step <= 1000; ++step) {
        f.w.clock.advance(0.01);
        f.w.queue.advance(0.01);
        // Every 10 steps (0.1 s), an input is added or removed in turn, and each change starts a
        // pass.
        if (step % 10 == 0) {
            if (mic) {
                f.w.hardware.removeDevice(mic);
                mic = 0;
            } else {
                mic = f.w.addInput("Mic", "mic");
            }
            f.w.queue.drain();
        }
        // The hardware counts every property write it is asked for, refused ones included, so each
        // new count is one attempt, recorded at the current time.
        for (; seen < f.w.hardware.counters().setProperty; ++seen) attempts.push_back(f.w.queue.now());
    }
    // Tried at once, once more at the next pass, then after waits doubling up to the bound.
    const double waits[] = {0, 0.25, 0.5, 1, 2, 4, 4};
    // The bounds allow between 6 and 9 attempts within 10 s, however the passes line up with the
    // growing waits.
    ASSERT_LE(attempts.size(), std::size(waits) + 2);
    ASSERT_GE(attempts.size(), 6u);
    // Attempt 1 comes at the next pass, with no wait required. From attempt 2 on, each gap must be
    // at least 0.25, 0.5, 1, 2, 4 and 4 s in turn.
    for (size_t i = 2; i < attempts.size(); ++i)
        EXPECT_GE(attempts[i] - attempts[i - 1], waits[i - 1] - 0.011) << "attempt " << i;
    EXPECT_EQ(f.current(), f.b);
    EXPECT_TRUE(f.w.notifications.posted.empty());
    // Each attempt, refused or not, prints its forcing line.
    EXPECT_EQ(out.count("Forcing default output device to: A"), attempts.size());
}

// A server that takes a switch at once and carries it out a moment later (pipewire-pulse
// hands it to its session manager): the switch is reported when it has happened, and never
// when it does not happen.
TEST(EnforcementDetails, ASwitchTakenButNotYetCarriedOutIsReportedOnlyOnceItIs) {
    enum class Then { CarriedOut, NeverCarriedOut, ConnectionLost };
    for (Then then : {Then::CarriedOut, Then::NeverCarriedOut, Then::ConnectionLost}) {
        SCOPED_TRACE(int(then));
        EngineWorld w;
        AudioObjectID a = w.addOutput("Alpha", "a");
        AudioObjectID b = w.addOutput("Beta", "b");
        w.hardware.setDefaultDevice(kPropDefaultOutput, a);
        w.defaults.setBool("ForceOutputEnabled", true);
        w.store().saveOutputOrder({saved("Beta", "b"), saved("Alpha", "a")});
        // The registered default-output listener lets a carried-out or reverted switch start
        // another pass, as it would at launch.
        Registration outputs = w.audio.addDefaultDeviceListener(kPropDefaultOutput, [&] { w.audio.enforceOutputDevice(); });
        w.queue.drain();
        // With writes held, the hardware takes the switch and shows it on reads, but does not
        // carry it out until the test settles it.
        w.hardware.holdDefaultWrites(true);
        StdoutCapture out;
        w.audio.enforceOutputDevice();
        w.queue.drain();
        EXPECT_EQ(w.audio.getDefaultDevice(kPropDefaultOutput), b) << "reads show the switch";
        EXPECT_TRUE(w.notifications.posted.empty());
        EXPECT_TRUE(w.analytics.events.empty());

        // When the switch is carried out, one notice and one event follow. When it is never
        // carried out, the listener's second attempt is also left undone, giving two forcing lines
        // and no report. When the connection is lost, there is no report and only the one attempt.
        switch (then) {
        case Then::CarriedOut:
            // Later writes are no longer held, so only the pending switch still waits to be
            // settled.
            w.hardware.holdDefaultWrites(false);
            w.clock.advance(0.2);
            w.hardware.settleHeldDefaults(true);
            break;
        case Then::NeverCarriedOut:
            // Left undone, and so is the one more attempt that follows.
            w.clock.advance(1);
            w.hardware.settleHeldDefaults(false);
            w.queue.drain();
            w.clock.advance(1);
            w.hardware.settleHeldDefaults(false);
            break;
        case Then::ConnectionLost:
            w.hardware.stopServer();
            break;
        }
        w.queue.drain();
        const bool reported = then == Then::CarriedOut;
        ASSERT_EQ(w.notifications.posted.size(), reported ? 1u : 0u);
        EXPECT_EQ(w.analytics.eventNames(), reported ? Lines{"device_enforced"} : Lines{});
        if (reported) {
            EXPECT_EQ(w.notifications.posted[0].body, "The default output device has been changed from Alpha to Beta.");
        }
        EXPECT_EQ(out.count("Forcing default output device to: Beta"), then == Then::NeverCarriedOut ? 2u : 1u);
    }
}

// Outputs Alpha (the default), Beta, Gamma and Delta, automatic switching on, the engine's
// listeners as at launch, and a way to rank them that enforces at once.
struct RankingWorld {
    // Four outputs, named with their own names as uids, so rank("Beta") stores a uid of "Beta".
    EngineWorld w;
    std::map<std::string, AudioObjectID> ids;
    Registration outputs;
    // Captures stdout from the moment the world is built, so every test using it sees all lines of
    // its run.
    StdoutCapture out;

    RankingWorld() {
        for (const char* name : {"Alpha", "Beta", "Gamma", "Delta"}) ids[name] = w.addOutput(name, name);
        w.hardware.setDefaultDevice(kPropDefaultOutput, ids["Alpha"]);
        w.defaults.setBool("ForceOutputEnabled", true);
        outputs = w.audio.addDefaultDeviceListener(kPropDefaultOutput, [this] { w.audio.enforceOutputDevice(); });
        w.queue.drain();
    }
    // `first` ranked first, then Alpha.
    void rank(const std::string& first) {
        w.store().saveOutputOrder({saved(first, first), saved("Alpha", "Alpha")});
        w.audio.enforceOutputDevice();
    }
    // Both clocks move together.
    void run(double seconds) {
        w.clock.advance(seconds);
        w.queue.advance(seconds);
    }
    Lines posted() const {
        Lines bodies;
        for (const auto& n : w.notifications.posted) bodies.push_back(n.title + " / " + n.body);
        return bodies;
    }
    // Builds the expected "title / body" of a notice; notice("Alpha", "Beta") gives "Beta is
    // active / The default output device has been changed from Alpha to Beta."
    static std::string notice(const std::string& from, const std::string& to) {
        return to + " is active / The default output device has been changed from " + from + " to " + to + ".";
    }
};

// Ranked first twice before the audio system carried out the first switch (two devices
// plugged in quick succession): it goes from Alpha straight to Gamma, and that is what the
// user is told. One that was carried out in between is the previous device of the next.
TEST(EnforcementDetails, TheSwitchAnnouncedNamesTheDefaultTheSystemHadBeforeIt) {
    for (bool firstCarriedOut : {false, true}) {
        SCOPED_TRACE(firstCarriedOut ? "the first carried out in between" : "both carried out together");
        RankingWorld r;
        // Writes are held, so the switch to Beta is taken but not carried out until it is settled.
        r.w.hardware.holdDefaultWrites(true);
        r.rank("Beta");
        if (firstCarriedOut) {
            r.w.hardware.settleHeldDefaults(true);
            r.w.queue.drain();
            // Two seconds pass so that the window opened by the Beta notice is closed before the
            // Gamma switch.
            r.run(2);
        }
        r.rank("Gamma");
        EXPECT_EQ(r.w.audio.getDefaultDevice(kPropDefaultOutput), r.ids["Gamma"]) << "reads show the switch";
        r.w.hardware.settleHeldDefaults(true);
        r.w.queue.drain();
        const Lines expected = firstCarriedOut ? Lines{RankingWorld::notice("Alpha", "Beta"),
                                                       RankingWorld::notice("Beta", "Gamma")}
                                               : Lines{RankingWorld::notice("Alpha", "Gamma")};
        EXPECT_EQ(r.posted(), expected);
        ASSERT_FALSE(r.w.analytics.events.empty());
        EXPECT_EQ(r.w.analytics.events.back().params.at("previous_device"),
                  AnalyticsValue(std::string(firstCarriedOut ? "Beta" : "Alpha")));
        // The analytics event count matches the notices: one event when both switches settle
        // together, two when the first was carried out in between.
        EXPECT_EQ(r.w.analytics.events.size(), firstCarriedOut ? 2u : 1u);
    }
}

// The throttle skips a switch's notification inside the second after the last one; when
// the window ends the switch is announced, if the user was last told of its direction and it
// still is the default. Everything is logged at once.
TEST(NotificationThrottle, ASkippedSwitchIsAnnouncedWhenTheWindowEndsIfTheLastNoticeNoLongerHolds) {
    struct Step {
        double at;
        // "other:" is six characters long, so substr(6) yields the name of the device the other
        // program picks.
        std::string rank;  // a device ranked first, or "other:<name>" for another program's pick
    };
    struct Case {
        const char* label;
        std::vector<Step> steps;
        Lines posted;
        size_t skipped;
    } cases[] = {
        {"one skipped", {{0, "Beta"}, {0.4, "Gamma"}},
         {RankingWorld::notice("Alpha", "Beta"), RankingWorld::notice("Beta", "Gamma")}, 1},
        {"two skipped, told as one", {{0, "Beta"}, {0.3, "Gamma"}, {0.6, "Delta"}},
         {RankingWorld::notice("Alpha", "Beta"), RankingWorld::notice("Beta", "Delta")}, 2},
        {"skipped, then back to the device announced", {{0, "Beta"}, {0.3, "Gamma"}, {0.6, "Beta"}},
         {RankingWorld::notice("Alpha", "Beta")}, 2},
        {"skipped, then another program's pick", {{0, "Beta"}, {0.3, "Gamma"}, {0.6, "other:Delta"}},
         {RankingWorld::notice("Alpha", "Beta")}, 1},
        {"after the window, announced at once", {{0, "Beta"}, {1.2, "Gamma"}},
         {RankingWorld::notice("Alpha", "Beta"), RankingWorld::notice("Beta", "Gamma")}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RankingWorld r;
        double now = 0;
        size_t switches = 0;
        for (const Step& step : c.steps) {
            r.run(step.at - now);
            now = step.at;
            if (step.rank.starts_with("other:")) {
                // Forcing is turned off first, so the pass started by the default change leaves
                // the other program's pick in place.
                r.w.defaults.setBool("ForceOutputEnabled", false);
                r.w.hardware.setDefaultDevice(kPropDefaultOutput, r.ids[step.rank.substr(6)]);
            } else {
                r.rank(step.rank);
                ++switches;
            }
            r.w.queue.drain();
        }
        // A late announcement must not come before the window ends, so at 0.99 only the first
        // notice may exist. The last case ends at 1.2 and skips this check.
        if (now < 0.99) {
            r.run(0.99 - now);
            EXPECT_EQ(r.w.notifications.posted.size(), 1u) << "nothing more inside the window";
        }
        r.run(5);
        EXPECT_EQ(r.posted(), c.posted);
        // Every ranked switch is logged at once, whether or not its notice was skipped or merged.
        EXPECT_EQ(r.w.analytics.events.size(), switches);
        // The other program's pick causes no pass that switches, so it adds no skip line.
        EXPECT_EQ(r.out.count("Skipping notification to avoid spamming"), c.skipped);
    }
}

TEST(Fight, SoundServerRestartsInQuickSuccessionAreNoFight) {
    // The server falls back to A at each start; the user prefers B.
    EngineWorld w;
    w.addOutput("A", "a");
    w.addOutput("B", "b");
    w.defaults.setBool("ForceOutputEnabled", true);
    w.store().saveOutputOrder({saved("B", "b"), saved("A", "a")});
    Registration devices = w.audio.addDevicesListener([&] { w.audio.handleDevicesChanged(); });
    Registration outputs = w.audio.addDefaultDeviceListener(kPropDefaultOutput, [&] { w.audio.enforceOutputDevice(); });
    // When the server starts again, the connection listener starts a pass, so B is restored
    // without waiting for a device or default change.
    Registration connected = w.audio.addConnectionListener([&] { w.audio.enforceOutputDevice(); });
    StdoutCapture out;
    w.audio.enforceOutputDevice();
    w.queue.drain();
    // Four restarts one second apart must each be answered at once and must never be treated as a
    // fight.
    for (int restart = 1; restart <= 4; ++restart) {
        w.clock.advance(1.0);
        w.queue.advance(1.0);
        w.hardware.stopServer();
        w.queue.drain();
        w.hardware.startServer();
        w.queue.drain();
        // B is looked up by uid after each restart rather than through an ID kept from before it.
        EXPECT_EQ(w.hardware.defaultDevice(kPropDefaultOutput), w.hardware.deviceByUID("b")->id)
            << "at once after restart " << restart;
    }
    EXPECT_EQ(out.count("Another program keeps changing the default output device; switching it back less often"), 0u);
}

// ---- Listeners

TEST(Listeners, CallbackRunsOneTurnAfterTheLayerReports) {
    EngineWorld w;
    int devices = 0, outputs = 0;
    auto r1 = w.audio.addDevicesListener([&] { ++devices; });
    auto r2 = w.audio.addDefaultDeviceListener(kPropDefaultOutput, [&] { ++outputs; });
    AudioObjectID a = w.addOutput("A", "a");
    EXPECT_EQ(devices, 0);
    // The first turn runs the hardware's notification block, which only queues the engine's call;
    // the callback runs on the second turn.
    w.queue.runOnce();  // the layer's block
    EXPECT_EQ(devices, 0);
    w.queue.runOnce();  // our hop
    EXPECT_EQ(devices, 1);
    w.hardware.setDefaultDevice(kPropDefaultOutput, a);
    w.queue.drain();
    // Changing the default reaches only the default-output listener; the devices count stays at 1.
    EXPECT_EQ(outputs, 1);
    EXPECT_EQ(devices, 1);
}

TEST(Listeners, SwitchMadeByAPassIsHeardAfterThePassAndFindsNothingToChange) {
    EngineWorld w;
    AudioObjectID a = w.addOutput("A", "a");
    w.addOutput("B", "b");
    w.hardware.setDefaultDevice(kPropDefaultOutput, a);
    w.defaults.setBool("ForceOutputEnabled", true);
    w.store().saveOutputOrder({saved("B", "b")});
    w.queue.drain();
    bool inPass = false;
    int passes = 0;
    // The listener is registered after the setup drain, so no earlier change reaches it.
    auto r = w.audio.addDefaultDeviceListener(kPropDefaultOutput, [&] {
        EXPECT_FALSE(inPass);
        ++passes;
        w.audio.enforceOutputDevice();
    });
    StdoutCapture out;
    inPass = true;
    // The pass switches to B inside this call, but the default-change callback must not run during
    // the pass.
    w.audio.enforceOutputDevice();
    inPass = false;
    EXPECT_EQ(passes, 0);
    w.queue.drain();
    EXPECT_EQ(passes, 1);
    // The pass started by the listener finds B already the default and makes no switch.
    EXPECT_EQ(out.lines().back(), "Device B is already the current default output device");
}

TEST(Listeners, TwoRegistrationsRunTwiceAndADroppedOneStops) {
    EngineWorld w;
    int calls = 0;
    auto r1 = w.audio.addDevicesListener([&] { ++calls; });
    {
        auto r2 = w.audio.addDevicesListener([&] { ++calls; });
        w.addOutput("A", "a");
        w.queue.drain();
        EXPECT_EQ(calls, 2);
    }
    w.addOutput("B", "b");
    w.queue.drain();
    EXPECT_EQ(calls, 3);
    // Only r1's registration remains on the hardware.
    EXPECT_EQ(w.hardware.listenerCount(), 1u);
}

TEST(Listeners, RegistrationFailuresPrintTheirLines) {
    EngineWorld w;
    w.hardware.refuseListener(kAudioObjectSystemObject, {kPropDefaultInput, kScopeGlobal, 0});
    w.hardware.refuseListener(kAudioObjectSystemObject, {kPropDevices, kScopeGlobal, 0});
    StdoutCapture out;
    auto r1 = w.audio.addDefaultDeviceListener(kPropDefaultInput, [] {});
    // Both registrations are refused; each prints its own line, in the order the registrations
    // were made.
    auto r2 = w.audio.addDevicesListener([] {});
    auto lines = out.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Failed to register listener for default device changes");
    // Only the start of the second line is checked, so any text after it is allowed.
    EXPECT_TRUE(lines[1].starts_with("Failed to register listener for device list changes"));
}

TEST(Listeners, VolumeListenerHearsMainVolumeFirstChannelAndMainMute) {
    EngineWorld w;
    auto d = SimulatedDevice::make("A", "a", false, true);
    d.volume[{kScopeOutput, 1}] = 0.5f;
    d.volume[{kScopeOutput, 2}] = 0.5f;
    AudioObjectID id = w.hardware.addDevice(d);
    w.queue.drain();
    int calls = 0;
    auto r = w.audio.addVolumeListener(id, kScopeOutput, [&] { ++calls; });
    // One registration installs three hardware listeners: main volume (element 0), channel 1
    // volume and main mute (element 0).
    EXPECT_EQ(w.hardware.listenerCount(), 3u);
    struct Change {
        uint32_t selector, element;
        int expected;
    } changes[] = {{kPropVolume, 0, 1}, {kPropVolume, 1, 2}, {kPropVolume, 2, 2}, {kPropMute, 0, 3}};
    for (const auto& c : changes) {
        if (c.selector == kPropVolume)
            w.hardware.setVolume(id, kScopeOutput, c.element, 0.9f);
        else
            w.hardware.setMute(id, kScopeOutput, c.element, true);
        w.queue.drain();
        EXPECT_EQ(calls, c.expected);
    }
    // Resetting the registration removes all three hardware listeners.
    r.reset();
    EXPECT_EQ(w.hardware.listenerCount(), 0u);
}

// ---- Volume and mute

TEST(Volume, ClampsAndFallsBackToChannels) {
    struct Case {
        float in, stored;
    } cases[] = {{0.4f, 0.4f}, {1.7f, 1.0f}, {-0.2f, 0.0f}, {std::nanf(""), 1.0f}};
    for (const auto& c : cases) {
        EngineWorld w;
        AudioObjectID main = w.addOutput("Main", "m");
        auto ch = SimulatedDevice::make("Channels", "c", false, true);
        // Removing element 0 leaves the device with volume only on channels 1 and 2, so writes
        // must fall back to those channels.
        ch.volume.erase({kScopeOutput, 0});
        ch.volume[{kScopeOutput, 1}] = 0.1f;
        ch.volume[{kScopeOutput, 2}] = 0.2f;
        AudioObjectID channels = w.hardware.addDevice(ch);

        EXPECT_TRUE(w.audio.setDeviceVolume(main, kScopeOutput, c.in));
        EXPECT_EQ(w.audio.getDeviceVolume(main, kScopeOutput), c.stored);
        EXPECT_TRUE(w.audio.setDeviceVolume(channels, kScopeOutput, c.in));
        EXPECT_EQ(w.hardware.device(channels)->volume.at({kScopeOutput, 1}), c.stored);
        EXPECT_EQ(w.hardware.device(channels)->volume.at({kScopeOutput, 2}), c.stored);
        // The fallback write never creates a main volume element.
        EXPECT_FALSE(w.hardware.device(channels)->volume.count({kScopeOutput, 0}));
    }
}

TEST(Volume, ChannelReadsAndPartialAcceptance) {
    EngineWorld w;
    auto ch = SimulatedDevice::make("Channels", "c", false, true);
    ch.volume.erase({kScopeOutput, 0});
    ch.volume[{kScopeOutput, 1}] = 0.25f;
    ch.volume[{kScopeOutput, 2}] = 0.75f;
    ch.mute.erase({kScopeOutput, 0});
    ch.mute[{kScopeOutput, 1}] = 1;
    AudioObjectID id = w.hardware.addDevice(ch);
    // With no main element, the volume is read from channel 1 alone: 0.25, not the 0.5 average of
    // the two channels.
    EXPECT_EQ(w.audio.getDeviceVolume(id, kScopeOutput), 0.25f);  // channel 1 only
    // Mute is likewise read from channel 1, which is set.
    EXPECT_TRUE(w.audio.isDeviceMuted(id, kScopeOutput));
    // Channel 1 refuses, channel 2 accepts: still true.
    w.hardware.refuseWrite(id, {kPropVolume, kScopeOutput, 1});
    // The write succeeds when at least one channel accepts it; channel 2 takes 0.5 while channel 1
    // refuses.
    EXPECT_TRUE(w.audio.setDeviceVolume(id, kScopeOutput, 0.5f));
    EXPECT_EQ(w.hardware.device(id)->volume.at({kScopeOutput, 2}), 0.5f);
    // The refusal of channel 1 is still in force, so refusing channel 2 as well means no channel
    // accepts and the write fails.
    w.hardware.refuseWrite(id, {kPropVolume, kScopeOutput, 2});
    EXPECT_FALSE(w.audio.setDeviceVolume(id, kScopeOutput, 0.6f));
}

TEST(Volume, DeviceWithoutVolumeOrMute) {
    EngineWorld w;
    SimulatedDevice d;
    d.hasOutput = true;
    AudioObjectID id = w.hardware.addDevice(d);
    // A device with no volume elements gives an empty volume result, and writes to it fail.
    EXPECT_FALSE(w.audio.getDeviceVolume(id, kScopeOutput));
    EXPECT_FALSE(w.audio.setDeviceVolume(id, kScopeOutput, 0.5f));
    EXPECT_FALSE(w.audio.isDeviceMuted(id, kScopeOutput));
    AudioObjectID m = w.addInput("Mic", "mic");
    w.hardware.setMute(m, kScopeInput, 0, true);
    EXPECT_TRUE(w.audio.isDeviceMuted(m, kScopeInput));
    // Muting applies per scope: the input's mute does not show as output mute.
    EXPECT_FALSE(w.audio.isDeviceMuted(m, kScopeOutput));
}

}  // namespace
