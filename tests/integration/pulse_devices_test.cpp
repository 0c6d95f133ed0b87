// PulseHardware against a private PulseAudio server: enumeration, properties, defaults,
// volume and mute, and listeners, each checked against pactl's view of the same server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "engine/pulse/PulseContext.h"
#include "engine/pulse/PulseDeviceMirror.h"
#include "engine/pulse/PulseHardware.h"
#include "engine/pulse/PulseProperties.h"
#include "engine/pulse/PulseRequests.h"
#include "support/DiskWatch.h"
#include "support/GatedIconLookup.h"
#include "support/HardwareQueries.h"
#include "support/ManualMainQueue.h"
#include "support/PulseServer.h"

namespace {

PulseServer* server = nullptr;
std::string dataHome;
std::string iconFile;

std::string vendorOf(const nlohmann::json& item) {
    return item["properties"].value("device.vendor.name", "");
}

bool isMonitor(const nlohmann::json& source) {
    return source["properties"].value("device.class", "") == "monitor";
}

// pactl's raw volume of one channel (0-based) or the loudest one (-1).
uint32_t pactlVolume(const nlohmann::json& item, int channel = -1) {
    uint32_t best = 0;
    int i = 0;
    for (const auto& [name, v] : item["volume"].items()) {
        uint32_t value = v["value"].get<uint32_t>();
        if (channel == i) return value;
        best = std::max(best, value);
        ++i;
    }
    return best;
}

}  // namespace

// One server for the whole binary, with the virtual devices every case reads.
class PulseEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        server = new PulseServer();
        // A themed icon that exists, in a private XDG data folder.
        dataHome = server->dir() + "/data";
        setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        std::filesystem::create_directories(dataHome + "/icons/hicolor/48x48/devices");
        iconFile = dataHome + "/icons/hicolor/48x48/devices/pq-test-speaker.png";
        std::ofstream(iconFile) << "png";

        std::string error;
        ASSERT_TRUE(server->start(&error)) << error;
        ASSERT_TRUE(server->loadNullSink("pq_usb_speaker", "USB Speaker",
                                         {{"device.vendor.name", "Acme Audio"},
                                          {"device.bus", "usb"},
                                          {"device.icon_name", "pq-test-speaker"}}));
        ASSERT_TRUE(server->loadNullSink("pq_hdmi", "HDMI Out",
                                         {{"device.bus", "pci"},
                                          {"device.profile.name", "hdmi-stereo"},
                                          {"device.icon_name", "pq-no-such-icon"}}));
        ASSERT_TRUE(server->loadNullSink("pq_bt", "BT Headset", {{"device.bus", "bluetooth"}}));
        ASSERT_TRUE(server->loadNullSink("pq_plain", "Plain Null"));
        ASSERT_TRUE(server->loadRemapSource("pq_mic", "pq_plain.monitor", "Desk Mic",
                                            {{"device.vendor.name", "Mic Co"}, {"device.bus", "usb"}}));
        ASSERT_TRUE(server->loadSineSource("pq_sine"));
        ASSERT_TRUE(server->loadNullSource("pq_null_source", "Null Input"));
        ASSERT_TRUE(server->loadRemapSource("pq_remap", "pq_mic", "Remapped Mic"));
    }
    void TearDown() override {
        delete server;
        server = nullptr;
    }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new PulseEnvironment);

class PulseDevices : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(server, nullptr);
        ASSERT_TRUE(server->running());
        PulseHardware::Options options;
        options.server = server->address();
        hw = std::make_unique<PulseHardware>(queue, options);
        ASSERT_TRUE(hw->waitUntilConnected(60.0));
    }

    AudioObjectID idOf(const std::string& uid) {
        auto id = deviceWithUID(*hw, uid);
        EXPECT_TRUE(id) << uid;
        return id.value_or(0);
    }

    // Everything the server said has reached the mirror, and every block it posted ran.
    void settle() {
        ASSERT_TRUE(hw->settle());
        queue.drain();
    }

    // Icon lookups walk the real themes one name after another: seconds each under a sanitizer.
    bool waitFor(const std::function<bool()>& condition) { return queue.runUntil(condition, 30.0); }

    // A layer of its own whose icon lookups go through `lookup`, in place of the fixture's:
    // with two connections side by side ThreadSanitizer reports races inside libpulse.
    std::unique_ptr<PulseHardware> connectWith(GatedIconLookup& lookup) {
        hw.reset();
        PulseHardware::Options options;
        options.server = server->address();
        options.iconLookup = lookup.function();
        auto layer = std::make_unique<PulseHardware>(queue, options);
        EXPECT_TRUE(layer->waitUntilConnected(60.0));
        return layer;
    }
    bool waitForIcon(PulseHardware& layer, const std::string& uid, const std::string& file) {
        return waitFor([&] {
            auto id = deviceWithUID(layer, uid);
            return id && readURL(layer, *id, kPropIcon) == Url{"file://" + file};
        });
    }

    ManualMainQueue queue;
    std::unique_ptr<PulseHardware> hw;
};

