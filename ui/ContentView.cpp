/*
 * Holds the state behind the device lists for both directions and carries out every list and
 * aggregate action. loadDevices is the central step. It reads the current defaults, stored order,
 * ignored lists, present devices and saved aggregate configurations, merges them through
 * buildOrderedDeviceList, drops ignored devices and stores the result as the new order. Audio
 * system listeners and two in-process notifications lead back into loadDevices through
 * markDevicesChanged and the devicesReloadedAtChanged signal. Each setter emits its own change
 * signal, and most actions update the stored order or the audio system, reload or reread the
 * default device, and then log an analytics event.
 */
#include "ContentView.h"

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "engine/AggregateDeviceManager.h"
#include "engine/Analytics.h"
#include "engine/AudioManager.h"
#include "engine/DeviceManager.h"
#include "engine/InProcessNotificationCenter.h"
#include "engine/MainQueue.h"
#include "engine/UserDefaults.h"
#include "engine/Uuid.h"

namespace {

// Manufacturer text given to offline entries built from this app's aggregate configurations.
constexpr const char* kAggregateManufacturer = "Pebblequart";
// Manufacturer marker for a stored device that is neither present nor one of our aggregates.
constexpr const char* kOfflineManufacturer = "-";
// Seconds recreateAggregate waits between destroying and recreating a device.
constexpr double kRecreatePauseSeconds = 0.1;
// Seconds scrollToNewAggregate waits before it scrolls.
constexpr double kScrollDelaySeconds = 0.2;

// As a string: a bare char pointer would become a Boolean analytics value.
std::string word(DeviceTab tab) { return rawValue(tab); }
// Any tab other than input selects the default output property.
uint32_t selectorFor(DeviceTab tab) { return tab == DeviceTab::input ? kPropDefaultInput : kPropDefaultOutput; }
// Any direction other than exactly "input", including an empty one, maps to the output tab.
DeviceTab tabForDirection(const std::string& direction) {
    return direction == "input" ? DeviceTab::input : DeviceTab::output;
}

// No id is set, so the row for this entry carries no live device id.
AudioDevice offlineAggregateEntry(const AggregateDeviceConfig& config, const std::string& direction) {
    AudioDevice d;
    d.name = config.name;
    d.ioType = direction;
    d.manufacturer = kAggregateManufacturer;
    d.uid = AudioManager::aggregateUID(config);
    d.isAggregateDevice = true;
    d.aggregateConfig = config;
    return d;
}

// Keeps the stored name, UID and icon, so a missing device stays recognisable in the list.
AudioDevice plainOfflineEntry(const SavedDevice& entry, const std::string& direction) {
    AudioDevice d;
    d.name = entry.name;
    d.ioType = direction;
    d.manufacturer = kOfflineManufacturer;
    d.uid = entry.uid;
    d.iconURL = entry.iconURL;
    return d;
}

// A present device as listed, with its configuration when it is one of ours.
AudioDevice withConfiguration(AudioDevice device, const std::vector<AggregateDeviceConfig>& configs) {
    // A linear scan where the first configuration whose UID matches wins. A device with no match
    // is returned unchanged.
    for (const auto& config : configs)
        if (AudioManager::aggregateUID(config) == device.uid) {
            device.isAggregateDevice = true;
            device.aggregateConfig = config;
            break;
        }
    return device;
}

// Converts rows in order, with repeats kept.
std::vector<SavedDevice> savedList(const std::vector<AudioDevice>& rows) {
    std::vector<SavedDevice> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(ContentView::savedDeviceFor(row));
    return out;
}

}  // namespace