TEST_F(PulseDevices, ListsEverySinkAndEveryNonMonitorSourceOnce) {
    std::multiset<std::string> expected;
    for (const auto& s : server->sinks()) expected.insert(s["name"].get<std::string>());
    for (const auto& s : server->sources())
        if (!isMonitor(s)) expected.insert(s["name"].get<std::string>());

    auto ids = deviceIDs(*hw);
    std::multiset<std::string> listed;
    std::set<AudioObjectID> distinct;
    for (AudioObjectID id : ids) {
        EXPECT_GT(id, kAudioObjectSystemObject);
        distinct.insert(id);
        listed.insert(readString(*hw, id, kPropUID).value_or("<unreadable>"));
    }
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(distinct.size(), ids.size());
    uint32_t size = 0;
    ASSERT_EQ(hw->getPropertyDataSize(kAudioObjectSystemObject, {kPropDevices, kScopeOutput, 0}, size), kAudioNoError);
    EXPECT_EQ(size, ids.size() * 4);
    // Asking for fewer identifiers than there are fills only those.
    PropertyValue two{AudioObjectIDList(2, 0)};
    ASSERT_EQ(hw->getPropertyData(kAudioObjectSystemObject, {kPropDevices, kScopeInput, 0}, two), kAudioNoError);
    EXPECT_EQ(std::get<AudioObjectIDList>(two), AudioObjectIDList(ids.begin(), ids.begin() + 2));
}

TEST_F(PulseDevices, EveryPropertyMatchesTheServer) {
    const std::map<std::string, std::optional<uint32_t>> transports = {
        {"pq_usb_speaker", kTransportUSB}, {"pq_hdmi", kTransportHDMI},  {"pq_bt", kTransportBluetooth},
        {"pq_plain", kTransportVirtual},   {"pq_mic", kTransportUSB},    {"pq_sine", kTransportVirtual},
        {"pq_null_source", kTransportVirtual}, {"pq_remap", kTransportVirtual}};
    int checked = 0;
    for (const bool output : {true, false}) {
        for (const auto& item : output ? server->sinks() : server->sources()) {
            if (!output && isMonitor(item)) continue;
            const std::string name = item["name"];
            SCOPED_TRACE(name);
            AudioObjectID id = idOf(name);
            const uint32_t own = output ? kScopeOutput : kScopeInput, other = output ? kScopeInput : kScopeOutput;
            EXPECT_EQ(readString(*hw, id, kPropName, kScopeInput), item["properties"].value("device.description", ""));
            const std::string vendor = vendorOf(item);
            EXPECT_EQ(readString(*hw, id, kPropManufacturer), vendor.empty() ? std::nullopt : std::optional(vendor));
            EXPECT_EQ(readU32(*hw, id, kPropCanBeDefault, own), 1u);
            EXPECT_EQ(readU32(*hw, id, kPropCanBeDefault, other), 0u);
            EXPECT_EQ(readU32(*hw, id, kPropTransportType), transports.at(name));
            EXPECT_FLOAT_EQ(readFloat(*hw, id, kPropVolume, own).value_or(-1), pactlVolume(item) / 65536.0f);
            EXPECT_EQ(readU32(*hw, id, kPropMute, own), item["mute"].get<bool>() ? 1u : 0u);
            EXPECT_FALSE(readFloat(*hw, id, kPropVolume, other)) << "a volume in the other direction";
            EXPECT_TRUE(hw->hasProperty(id, {kPropVolume, own, 1}));
            EXPECT_FALSE(hw->hasProperty(id, {kPropVolume, own, uint32_t(item["volume"].size()) + 1}));
            EXPECT_FALSE(hw->hasProperty(id, {kPropMute, own, 1}));
            ++checked;
        }
    }
    EXPECT_EQ(checked, int(transports.size()));
    // Unknown objects and the system object's non-properties fail.
    EXPECT_FALSE(readString(*hw, 0x7fffffff, kPropUID));
    EXPECT_FALSE(readString(*hw, kAudioObjectSystemObject, kPropName));
}

TEST_F(PulseDevices, IconURLOnlyWhenTheThemedFileExists) {
    GatedIconLookup lookup;
    lookup.setFallback(lookUpThemedIcon);
    auto layer = connectWith(lookup);
    ASSERT_TRUE(waitForIcon(*layer, "pq_usb_speaker", iconFile));
    ASSERT_TRUE(lookup.waitUntilAnswered("pq-no-such-icon"));
    const auto hdmi = deviceWithUID(*layer, "pq_hdmi");
    ASSERT_TRUE(hdmi);
    EXPECT_FALSE(readURL(*layer, *hdmi, kPropIcon)) << "the named icon does not exist";
    EXPECT_FALSE(layer->hasProperty(*hdmi, {kPropIcon, kScopeGlobal, 0}));
    // A null sink may name "audio-card": there only when the system's theme really has it.
    const std::string plainIcon = server->sink("pq_plain")["properties"].value("device.icon_name", "");
    if (!plainIcon.empty()) {
        ASSERT_TRUE(lookup.waitUntilAnswered(plainIcon));
    }
    auto plain = readURL(*layer, *deviceWithUID(*layer, "pq_plain"), kPropIcon);
    if (plain) {
        ASSERT_EQ(plain->value.rfind("file://", 0), 0u);
        EXPECT_TRUE(std::filesystem::exists(plain->value.substr(7))) << plain->value;
    }
}

// The layer's thread serves every request of the program: it never waits on the disk, not
// even to check a known icon file, however often a device changes.
TEST_F(PulseDevices, TheServersThreadNeverLooksAtIconFiles) {
    GatedIconLookup lookup;
    lookup.setFallback(lookUpThemedIcon);
    auto layer = connectWith(lookup);
    ASSERT_TRUE(waitForIcon(*layer, "pq_usb_speaker", iconFile));

    const disk_watch::Watch watch(dataHome);
    for (const char* volume : {"20%", "40%", "60%", "80%", "100%"})
        ASSERT_TRUE(server->pactl({"set-sink-volume", "pq_usb_speaker", volume}).ok());
    ASSERT_TRUE(layer->settle());
    queue.drain();
    EXPECT_TRUE(waitForIcon(*layer, "pq_usb_speaker", iconFile));
    EXPECT_TRUE(waitFor([] { return !disk_watch::taken().empty(); })) << "the icon thread checks the file it knows";
    for (const auto& look : disk_watch::taken()) EXPECT_NE(look.threadName, "pq-pulse") << look.path;
}

// A main queue that runs `beforePost` on the posting thread as each block is posted.
class NotingQueue : public MainQueue {
public:
    void post(std::function<void()> task) override {
        if (beforePost) beforePost();
        inner.post(std::move(task));
    }
    void postAfter(double seconds, std::function<void()> task) override { inner.postAfter(seconds, std::move(task)); }
    Registration startRepeating(double interval, std::function<void()> tick) override {
        return inner.startRepeating(interval, std::move(tick));
    }
    std::function<void()> beforePost;
    ManualMainQueue inner;
};

// The layer's mirror on a connection of its own, its blocks posted through a NotingQueue, and
// what the server announces after the connection noted as the blocks go out.
class MirrorOnServer {
public:
    // What the mirror holds of the sink `sink` as a block is posted, and what was handed on.
    struct Seen {
        bool sinkListed = false;
        bool monitorIn = false;
        bool iconHandedOn = false;
    };

    MirrorOnServer(std::string sink, std::string icon) : sink_(std::move(sink)), icon_(std::move(icon)) {
        mirror = std::make_shared<PulseDeviceMirror>(queue, nullptr, [this](std::vector<std::string> names) {
            std::lock_guard lock(mutex_);
            handedOn_.insert(handedOn_.end(), names.begin(), names.end());
        });
        queue.beforePost = [this] {
            std::lock_guard mirrorLock(mirror->mutex());
            const PulseDevice* d = mirror->findByName(true, sink_);
            const bool monitorIn = mirror->findByName(false, sink_ + ".monitor") != nullptr;
            std::lock_guard lock(mutex_);
            seen_.push_back({d && d->present, monitorIn, iconHandedOnLocked()});
        };
        PulseContext::Hooks hooks;
        hooks.ready = [this](pa_context* c) {
            requests_.use(c);
            mirror->sync(requests_, pa_threaded_mainloop_get_api(context->loop()));
        };
        hooks.lost = [this] { mirror->lost(); };
        hooks.event = [this](pa_context*, pa_subscription_event_type_t t, uint32_t index) { mirror->onEvent(t, index); };
        hooks.closing = [this] { mirror->close(); };
        context->start(hooks);
    }
    ~MirrorOnServer() {
        context->shutdown();
        mirror->listeners().dropAll();
    }

    // Connected, with the blocks of the connection run and forgotten.
    bool connect() {
        if (!mirror->waitFor([this] { return mirror->connected(); }, 60.0)) return false;
        queue.inner.drain();
        std::lock_guard lock(mutex_);
        seen_.clear();
        return true;
    }
    bool iconHandedOn() {
        std::lock_guard lock(mutex_);
        return iconHandedOnLocked();
    }
    // As the first block that could tell of the sink went out.
    std::optional<Seen> whenHeard() {
        std::lock_guard lock(mutex_);
        for (const Seen& s : seen_)
            if (s.sinkListed) return s;
        return std::nullopt;
    }

    NotingQueue queue;
    std::shared_ptr<PulseContext> context = std::make_shared<PulseContext>(server->address(), "pq-mirror-test", 5.0);
    std::shared_ptr<PulseDeviceMirror> mirror;

private:
    bool iconHandedOnLocked() const {
        return std::find(handedOn_.begin(), handedOn_.end(), icon_) != handedOn_.end();
    }
    const std::string sink_, icon_;
    PulseContextRequests requests_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
    std::vector<std::string> handedOn_;
};