// sleepMainThread blocks the calling thread by default. The force flags are read from defaults
// once here and after that only through setForceEnabled.
ContentView::ContentView(AudioManager& audio, AggregateDeviceManager& aggregates, UserDefaults& defaults,
                         Analytics& analytics, InProcessNotificationCenter& notifications, MainQueue& mainQueue,
                         Clock& clock, PopoverHost host, QObject* parent)
    : QObject(parent),
      sleepMainThread([](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }),
      audio_(audio),
      aggregates_(aggregates),
      defaults_(defaults),
      analytics_(analytics),
      notifications_(notifications),
      mainQueue_(mainQueue),
      clock_(clock),
      forceInputEnabled_(defaults.boolForKey(audio.forceInputKey)),
      forceOutputEnabled_(defaults.boolForKey(audio.forceOutputKey)),
      host_(std::move(host)) {
    // markDevicesChanged emits devicesReloadedAtChanged, so each audio report ends in a reload
    // through this connection.
    connect(this, &ContentView::devicesReloadedAtChanged, this, &ContentView::loadDevices);
    devicesCleanedObserver_ = notifications_.observe(devicesCleanedNotification, [this] { loadDevices(); });
    createMultiDeviceObserver_ =
        notifications_.observe(createMultiDeviceNotification, [this] { handleCreateMultiDeviceNotification(); });
}

// Takes defaults, analytics, the main queue and the clock from the audio manager.
ContentView::ContentView(AudioManager& audio, AggregateDeviceManager& aggregates,
                         InProcessNotificationCenter& notifications, PopoverHost host, QObject* parent)
    : ContentView(audio, aggregates, audio.defaults(), audio.analytics(), notifications, audio.mainQueue(),
                  audio.clock(), std::move(host), parent) {}

ContentView::~ContentView() = default;

// ---- Fields

void ContentView::setSelectedTab(DeviceTab tab) {
    // Emitting only on a real change means a binding writing back the same value sends no signal.
    if (selectedTab_ == tab) return;
    selectedTab_ = tab;
    emit selectedTabChanged();
}

void ContentView::setShowingHelp(bool showing) {
    if (showingHelp_ == showing) return;
    showingHelp_ = showing;
    emit showingHelpChanged();
}

// The per-direction setters forward to the tab-based ones, so both paths emit the same signals.
void ContentView::setForceInputEnabled(bool enabled) { setForceEnabled(DeviceTab::input, enabled); }
void ContentView::setForceOutputEnabled(bool enabled) { setForceEnabled(DeviceTab::output, enabled); }
void ContentView::setCreatingInputAggregate(bool creating) { setCreatingAggregate(DeviceTab::input, creating); }
void ContentView::setCreatingOutputAggregate(bool creating) { setCreatingAggregate(DeviceTab::output, creating); }

// Every per-tab accessor treats any tab other than input as output.
const std::vector<AudioDevice>& ContentView::devices(DeviceTab tab) const {
    return tab == DeviceTab::input ? inputDevices_ : outputDevices_;
}
const std::vector<SavedDevice>& ContentView::ignoredDevices(DeviceTab tab) const {
    return tab == DeviceTab::input ? ignoredInputDevices_ : ignoredOutputDevices_;
}
std::optional<AudioObjectID> ContentView::currentDeviceID(DeviceTab tab) const {
    return tab == DeviceTab::input ? currentInputDeviceID_ : currentOutputDeviceID_;
}
bool ContentView::forceEnabled(DeviceTab tab) const {
    return tab == DeviceTab::input ? forceInputEnabled_ : forceOutputEnabled_;
}
bool ContentView::isCreatingAggregate(DeviceTab tab) const {
    return tab == DeviceTab::input ? isCreatingInputAggregate_ : isCreatingOutputAggregate_;
}

// Changes only the in-memory flag. The stored default is written separately by toggleForce and
// selectDevice.
void ContentView::setForceEnabled(DeviceTab tab, bool enabled) {
    bool& field = tab == DeviceTab::input ? forceInputEnabled_ : forceOutputEnabled_;
    if (field == enabled) return;
    field = enabled;
    if (tab == DeviceTab::input)
        emit forceInputEnabledChanged();
    else
        emit forceOutputEnabledChanged();
}