// A plugged sink is heard of once its own record is in. Its monitor comes with it and is no
// device: the listeners do not wait for that record too, which would delay the switch.
TEST_F(PulseDevices, APluggedSinkIsHeardOfWithoutWaitingForItsMonitorsRecord) {
    if (server->isPipeWire())
        GTEST_SKIP() << "pipewire-pulse follows a new sink with a server change, whose record comes after the monitor's";
    hw.reset();  // one connection at a time (see connectWith)
    MirrorOnServer m("pq_plugged", "");
    ASSERT_TRUE(m.connect());
    int heard = 0;
    Registration listening =
        m.mirror->listeners().addProperty(kAudioObjectSystemObject, {kPropDevices, kScopeGlobal, 0}, [&] { ++heard; });

    auto module = server->loadNullSink("pq_plugged", "Plugged");
    ASSERT_TRUE(module);
    EXPECT_TRUE(m.queue.inner.runUntil([&] {
        std::lock_guard lock(m.mirror->mutex());
        return heard > 0 && m.mirror->findByName(false, "pq_plugged.monitor");
    }, 30.0));
    const auto heardWith = m.whenHeard();
    ASSERT_TRUE(heardWith) << "the new sink was heard of";
    EXPECT_FALSE(heardWith->monitorIn) << "its listeners waited for its monitor's record";
    ASSERT_TRUE(server->unloadModule(*module));
}

// A plugged device's icon goes to the lookup thread after its listeners are told of it: woken
// while the records arrive, that thread would take the processor from the switch.
TEST_F(PulseDevices, APluggedSinksIconIsHandedOnOnlyOnceItsListenersAreTold) {
    hw.reset();
    MirrorOnServer m("pq_iconic", "pq-iconic-icon");
    ASSERT_TRUE(m.connect());
    int heard = 0;
    Registration listening =
        m.mirror->listeners().addProperty(kAudioObjectSystemObject, {kPropDevices, kScopeGlobal, 0}, [&] { ++heard; });

    auto module = server->loadNullSink("pq_iconic", "Iconic", {{"device.icon_name", "pq-iconic-icon"}});
    ASSERT_TRUE(module);
    EXPECT_TRUE(m.queue.inner.runUntil([&] { return heard > 0 && m.iconHandedOn(); }, 30.0))
        << "the icon is looked up all the same";
    const auto heardWith = m.whenHeard();
    ASSERT_TRUE(heardWith) << "the new sink was heard of";
    EXPECT_FALSE(heardWith->iconHandedOn) << "its icon went to the lookup thread before its listeners were told";
    ASSERT_TRUE(server->unloadModule(*module));
}

TEST_F(PulseDevices, DevicesArriveWhileTheirIconsAreStillBeingLookedUp) {
    // Every icon lookup is held back: the connection and a hotplug still complete.
    GatedIconLookup lookup(false);
    lookup.setFile("pq-hotplug-icon", iconFile);
    lookup.setFallback(lookUpThemedIcon);
    auto layer = connectWith(lookup);
    ASSERT_TRUE(layer->isConnected());
    ASSERT_TRUE(lookup.waitUntilWaiting());
    const auto speaker = deviceWithUID(*layer, "pq_usb_speaker");
    ASSERT_TRUE(speaker);
    EXPECT_FALSE(readURL(*layer, *speaker, kPropIcon));

    FireCounter devices(*layer, kAudioObjectSystemObject, {kPropDevices, kScopeGlobal, 0});
    auto module = server->loadNullSink("pq_icon_hotplug", "Icon Hotplug", {{"device.icon_name", "pq-hotplug-icon"}});
    ASSERT_TRUE(module);
    ASSERT_TRUE(waitFor([&] { return devices.count() > 0 && deviceWithUID(*layer, "pq_icon_hotplug"); }));
    EXPECT_FALSE(lookup.answeredAny());

    // Their icons follow once found, each looked up off the thread that serves the server.
    lookup.open();
    EXPECT_TRUE(waitForIcon(*layer, "pq_usb_speaker", iconFile));
    EXPECT_TRUE(waitForIcon(*layer, "pq_icon_hotplug", iconFile));
    EXPECT_EQ(lookup.timesAsked("pq-hotplug-icon"), 1u);
    ASSERT_TRUE(server->unloadModule(*module));
}