void ContentView::setCreatingAggregate(DeviceTab tab, bool creating) {
    bool& field = tab == DeviceTab::input ? isCreatingInputAggregate_ : isCreatingOutputAggregate_;
    if (field == creating) return;
    field = creating;
    if (tab == DeviceTab::input)
        emit isCreatingInputAggregateChanged();
    else
        emit isCreatingOutputAggregateChanged();
}

// The bindings hold this pointer directly, so they are valid only while this view lives.
Binding<DeviceTab> ContentView::selectedTabBinding() {
    return {[this] { return selectedTab_; }, [this](DeviceTab tab) { setSelectedTab(tab); }};
}
Binding<bool> ContentView::showingHelpBinding() {
    return {[this] { return showingHelp_; }, [this](bool showing) { setShowingHelp(showing); }};
}
Binding<bool> ContentView::forceEnabledBinding(DeviceTab tab) {
    return {[this, tab] { return forceEnabled(tab); }, [this, tab](bool enabled) { setForceEnabled(tab, enabled); }};
}
Binding<bool> ContentView::isCreatingAggregateBinding(DeviceTab tab) {
    return {[this, tab] { return isCreatingAggregate(tab); },
            [this, tab](bool creating) { setCreatingAggregate(tab, creating); }};
}

// Always emits, even if the new list equals the old one.
void ContentView::setDevices(DeviceTab tab, std::vector<AudioDevice> devices) {
    if (tab == DeviceTab::input) {
        inputDevices_ = std::move(devices);
        emit inputDevicesChanged();
    } else {
        outputDevices_ = std::move(devices);
        emit outputDevicesChanged();
    }
}

void ContentView::setIgnoredDevices(DeviceTab tab, std::vector<SavedDevice> devices) {
    if (tab == DeviceTab::input) {
        ignoredInputDevices_ = std::move(devices);
        emit ignoredInputDevicesChanged();
    } else {
        ignoredOutputDevices_ = std::move(devices);
        emit ignoredOutputDevicesChanged();
    }
}

// Two empty optionals compare equal, so losing the default twice emits only once.
void ContentView::setCurrentDeviceID(DeviceTab tab, std::optional<AudioObjectID> id) {
    auto& field = tab == DeviceTab::input ? currentInputDeviceID_ : currentOutputDeviceID_;
    if (field == id) return;
    field = id;
    if (tab == DeviceTab::input)
        emit currentInputDeviceIDChanged();
    else
        emit currentOutputDeviceIDChanged();
}

void ContentView::setNewlyCreatedAggregateUID(std::optional<std::string> uid) {
    if (newlyCreatedAggregateUID_ == uid) return;
    newlyCreatedAggregateUID_ = std::move(uid);
    emit newlyCreatedAggregateUIDChanged();
}

// ---- State and list merge

void ContentView::setUpOnAppear() {
    // The lists are loaded before listeners are registered, so the first view already has data.
    loadDevices();
    registerAudioListeners();
    analytics_.logEvent("app_opened", {});
}

void ContentView::registerAudioListeners() {
    // Once for the life of this view: a set per showing would reload the lists once per
    // showing so far on every change. A registration that failed is tried again next time.
    // The callback runs a main-queue turn after the report, possibly after this view is gone.
    QPointer<ContentView> self(this);
    auto mark = [self] {
        if (self) self->markDevicesChanged();
    };
    // active() guards against registering twice, so only a missing or failed registration is made
    // again.
    if (!devicesListener_.active()) devicesListener_ = audio_.addDevicesListener(mark);
    if (!defaultOutputListener_.active())
        defaultOutputListener_ = audio_.addDefaultDeviceListener(kPropDefaultOutput, mark);
    if (!defaultInputListener_.active())
        defaultInputListener_ = audio_.addDefaultDeviceListener(kPropDefaultInput, mark);
}

// Stamps the time and emits the signal, which the constructor connected to loadDevices.
void ContentView::markDevicesChanged() {
    devicesReloadedAt_ = clock_.now();
    emit devicesReloadedAtChanged();
}

void ContentView::loadDevices() {
    // The defaults are read first, so isDeviceActive matches the lists built below.
    setCurrentDeviceID(DeviceTab::input, audio_.getDefaultDevice(kPropDefaultInput));
    setCurrentDeviceID(DeviceTab::output, audio_.getDefaultDevice(kPropDefaultOutput));

    DeviceManager store(defaults_);
    const auto storedInput = store.loadInputOrder();
    const auto storedOutput = store.loadOutputOrder();
    setIgnoredDevices(DeviceTab::input, store.loadIgnoredInputDevices());
    setIgnoredDevices(DeviceTab::output, store.loadIgnoredOutputDevices());

    const auto presentInput = audio_.getDevices(kScopeInput);
    const auto presentOutput = audio_.getDevices(kScopeOutput);
    const auto inputConfigs = aggregates_.loadInputAggregates();
    const auto outputConfigs = aggregates_.loadOutputAggregates();

    // Removes every row whose UID is on the ignored list, repeats included.
    auto withoutIgnored = [](std::vector<AudioDevice> rows, const std::vector<SavedDevice>& ignored) {
        std::unordered_set<std::string> uids;
        for (const auto& entry : ignored) uids.insert(entry.uid);
        std::erase_if(rows, [&](const AudioDevice& row) { return uids.count(row.uid) > 0; });
        return rows;
    };
    setDevices(DeviceTab::input,
               withoutIgnored(buildOrderedDeviceList(storedInput, presentInput, "input", inputConfigs),
                              ignoredInputDevices_));
    setDevices(DeviceTab::output,
               withoutIgnored(buildOrderedDeviceList(storedOutput, presentOutput, "output", outputConfigs),
                              ignoredOutputDevices_));

    // The merged lists are written back as the order, so newly seen devices, offline entries and
    // removals of ignored devices persist.
    store.saveInputOrder(savedList(inputDevices_));
    store.saveOutputOrder(savedList(outputDevices_));
}

// For example, stored [X,Y], present [Y,Z] and no configurations: X is neither present nor tied to
// a configuration, so it becomes a plain offline entry. Y takes its present form, and Z is
// appended as new, giving [X(offline), Y, Z].
std::vector<AudioDevice> ContentView::buildOrderedDeviceList(const std::vector<SavedDevice>& stored,
                                                             const std::vector<AudioDevice>& present,
                                                             const std::string& direction,
                                                             const std::vector<AggregateDeviceConfig>& configs) {
    std::vector<AudioDevice> result;
    std::unordered_set<std::string> listed;
    auto append = [&](AudioDevice device) {
        listed.insert(device.uid);
        result.push_back(std::move(device));
    };

    // The first present device of each UID; lists can run to the thousands.
    std::unordered_map<std::string, const AudioDevice*> presentByUID;
    // emplace leaves an existing key alone, so the first present device keeps its UID.
    for (const auto& device : present) presentByUID.emplace(device.uid, &device);

    // Stored entries keep their place, repeats included.
    for (const auto& entry : stored) {
        if (auto found = presentByUID.find(entry.uid); found != presentByUID.end()) {
            append(withConfiguration(*found->second, configs));
            continue;
        }
        const AggregateDeviceConfig* config = nullptr;
        // A stored entry whose configuration id no longer matches any configuration falls back to
        // a plain offline entry.
        if (entry.aggregateConfigId)
            for (const auto& c : configs)
                if (c.id == *entry.aggregateConfigId) {
                    config = &c;
                    break;
                }
        append(config ? offlineAggregateEntry(*config, direction) : plainOfflineEntry(entry, direction));
    }
    // New devices join at the end, in the audio system's order.
    for (const auto& device : present)
        if (!listed.count(device.uid)) append(withConfiguration(device, configs));
    // Our aggregate devices that are neither present nor stored.
    for (const auto& config : configs)
        if (!listed.count(AudioManager::aggregateUID(config))) append(offlineAggregateEntry(config, direction));
    return result;
}