TEST_F(PulseDevices, AnIconThemeChangeFindsAnIconThatWasMissing) {
    GatedIconLookup lookup;
    lookup.setFallback(lookUpThemedIcon);
    auto layer = connectWith(lookup);
    auto module = server->loadNullSink("pq_themed", "Themed", {{"device.icon_name", "pq-late-icon"}});
    ASSERT_TRUE(module);
    ASSERT_TRUE(lookup.waitUntilAnswered("pq-late-icon"));

    // A theme that has it is installed. Until the desktop says its theme changed, the miss
    // stands, through the device's own changes too.
    const std::string theme = dataHome + "/icons/Pq-Late-Theme/scalable/devices";
    std::filesystem::create_directories(theme);
    const std::string late = theme + "/pq-late-icon.svg";
    std::ofstream(late) << "<svg/>";
    ASSERT_TRUE(server->pactl({"set-sink-volume", "pq_themed", "30%"}).ok());
    ASSERT_TRUE(layer->settle());
    queue.drain();
    const auto themed = deviceWithUID(*layer, "pq_themed");
    ASSERT_TRUE(themed);
    EXPECT_FALSE(readURL(*layer, *themed, kPropIcon));
    EXPECT_EQ(lookup.timesAsked("pq-late-icon"), 1u);

    layer->iconThemeChanged();
    EXPECT_TRUE(waitForIcon(*layer, "pq_themed", late));
    ASSERT_TRUE(server->unloadModule(*module));
    std::filesystem::remove_all(dataHome + "/icons/Pq-Late-Theme");
}

struct DefaultCase {
    const char* label;
    uint32_t selector;
    const char* first;
    const char* second;
};

class PulseDefaults : public PulseDevices, public ::testing::WithParamInterface<DefaultCase> {};

TEST_P(PulseDefaults, SetByUsAndByOthersAndHeardOncePerRealChange) {
    const DefaultCase c = GetParam();
    const bool output = c.selector == kPropDefaultOutput;
    auto serverDefault = [&] { return output ? server->defaultSink() : server->defaultSource(); };
    auto readDefault = [&] { return readU32(*hw, kAudioObjectSystemObject, c.selector); };
    FireCounter fired(*hw, kAudioObjectSystemObject, {c.selector, kScopeGlobal, 0});
    FireCounter otherFired(*hw, kAudioObjectSystemObject,
                           {output ? kPropDefaultInput : kPropDefaultOutput, kScopeGlobal, 0});
    ASSERT_EQ(fired.status(), kAudioNoError);

    // Our write: a read right after sees it, and the server has it once the layer settled.
    ASSERT_EQ(hw->setPropertyData(kAudioObjectSystemObject, {c.selector, kScopeGlobal, 0}, uint32_t(idOf(c.first))),
              kAudioNoError);
    EXPECT_EQ(readDefault(), idOf(c.first));
    settle();
    EXPECT_EQ(serverDefault(), c.first);
    EXPECT_EQ(readDefault(), idOf(c.first));
    fired.reset();
    otherFired.reset();

    // Another program's change is heard once.
    ASSERT_TRUE(server->pactl({output ? "set-default-sink" : "set-default-source", c.second}).ok());
    ASSERT_TRUE(waitFor([&] { return fired.count() > 0; }));
    settle();
    EXPECT_EQ(fired.count(), 1);
    EXPECT_EQ(readDefault(), idOf(c.second));

    // Setting what already is the default, or changing something else, is no change.
    ASSERT_EQ(hw->setPropertyData(kAudioObjectSystemObject, {c.selector, kScopeGlobal, 0}, uint32_t(idOf(c.second))),
              kAudioNoError);
    ASSERT_TRUE(server->pactl({output ? "set-sink-volume" : "set-source-volume", c.second, "40%"}).ok());
    settle();
    EXPECT_EQ(fired.count(), 1);
    EXPECT_EQ(otherFired.count(), 0);

    // A device of the other direction, or one that does not exist, is refused.
    const char* wrong = output ? "pq_mic" : "pq_usb_speaker";
    EXPECT_NE(hw->setPropertyData(kAudioObjectSystemObject, {c.selector, kScopeGlobal, 0}, uint32_t(idOf(wrong))),
              kAudioNoError);
    EXPECT_NE(hw->setPropertyData(kAudioObjectSystemObject, {c.selector, kScopeGlobal, 0}, uint32_t(0x7ffffff0)),
              kAudioNoError);
    EXPECT_EQ(serverDefault(), c.second);
}

INSTANTIATE_TEST_SUITE_P(BothDirections, PulseDefaults,
                         ::testing::Values(DefaultCase{"output", kPropDefaultOutput, "pq_hdmi", "pq_bt"},
                                           DefaultCase{"input", kPropDefaultInput, "pq_mic", "pq_sine"}),
                         [](const auto& info) { return std::string(info.param.label); });

struct VolumeCase {
    const char* label;
    const char* device;
    uint32_t scope;
    const char* pactlVolumeCommand;
    const char* pactlMuteCommand;
};

class PulseVolume : public PulseDevices, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(PulseVolume, WritesPerElementAreWhatTheServerReports) {
    const VolumeCase c = GetParam();
    const bool output = c.scope == kScopeOutput;
    auto item = [&] { return output ? server->sink(c.device) : server->source(c.device); };
    AudioObjectID id = idOf(c.device);
    ASSERT_TRUE(server->pactl({c.pactlVolumeCommand, c.device, "100%"}).ok());
    settle();

    // Reads show a write at once; the server has it once the layer settled.
    ASSERT_EQ(hw->setPropertyData(id, {kPropVolume, c.scope, 0}, 0.5f), kAudioNoError);
    EXPECT_FLOAT_EQ(readFloat(*hw, id, kPropVolume, c.scope).value_or(-1), 0.5f);
    settle();
    EXPECT_EQ(pactlVolume(item(), 0), 32768u);
    EXPECT_EQ(pactlVolume(item(), 1), 32768u);

    // Channel 1 alone; the main element is the loudest channel.
    ASSERT_EQ(hw->setPropertyData(id, {kPropVolume, c.scope, 1}, 0.25f), kAudioNoError);
    EXPECT_FLOAT_EQ(readFloat(*hw, id, kPropVolume, c.scope, 1).value_or(-1), 0.25f);
    EXPECT_FLOAT_EQ(readFloat(*hw, id, kPropVolume, c.scope, 2).value_or(-1), 0.5f);
    EXPECT_FLOAT_EQ(readFloat(*hw, id, kPropVolume, c.scope, 0).value_or(-1), 0.5f);
    settle();
    EXPECT_EQ(pactlVolume(item(), 0), 16384u);
    EXPECT_EQ(pactlVolume(item(), 1), 32768u);

    // The main element keeps the balance.
    ASSERT_EQ(hw->setPropertyData(id, {kPropVolume, c.scope, 0}, 1.0f), kAudioNoError);
    settle();
    EXPECT_EQ(pactlVolume(item(), 0), 32768u);
    EXPECT_EQ(pactlVolume(item(), 1), 65536u);

    ASSERT_EQ(hw->setPropertyData(id, {kPropMute, c.scope, 0}, uint32_t(1)), kAudioNoError);
    EXPECT_EQ(readU32(*hw, id, kPropMute, c.scope), 1u);
    settle();
    EXPECT_TRUE(item()["mute"].get<bool>());
    ASSERT_EQ(hw->setPropertyData(id, {kPropMute, c.scope, 0}, uint32_t(0)), kAudioNoError);
    EXPECT_EQ(readU32(*hw, id, kPropMute, c.scope), 0u);
    settle();
    EXPECT_FALSE(item()["mute"].get<bool>());

    // Elements and scopes the device does not have are refused and change nothing.
    const uint32_t other = output ? kScopeInput : kScopeOutput;
    EXPECT_NE(hw->setPropertyData(id, {kPropVolume, c.scope, 3}, 0.1f), kAudioNoError);
    EXPECT_NE(hw->setPropertyData(id, {kPropVolume, other, 0}, 0.1f), kAudioNoError);
    EXPECT_NE(hw->setPropertyData(id, {kPropMute, c.scope, 1}, uint32_t(1)), kAudioNoError);
    EXPECT_NE(hw->setPropertyData(id, {kPropVolume, c.scope, 0}, uint32_t(1)), kAudioNoError) << "wrong value type";
    settle();
    EXPECT_EQ(pactlVolume(item(), 1), 65536u);
    EXPECT_FALSE(item()["mute"].get<bool>());
}

TEST_P(PulseVolume, ListenersHearEachRealChangeOfTheirElementOnce) {
    const VolumeCase c = GetParam();
    AudioObjectID id = idOf(c.device);
    ASSERT_TRUE(server->pactl({c.pactlVolumeCommand, c.device, "100%"}).ok());
    ASSERT_TRUE(server->pactl({c.pactlMuteCommand, c.device, "0"}).ok());
    settle();
    FireCounter main(*hw, id, {kPropVolume, c.scope, 0});
    FireCounter first(*hw, id, {kPropVolume, c.scope, 1});
    FireCounter second(*hw, id, {kPropVolume, c.scope, 2});
    FireCounter mute(*hw, id, {kPropMute, c.scope, 0});
    FireCounter global(*hw, id, {kPropVolume, kScopeGlobal, 0});

    // Only the second channel moves; the loudest stays.
    ASSERT_TRUE(server->pactl({c.pactlVolumeCommand, c.device, "100%", "50%"}).ok());
    ASSERT_TRUE(waitFor([&] { return second.count() > 0; }));
    settle();
    EXPECT_EQ(second.count(), 1);
    EXPECT_EQ(first.count(), 0);
    EXPECT_EQ(main.count(), 0);
    EXPECT_EQ(mute.count(), 0);

    // Everything moves.
    ASSERT_TRUE(server->pactl({c.pactlVolumeCommand, c.device, "30%"}).ok());
    ASSERT_TRUE(waitFor([&] { return main.count() > 0; }));
    settle();
    EXPECT_EQ(main.count(), 1);
    EXPECT_EQ(global.count(), 1);
    EXPECT_EQ(first.count(), 1);
    EXPECT_EQ(second.count(), 2);
    EXPECT_EQ(mute.count(), 0);

    ASSERT_TRUE(server->pactl({c.pactlMuteCommand, c.device, "1"}).ok());
    ASSERT_TRUE(waitFor([&] { return mute.count() > 0; }));
    // Our own write is a change too; writing the same value again is not.
    ASSERT_EQ(hw->setPropertyData(id, {kPropMute, c.scope, 0}, uint32_t(0)), kAudioNoError);
    ASSERT_EQ(hw->setPropertyData(id, {kPropMute, c.scope, 0}, uint32_t(0)), kAudioNoError);
    settle();
    EXPECT_EQ(mute.count(), 2);
    EXPECT_EQ(main.count(), 1);
}