// Opens aggregate creation on whichever tab is selected when the notification arrives.
void ContentView::handleCreateMultiDeviceNotification() { setCreatingAggregate(selectedTab_, true); }

void ContentView::scrollToNewAggregate(const std::optional<std::string>& newValue, ScrollToCentre scroll) {
    // Does nothing without a UID or without a scroll callback. The UID is copied into the delayed
    // call.
    if (!newValue || !scroll) return;
    mainQueue_.postAfter(kScrollDelaySeconds, [scroll = std::move(scroll), uid = *newValue] { scroll(uid); });
}

// Records the configuration id only for rows that carry a configuration, which is what lets
// buildOrderedDeviceList rebuild an offline aggregate.
SavedDevice ContentView::savedDeviceFor(const AudioDevice& device) {
    SavedDevice saved;
    saved.name = device.name;
    saved.uid = device.uid;
    saved.iconURL = device.iconURL;
    saved.isAggregate = device.isAggregateDevice;
    if (device.aggregateConfig) saved.aggregateConfigId = device.aggregateConfig->id;
    return saved;
}

// ---- Device list actions

void ContentView::storeShownList(DeviceTab tab) {
    // Writes the order of the rows as currently shown.
    DeviceManager store(defaults_);
    if (tab == DeviceTab::input)
        store.saveInputOrder(savedList(inputDevices_));
    else
        store.saveOutputOrder(savedList(outputDevices_));
}

// Reads the default back from the audio system instead of assuming the last choice.
void ContentView::rereadDefault(DeviceTab tab) { setCurrentDeviceID(tab, audio_.getDefaultDevice(selectorFor(tab))); }