// A mute button pressed twice quickly: the writes go out back to back, and the server must
// end on the last one (pipewire-pulse 0.3.65 keeps the first of a mute and an unmute that
// reach it together).
TEST_P(PulseVolume, MuteWritesInQuickSuccessionEndOnTheLastOne) {
    const VolumeCase c = GetParam();
    auto item = [&] { return c.scope == kScopeOutput ? server->sink(c.device) : server->source(c.device); };
    AudioObjectID id = idOf(c.device);
    const std::vector<std::vector<uint32_t>> presses{{1, 0}, {1, 0, 1}, {1, 0, 1, 0}, {0, 1, 0}};
    for (int round = 0; round < 3; ++round)
        for (const auto& writes : presses) {
            SCOPED_TRACE(::testing::PrintToString(writes) + " round " + std::to_string(round));
            ASSERT_TRUE(server->pactl({c.pactlMuteCommand, c.device, "0"}).ok());
            settle();
            for (uint32_t mute : writes) {
                ASSERT_EQ(hw->setPropertyData(id, {kPropMute, c.scope, 0}, mute), kAudioNoError);
                EXPECT_EQ(readU32(*hw, id, kPropMute, c.scope), mute) << "reads show the write at once";
            }
            settle();
            EXPECT_EQ(item()["mute"].get<bool>(), writes.back() != 0);
            EXPECT_EQ(readU32(*hw, id, kPropMute, c.scope), writes.back());
        }
}

INSTANTIATE_TEST_SUITE_P(BothDirections, PulseVolume,
                         ::testing::Values(VolumeCase{"sink", "pq_usb_speaker", kScopeOutput, "set-sink-volume",
                                                      "set-sink-mute"},
                                           VolumeCase{"source", "pq_mic", kScopeInput, "set-source-volume",
                                                      "set-source-mute"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(PulseDevices, DeviceListListenerHearsArrivalAndRemovalOnce) {
    FireCounter devices(*hw, kAudioObjectSystemObject, {kPropDevices, kScopeGlobal, 0});
    ASSERT_EQ(devices.status(), kAudioNoError);
    const size_t before = deviceIDs(*hw).size();

    auto module = server->loadNullSink("pq_hotplug", "Hotplugged");
    ASSERT_TRUE(module);
    ASSERT_TRUE(waitFor([&] { return devices.count() > 0; }));
    settle();
    EXPECT_EQ(devices.count(), 1) << "the sink's monitor is no device";
    EXPECT_EQ(deviceIDs(*hw).size(), before + 1);
    AudioObjectID id = idOf("pq_hotplug");
    EXPECT_EQ(readString(*hw, id, kPropName), "Hotplugged");

    // A change of a device's volume is no change of the list.
    ASSERT_TRUE(server->pactl({"set-sink-volume", "pq_hotplug", "20%"}).ok());
    settle();
    EXPECT_EQ(devices.count(), 1);

    ASSERT_TRUE(server->unloadModule(*module));
    ASSERT_TRUE(waitFor([&] { return devices.count() > 1; }));
    settle();
    EXPECT_EQ(devices.count(), 2);
    EXPECT_EQ(deviceIDs(*hw).size(), before);
    EXPECT_FALSE(readString(*hw, id, kPropUID)) << "a removed device's identifier is dead";

    // A dropped registration hears nothing more.
    auto silent = std::make_unique<FireCounter>(*hw, kAudioObjectSystemObject, PropertyAddress{kPropDevices});
    silent.reset();
    module = server->loadNullSink("pq_hotplug", "Hotplugged again");
    ASSERT_TRUE(waitFor([&] { return devices.count() > 2; }));
    EXPECT_NE(idOf("pq_hotplug"), id) << "a returning device is a new object";
    ASSERT_TRUE(server->unloadModule(*module));
    ASSERT_TRUE(waitFor([&] { return devices.count() > 3; }));
}

TEST_F(PulseDevices, UnloadingTheDefaultSinkFallsBackAndItsReturnIsHeard) {
    auto module = server->loadNullSink("pq_leaving", "Leaving Sink");
    ASSERT_TRUE(module);
    ASSERT_TRUE(waitFor([&] { return deviceWithUID(*hw, "pq_leaving").has_value(); }));
    ASSERT_EQ(hw->setPropertyData(kAudioObjectSystemObject, {kPropDefaultOutput, kScopeGlobal, 0},
                                  uint32_t(idOf("pq_leaving"))),
              kAudioNoError);
    settle();
    FireCounter defaultOutput(*hw, kAudioObjectSystemObject, {kPropDefaultOutput, kScopeGlobal, 0});
    FireCounter devices(*hw, kAudioObjectSystemObject, {kPropDevices, kScopeGlobal, 0});
    // What a listener of the list reads the moment it runs. PipeWire reports the removal,
    // an interim "@DEFAULT_SINK@" and the fallback apart: a listener must never see the
    // moment in between, or it would act on a default that is about to come.
    std::vector<std::optional<uint32_t>> defaultsSeen;
    Registration seen;
    ASSERT_EQ(hw->addPropertyListener(
                  kAudioObjectSystemObject, {kPropDevices, kScopeGlobal, 0},
                  [&] { defaultsSeen.push_back(readU32(*hw, kAudioObjectSystemObject, kPropDefaultOutput)); }, seen),
              kAudioNoError);

    ASSERT_TRUE(server->unloadModule(*module));
    ASSERT_TRUE(waitFor([&] { return devices.count() > 0 && defaultOutput.count() > 0; }));
    settle();
    EXPECT_EQ(defaultOutput.count(), 1);
    EXPECT_EQ(devices.count(), 1);
    const std::string fallback = server->defaultSink();
    EXPECT_NE(fallback, "pq_leaving");
    EXPECT_EQ(readU32(*hw, kAudioObjectSystemObject, kPropDefaultOutput), idOf(fallback));
    EXPECT_EQ(defaultsSeen, std::vector<std::optional<uint32_t>>{idOf(fallback)});

    // The server remembers the name: the returning sink is the default again by itself.
    module = server->loadNullSink("pq_leaving", "Leaving Sink");
    ASSERT_TRUE(module);
    ASSERT_TRUE(waitFor([&] { return defaultOutput.count() > 1; }));
    settle();
    EXPECT_EQ(server->defaultSink(), "pq_leaving");
    EXPECT_EQ(defaultOutput.count(), 2);
    EXPECT_EQ(readU32(*hw, kAudioObjectSystemObject, kPropDefaultOutput), idOf("pq_leaving"));
    ASSERT_TRUE(server->unloadModule(*module));
    settle();
}

// Both servers put a stand-in sink ("auto_null", "Dummy Output") in place while no output
// exists; PipeWire lists it like any sink. It is no device to the engine: nothing to list,
// rank, save or make the default.
TEST(PulseDummyOutput, TheStandInWhileNoOutputExistsIsNoDevice) {
    PulseServer::Options serverOptions;
    serverOptions.alwaysSink = true;
    PulseServer own(serverOptions);
    std::string error;
    ASSERT_TRUE(own.start(&error)) << error;
    ASSERT_FALSE(own.sink("auto_null").is_null());
    ManualMainQueue queue;
    PulseHardware::Options options;
    options.server = own.address();
    PulseHardware hw(queue, options);
    ASSERT_TRUE(hw.waitUntilConnected(60.0));
    auto settle = [&] {
        ASSERT_TRUE(hw.settle());
        queue.drain();
    };
    settle();
    EXPECT_EQ(deviceIDs(hw), std::vector<AudioObjectID>{});
    EXPECT_EQ(readU32(hw, kAudioObjectSystemObject, kPropDefaultOutput), std::nullopt);
    EXPECT_EQ(readU32(hw, kAudioObjectSystemObject, kPropDefaultInput), std::nullopt);

    // A real output replaces it and becomes the default; its leaving brings the stand-in back
    // and leaves no default output rather than the stand-in.
    FireCounter defaultOutput(hw, kAudioObjectSystemObject, {kPropDefaultOutput, kScopeGlobal, 0});
    auto real = own.loadNullSink("pq_real", "Real Output");
    ASSERT_TRUE(real);
    ASSERT_TRUE(queue.runUntil([&] { return deviceWithUID(hw, "pq_real") && defaultOutput.count() > 0; }));
    settle();
    EXPECT_EQ(own.defaultSink(), "pq_real");
    EXPECT_EQ(readU32(hw, kAudioObjectSystemObject, kPropDefaultOutput), deviceWithUID(hw, "pq_real"));
    EXPECT_EQ(deviceIDs(hw).size(), 1u);

    defaultOutput.reset();
    ASSERT_TRUE(own.unloadModule(*real));
    ASSERT_TRUE(queue.runUntil([&] { return own.defaultSink() == "auto_null" && defaultOutput.count() > 0; }));
    settle();
    EXPECT_EQ(defaultOutput.count(), 1);
    EXPECT_EQ(deviceIDs(hw), std::vector<AudioObjectID>{});
    EXPECT_EQ(readU32(hw, kAudioObjectSystemObject, kPropDefaultOutput), std::nullopt);
}