// Moves the source rows before the given index, keeping their relative order. For example,
// [A,B,C,D] with sources {0} and destination 3 gives kept [B,C,D], one row moved from before the
// destination, insertion at 2, and the result [B,C,A,D].
void ContentView::moveDevices(DeviceTab tab, const std::set<int>& sources, int destination) {
    auto rows = devices(tab);
    const int count = static_cast<int>(rows.size());
    // A destination beyond the end becomes the end. Source indexes outside the list are never
    // matched.
    destination = std::clamp(destination, 0, count);
    std::vector<AudioDevice> moved;
    std::vector<AudioDevice> kept;
    int movedBeforeDestination = 0;
    for (int i = 0; i < count; ++i) {
        if (sources.count(i)) {
            if (i < destination) ++movedBeforeDestination;
            moved.push_back(std::move(rows[i]));
        } else {
            kept.push_back(std::move(rows[i]));
        }
    }
    // Each moved row that sat before the destination shifts the insertion point down by one.
    const auto at = kept.begin() + (destination - movedBeforeDestination);
    kept.insert(at, std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
    setDevices(tab, std::move(kept));
    // The order is stored before enforcement runs, and the default is then reread because
    // enforcement may have changed it.
    storeShownList(tab);
    if (tab == DeviceTab::input)
        audio_.enforceInputDevice();
    else
        audio_.enforceOutputDevice();
    rereadDefault(tab);
    analytics_.logEvent("move_" + word(tab) + "_devices", {});
}

void ContentView::selectDevice(DeviceTab tab, AudioObjectID id) {
    // Off before the default changes, so the enforcement that the change triggers keeps the choice.
    setForceEnabled(tab, false);
    // The stored flag is turned off as well, so the next launch starts with forcing off.
    defaults_.setBool(tab == DeviceTab::input ? audio_.forceInputKey : audio_.forceOutputKey, false);
    const bool ok = audio_.setDefaultDevice(id, selectorFor(tab));
    const std::string event = "set_default_" + word(tab) + "_device";
    // A failed switch is logged as the same event with a _failed suffix.
    analytics_.logEvent(ok ? event : event + "_failed", {{"device_id", int64_t(id)}});
}

bool ContentView::isDeviceActive(DeviceTab tab, std::optional<AudioObjectID> id) const {
    const auto current = currentDeviceID(tab);
    // False whenever either id is empty, even if both are empty.
    return id && current && *id == *current;
}

// Removes only the first row with the device's UID and does nothing if there is none. The ignored
// list is untouched, so a device that is still present returns at the end of the list on the next
// load.
void ContentView::deleteDevice(DeviceTab tab, AudioDevice device) {
    auto rows = devices(tab);
    auto it = std::find_if(rows.begin(), rows.end(), [&](const AudioDevice& d) { return d.uid == device.uid; });
    if (it == rows.end()) return;
    rows.erase(it);
    setDevices(tab, std::move(rows));
    storeShownList(tab);
    analytics_.logEvent("delete_" + word(tab) + "_device", {{"device_name", device.name}});
}

void ContentView::moveDeviceToTop(DeviceTab tab, AudioDevice device) {
    auto rows = devices(tab);
    auto it = std::find_if(rows.begin(), rows.end(), [&](const AudioDevice& d) { return d.uid == device.uid; });
    // A device missing from the list, or already first, changes nothing.
    if (it == rows.end() || it == rows.begin()) return;
    // Rotating the range up to and including the device brings it to the front and shifts the
    // earlier rows down by one. For example, [A,B,C] with C gives [C,A,B].
    std::rotate(rows.begin(), it, it + 1);
    setDevices(tab, std::move(rows));
    storeShownList(tab);
    if (tab == DeviceTab::input)
        audio_.enforceInputDevice();
    else
        audio_.enforceOutputDevice();
    rereadDefault(tab);
    analytics_.logEvent("move_" + word(tab) + "_device_to_top", {{"device_name", device.name}});
}

// The device is added to the stored ignored list once, and every entry with its UID is removed
// from the stored order before the lists are rebuilt.
void ContentView::ignoreDevice(DeviceTab tab, AudioDevice device) {
    const bool input = tab == DeviceTab::input;
    DeviceManager store(defaults_);
    auto ignored = input ? store.loadIgnoredInputDevices() : store.loadIgnoredOutputDevices();
    const bool already = std::any_of(ignored.begin(), ignored.end(),
                                     [&](const SavedDevice& e) { return e.uid == device.uid; });
    if (!already) {
        ignored.push_back(savedDeviceFor(device));
        if (input)
            store.saveIgnoredInputDevices(ignored);
        else
            store.saveIgnoredOutputDevices(ignored);
    }
    auto order = input ? store.loadInputOrder() : store.loadOutputOrder();
    // Since the order entry is gone, a device that is later unignored rejoins at the end, as a new
    // device would.
    std::erase_if(order, [&](const SavedDevice& e) { return e.uid == device.uid; });
    if (input)
        store.saveInputOrder(order);
    else
        store.saveOutputOrder(order);
    loadDevices();
    analytics_.logEvent("ignore_" + word(tab) + "_device", {{"device_name", device.name}});
}

// Removes every ignored entry with the UID, then rebuilds. A present device returns at the end of
// its list.
void ContentView::unignoreDevice(DeviceTab tab, const std::string& uid) {
    const bool input = tab == DeviceTab::input;
    DeviceManager store(defaults_);
    auto ignored = input ? store.loadIgnoredInputDevices() : store.loadIgnoredOutputDevices();
    std::erase_if(ignored, [&](const SavedDevice& e) { return e.uid == uid; });
    if (input)
        store.saveIgnoredInputDevices(ignored);
    else
        store.saveIgnoredOutputDevices(ignored);
    loadDevices();
    analytics_.logEvent("unignore_" + word(tab) + "_device", {{"device_uid", uid}});
}

void ContentView::toggleForce(DeviceTab tab, bool enabled) {
    // The switch normally wrote the field already; keep field and stored flag together anyway.
    setForceEnabled(tab, enabled);
    defaults_.setBool(tab == DeviceTab::input ? audio_.forceInputKey : audio_.forceOutputKey, enabled);
    // Enforcement runs only when forcing is turned on. Turning it off leaves the current default
    // as it is.
    if (enabled) {
        if (tab == DeviceTab::input)
            audio_.enforceInputDevice();
        else
            audio_.enforceOutputDevice();
    }
    analytics_.logEvent("toggle_force_" + word(tab), {{"enabled", enabled}});
}

void ContentView::startMultiDeviceFromContextMenu() {
    // Opens creation on the selected tab and logs which tab it was.
    setCreatingAggregate(selectedTab_, true);
    analytics_.logEvent("create_multi_device_from_context_menu", {{"tab", word(selectedTab_)}});
}

// Per-direction wrappers for the views' callbacks, each forwarding to the tab-based method.
void ContentView::moveInputDevices(const std::set<int>& sources, int destination) {
    moveDevices(DeviceTab::input, sources, destination);
}
void ContentView::moveOutputDevices(const std::set<int>& sources, int destination) {
    moveDevices(DeviceTab::output, sources, destination);
}
void ContentView::selectInputDevice(AudioObjectID id) { selectDevice(DeviceTab::input, id); }
void ContentView::selectOutputDevice(AudioObjectID id) { selectDevice(DeviceTab::output, id); }
bool ContentView::isInputDeviceActive(std::optional<AudioObjectID> id) const {
    return isDeviceActive(DeviceTab::input, id);
}
bool ContentView::isOutputDeviceActive(std::optional<AudioObjectID> id) const {
    return isDeviceActive(DeviceTab::output, id);
}
void ContentView::deleteInputDevice(AudioDevice device) { deleteDevice(DeviceTab::input, std::move(device)); }
void ContentView::deleteOutputDevice(AudioDevice device) { deleteDevice(DeviceTab::output, std::move(device)); }
void ContentView::moveInputDeviceToTop(AudioDevice device) { moveDeviceToTop(DeviceTab::input, std::move(device)); }
void ContentView::moveOutputDeviceToTop(AudioDevice device) {
    moveDeviceToTop(DeviceTab::output, std::move(device));
}
void ContentView::ignoreInputDevice(AudioDevice device) { ignoreDevice(DeviceTab::input, std::move(device)); }
void ContentView::ignoreOutputDevice(AudioDevice device) { ignoreDevice(DeviceTab::output, std::move(device)); }
void ContentView::unignoreInputDevice(const std::string& uid) { unignoreDevice(DeviceTab::input, uid); }
void ContentView::unignoreOutputDevice(const std::string& uid) { unignoreDevice(DeviceTab::output, uid); }
void ContentView::toggleForceInput(bool enabled) { toggleForce(DeviceTab::input, enabled); }
void ContentView::toggleForceOutput(bool enabled) { toggleForce(DeviceTab::output, enabled); }

// ---- Aggregate actions

void ContentView::recreateAggregate(const AggregateDeviceConfig& config) {
    // The device is addressed by the UID derived from its configuration.
    audio_.destroyAggregateDevice(AudioManager::aggregateUID(config));
    // The audio system needs a moment before a device with the same UID can be made again.
    if (sleepMainThread) sleepMainThread(kRecreatePauseSeconds);
    audio_.createAggregateDevice(config);
}

// The configuration is stored in any case. The device is made only when there are members, so an
// empty aggregate shows up as an offline row through the configuration pass of
// buildOrderedDeviceList.
void ContentView::handleCreateAggregate(std::string name, std::string direction,
                                        std::vector<std::string> memberUIDs) {
    AggregateDeviceConfig config;
    config.id = Uuid::generate();
    config.name = name;
    config.ioType = direction;
    config.subDeviceUIDs = memberUIDs;
    // The first member becomes the main one. With no members the main sub-device stays unset.
    if (!memberUIDs.empty()) config.mainSubDeviceUID = memberUIDs.front();
    config.createdAt = toReferenceSeconds(clock_.now());
    aggregates_.addAggregate(config);
    if (!config.subDeviceUIDs.empty()) recreateAggregate(config);
    loadDevices();
    // Setting the UID after the reload lets an observer find the new row in the lists already
    // rebuilt.
    setNewlyCreatedAggregateUID(AudioManager::aggregateUID(config));
    // Creation is closed on the tab of the new device's direction, not on the selected tab.
    setCreatingAggregate(tabForDirection(direction), false);
    analytics_.logEvent("create_aggregate_device", {{"type", direction},
                                                    {"name", name},
                                                    {"subdevice_count", int64_t(memberUIDs.size())}});
}

void ContentView::handleUpdateAggregateSubDevices(AudioDevice device, std::vector<std::string> memberUIDs) {
    // Rows without a configuration are not ours and are ignored.
    if (!device.aggregateConfig) return;
    AggregateDeviceConfig config = *device.aggregateConfig;
    config.subDeviceUIDs = memberUIDs;
    config.mainSubDeviceUID =
        memberUIDs.empty() ? std::nullopt : std::optional<std::string>(memberUIDs.front());
    aggregates_.updateAggregate(config);
    // With members the device is rebuilt. With none it is destroyed, but its configuration stays,
    // so its row remains as an offline entry.
    if (!memberUIDs.empty())
        recreateAggregate(config);
    else
        audio_.destroyAggregateDevice(AudioManager::aggregateUID(config));
    loadDevices();
    analytics_.logEvent("update_aggregate_subdevices",
                        {{"device_name", device.name}, {"subdevice_count", int64_t(memberUIDs.size())}});
}

void ContentView::handleRenameAggregate(AudioDevice device, std::string newName) {
    if (!device.aggregateConfig) return;
    AggregateDeviceConfig config = *device.aggregateConfig;
    config.name = newName;
    aggregates_.updateAggregate(config);
    // The device is recreated after a rename only if it has members. Otherwise only the stored
    // configuration changes.
    if (!config.subDeviceUIDs.empty()) recreateAggregate(config);
    loadDevices();
    analytics_.logEvent("rename_aggregate_device", {{"old_name", device.name}, {"new_name", newName}});
}

// Destroys the device, deletes the configuration and removes the row directly instead of
// reloading. The tab is taken from the configuration's direction.
void ContentView::handleDeleteAggregate(AudioDevice device) {
    if (!device.aggregateConfig) return;
    const AggregateDeviceConfig config = *device.aggregateConfig;
    audio_.destroyAggregateDevice(AudioManager::aggregateUID(config));
    aggregates_.deleteAggregate(config.id, config.ioType);
    const DeviceTab tab = tabForDirection(config.ioType);
    auto rows = devices(tab);
    // Every row with the deleted device's UID is removed, repeats included.
    std::erase_if(rows, [&](const AudioDevice& d) { return d.uid == device.uid; });
    setDevices(tab, std::move(rows));
    storeShownList(tab);
    analytics_.logEvent("delete_aggregate_device", {{"device_name", device.name}});
}

void ContentView::handleMergeDevices(AudioDevice first, AudioDevice second, std::string direction) {
    // For example, devices named "Mic" and "Cam" merge into "Mic + Cam".
    const std::string name = first.name + " + " + second.name;
    AggregateDeviceConfig config;
    config.id = Uuid::generate();
    config.name = name;
    config.ioType = direction;
    config.subDeviceUIDs = {first.uid, second.uid};
    // The first device becomes the main sub-device. There are always two members, so the device is
    // always created.
    config.mainSubDeviceUID = first.uid;
    config.createdAt = toReferenceSeconds(clock_.now());
    aggregates_.addAggregate(config);
    recreateAggregate(config);
    loadDevices();
    // As in handleCreateAggregate, the UID is set after the reload so the new row can be found and
    // scrolled to.
    setNewlyCreatedAggregateUID(AudioManager::aggregateUID(config));
    analytics_.logEvent("merge_devices",
                        {{"type", direction}, {"name", name}, {"device_a", first.name}, {"device_b", second.name}});
}
