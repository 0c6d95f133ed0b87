/*
 * Wraps the audio hardware layer for the rest of the engine: listing devices, reading and writing
 * the default devices, volume and mute, listeners, and aggregate devices. Its core is
 * default-device enforcement: enforce walks the saved order and writes the first available device,
 * each write is queued in a per-direction Writes list, and writeEnded pops them in order as the
 * system settles or undoes them. A per-direction Fight tracks repeated undos by another program
 * and backs off with doubling delays through retries posted on the main queue. Notifications are
 * rate-limited to one per second, a skipped one being held and posted later. Callbacks hold a weak
 * pointer to life_, and a reconnection resets fights and pending writes.
 */
#include "AudioManager.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "DeviceManager.h"
#include "Uuid.h"

namespace {
AudioManager* gShared = nullptr;

// Fallback texts shown when a device's name or manufacturer cannot be read.
constexpr const char* kUnknownDevice = "Unknown Device";
constexpr const char* kUnknownManufacturer = "-";
}  // namespace

// Binds one direction's key, order loader, scope, selector and state so enforce and writeEnded
// serve both directions with one body. fight and writes are references into this manager, so a
// Direction must not outlive it.
struct AudioManager::Direction {
    const std::string& flagKey;
    std::vector<SavedDevice> (DeviceManager::*loadOrder)() const;
    uint32_t scope;
    uint32_t selector;
    const char* word;
    Fight& fight;
    Writes& writes;
    bool input;
};

namespace {
// Negative when to lies before from, which callers use to detect a clock that went back.
double secondsBetween(TimePoint from, TimePoint to) { return std::chrono::duration<double>(to - from).count(); }
}  // namespace

AudioManager::AudioManager(AudioHardware& hardware, MainQueue& mainQueue, Clock& clock, UserDefaults& defaults,
                           Analytics& analytics, NotificationCenter& notifications)
    : hardware_(hardware),
      mainQueue_(mainQueue),
      clock_(clock),
      defaults_(defaults),
      analytics_(analytics),
      notifications_(notifications) {
    // A server that starts anew answers with its own fallback default: that is no other
    // program undoing our switch, however soon restarts follow each other.
    std::weak_ptr<AudioManager*> life = life_;
    // Callbacks capture only this weak pointer and the queue, and do nothing once life_ has
    // expired.
    MainQueue* queue = &mainQueue_;
    connection_ = hardware_.addConnectionListener([life, queue] {
        queue->post([life] {
            if (auto alive = life.lock()) (*alive)->forgetFights();
        });
    });
    // Index 0 listens on the default input, 1 on the default output; each outcome is routed to
    // writeEnded with its direction.
    for (bool input : {true, false})
        writeListeners_[input ? 0 : 1] = hardware_.addWriteListener(
            kAudioObjectSystemObject, {input ? kPropDefaultInput : kPropDefaultOutput, kScopeGlobal, kElementMain},
            [life, input](const WriteOutcome& outcome) {
                if (auto alive = life.lock()) (*alive)->writeEnded(input, outcome);
            });
}

void AudioManager::forgetFights() {
    for (Fight* f : {&inputFight_, &outputFight_}) {
        // The reset Fight gets a generation one past the old one, so a retry posted earlier fails
        // the generation check when it fires.
        const uint64_t generation = f->retryGeneration + 1;  // voids a waiting retry
        *f = Fight{};
        f->retryGeneration = generation;
    }
    // What was on its way ended with the connection before it.
    inputWrites_ = outputWrites_ = Writes{};
}

AudioManager& AudioManager::shared() {
    if (!gShared) {
        std::cerr << "AudioManager::shared() used before the process installed it" << std::endl;
        std::abort();
    }
    return *gShared;
}
void AudioManager::setShared(AudioManager* manager) { gShared = manager; }
bool AudioManager::hasShared() { return gShared != nullptr; }

std::string AudioManager::aggregateUID(const AggregateDeviceConfig& config) {
    return std::string(aggregateUIDPrefix) + config.id.toString();
}

// ---- Enumeration

std::vector<AudioDevice> AudioManager::getDevices(uint32_t scope) {
    // The list property's byte size divided by 4 gives the count of 32-bit object IDs.
    const PropertyAddress listAddress{kPropDevices, scope, kElementMain};
    uint32_t size = 0;
    if (hardware_.getPropertyDataSize(kAudioObjectSystemObject, listAddress, size) != kAudioNoError) return {};
    const size_t count = size / 4;
    if (count == 0) return {};
    PropertyValue ids{AudioObjectIDList(count, 0)};
    // The read's status is not examined: entries it did not fill stay 0 and are handled like any other.
    hardware_.getPropertyData(kAudioObjectSystemObject, listAddress, ids);
    // A result of another type is replaced by zeros, and resize pads a short list, so the loop
    // always sees exactly count entries.
    AudioObjectIDList list = std::holds_alternative<AudioObjectIDList>(ids) ? std::get<AudioObjectIDList>(ids)
                                                                            : AudioObjectIDList(count, 0);
    list.resize(count, 0);

    const std::string word = scope == kScopeInput ? "input" : "output";
    std::vector<AudioDevice> devices;
    for (AudioObjectID id : list) {
        std::string name = kUnknownDevice;
        // The name is read in the input scope for both directions.
        getProperty(hardware_, id, {kPropName, kScopeInput, kElementMain}, name);
        std::string manufacturer = kUnknownManufacturer;
        getProperty(hardware_, id, {kPropManufacturer, kScopeGlobal, kElementMain}, manufacturer);
        // The UID is read before the eligibility check, so devices skipped below still cost these
        // reads.
        std::string uid = getDeviceUID(id);

        uint32_t canBeDefault = 0;
        // Only devices that report they can be the default in this scope are listed; an unreadable
        // flag also skips the device.
        if (getProperty(hardware_, id, {kPropCanBeDefault, scope, kElementMain}, canBeDefault) != kAudioNoError ||
            canBeDefault == 0)
            continue;

        std::optional<uint32_t> transport;
        uint32_t t = 0;
        if (getProperty(hardware_, id, {kPropTransportType, kScopeGlobal, kElementMain}, t) == kAudioNoError)
            transport = t;

        AudioDevice device;
        device.name = std::move(name);
        device.ioType = word;
        device.id = id;
        device.transportType = transport;
        device.manufacturer = std::move(manufacturer);
        device.uid = std::move(uid);
        device.iconURL = getDeviceIconURL(id);
        devices.push_back(std::move(device));
    }
    return devices;
}

std::string AudioManager::getDeviceName(AudioObjectID id) {
    std::string name = kUnknownDevice;
    getProperty(hardware_, id, {kPropName, kScopeInput, kElementMain}, name);
    return name;
}

std::string AudioManager::getDeviceManufacturer(AudioObjectID id) {
    std::string manufacturer = kUnknownManufacturer;
    getProperty(hardware_, id, {kPropManufacturer, kScopeGlobal, kElementMain}, manufacturer);
    return manufacturer;
}

// When the UID cannot be read, a composite stands in: a device 42 with no readable manufacturer or
// transport gives "-:0:42".
std::string AudioManager::getDeviceUID(AudioObjectID id) {
    std::string uid;
    if (getProperty(hardware_, id, {kPropUID, kScopeGlobal, kElementMain}, uid) == kAudioNoError) return uid;
    std::cout << "Failed to get device UID for device ID: " << id << std::endl;
    uint32_t transport = 0;
    if (getProperty(hardware_, id, {kPropTransportType, kScopeGlobal, kElementMain}, transport) != kAudioNoError)
        transport = 0;
    return getDeviceManufacturer(id) + ":" + std::to_string(transport) + ":" + std::to_string(id);
}

std::optional<Url> AudioManager::getDeviceIconURL(AudioObjectID id) {
    Url url;
    if (getProperty(hardware_, id, {kPropIcon, kScopeGlobal, kElementMain}, url) != kAudioNoError) return std::nullopt;
    return url;
}

// The current default's name is read only when none of our writes is pending; with writes on their
// way it would show our own write.
bool AudioManager::setDefaultDevice(AudioObjectID id, uint32_t selector) {
    std::optional<std::string> settledName;
    const Writes& writes = selector == kPropDefaultInput ? inputWrites_ : outputWrites_;
    if (writes.pending.empty())
        if (auto current = getDefaultDevice(selector)) settledName = getDeviceName(*current);
    return writeDefault(id, selector, settledName);
}

// `settledName`: the default the audio system has, when no write of ours is on its way.
bool AudioManager::writeDefault(AudioObjectID id, uint32_t selector, const std::optional<std::string>& settledName) {
    // A write the hardware refuses is not queued, so writeEnded never waits for it.
    if (hardware_.setPropertyData(kAudioObjectSystemObject, {selector, kScopeGlobal, kElementMain},
                                  PropertyValue(uint32_t(id))) != kAudioNoError) {
        std::cout << "Failed to set device with ID: " << id << std::endl;
        return false;
    }
    // Only the two default selectors are tracked, matching the two write listeners registered in
    // the constructor.
    if (selector != kPropDefaultInput && selector != kPropDefaultOutput) return true;
    Writes& writes = selector == kPropDefaultInput ? inputWrites_ : outputWrites_;
    // The name is kept only for the first write of a run, so the previous device stays the one
    // from before all of them.
    if (writes.pending.empty()) writes.settledName = settledName;
    writes.pending.push_back({id, std::nullopt});
    return true;
}

std::optional<AudioObjectID> AudioManager::getDefaultDevice(uint32_t selector) {
    uint32_t id = 0;
    if (getProperty(hardware_, kAudioObjectSystemObject, {selector, kScopeGlobal, kElementMain}, id) != kAudioNoError)
        return std::nullopt;
    return id;
}

// ---- Enforcement

AudioManager::Direction AudioManager::inputDirection() {
    // Field order follows Direction: key, loader, scope, selector, word, fight, writes, input
    // flag.
    return {forceInputKey, &DeviceManager::loadInputOrder, kScopeInput, kPropDefaultInput, "input",
            inputFight_,   inputWrites_,                   true};
}

AudioManager::Direction AudioManager::outputDirection() {
    return {forceOutputKey, &DeviceManager::loadOutputOrder, kScopeOutput, kPropDefaultOutput, "output",
            outputFight_,   outputWrites_,                   false};
}

void AudioManager::enforceInputDevice() { enforce(inputDirection()); }

void AudioManager::enforceOutputDevice() { enforce(outputDirection()); }

void AudioManager::enforce(const Direction& d, bool retry) {
    // Enforcement for a direction is off until its flag in user defaults is set.
    if (!defaults_.boolForKey(d.flagKey)) return;
    DeviceManager store(defaults_);
    const auto order = (store.*d.loadOrder)();
    const auto listed = getDevices(d.scope);

    // Reads show our writes at once; the previous device is the one the system had before
    // them, never one it may not switch to.
    const auto current = getDefaultDevice(d.selector);
    // With writes pending, the remembered settled name is used instead of reading the default
    // again.
    std::optional<std::string> previousName;
    if (!d.writes.pending.empty())
        previousName = d.writes.settledName;
    else if (current)
        previousName = getDeviceName(*current);

    // First listed device per UID, so the walk stays linear in long lists.
    std::unordered_map<std::string_view, const AudioDevice*> byUID;
    // The string_view keys point into listed, which lives until the end of this call.
    byUID.reserve(listed.size());
    // emplace keeps the first device for a repeated UID.
    for (const auto& device : listed) byUID.emplace(device.uid, &device);

    // The first entry of the saved order that is listed wins; later entries are never looked at in
    // this call.
    for (const auto& entry : order) {
        auto match = byUID.find(entry.uid);
        const AudioDevice* found = match == byUID.end() ? nullptr : match->second;
        if (!found) {
            std::cout << "Device " << entry.name << " is not available, continue" << std::endl;
            continue;
        }
        std::cout << "Device " << entry.name << " is available" << std::endl;
        // Reaching a listed device that is already the default ends the walk without a write.
        if (current && found->id && *current == *found->id) {
            std::cout << "Device " << entry.name << " is already the current default " << d.word << " device"
                      << std::endl;
            return;
        }
        // A retry skips the fight check, since its delay has already been served.
        if (!retry) {
            const auto delay = fightDelay(d.fight, *found);
            // nullopt means our retry for this same target is still scheduled; 0 means switch now;
            // more than 0 means wait that long.
            if (!delay) return;  // a delayed retry of this very switch is on its way
            if (*delay > 0) {
                backOff(d, *delay);
                return;
            }
        }
        std::cout << "Forcing default " << d.word << " device to: " << found->name << std::endl;
        // A listed device always has an ID here, since getDevices sets it; 0 is only the fallback.
        const AudioObjectID target = found->id.value_or(0);
        const bool set = writeDefault(target, d.selector, previousName);
        // Refused or taken, it was an attempt: one more soon after is a repeat, and waits.
        d.fight.lastSwitch = clock_.now();
        d.fight.target = found->uid;
        d.fight.targetID = target;
        d.fight.undoHeard = false;
        // Told once the system has carried it out, and never if it does not.
        if (set) d.writes.pending.back().report = Report{previousName, found->name, clock_.now()};
        return;
    }
    std::cout << "No devices from the saved order are currently available" << std::endl;
}

// The audio system settled or undid a write of ours: in order, one for each.
void AudioManager::writeEnded(bool input, const WriteOutcome& outcome) {
    // Outcomes arrive in the order of our writes, so the front entry is the one this outcome
    // belongs to.
    const Direction d = input ? inputDirection() : outputDirection();
    if (d.writes.pending.empty()) return;
    const Write write = d.writes.pending.front();
    d.writes.pending.pop_front();
    // A later write of ours took its place: what became of that one is what counts.
    if (!d.writes.pending.empty() || !write.report) return;
    // A settle later than fightQuietSeconds after the switch is not reported.
    if (outcome.settled()) {
        if (secondsBetween(write.report->at, clock_.now()) <= fightQuietSeconds) report(d, *write.report);
        return;
    }
    // Undone. A target that left, or a system that went away, ends the fight instead.
    if (!outcome.value || write.target != d.fight.targetID ||
        !hardware_.hasProperty(write.target, {kPropUID, kScopeGlobal, kElementMain}))
        return;
    // Reached only while the undone write still targets the fight's device and that device still
    // has a UID. The first undo returns 0: instead of a delay, undoHeard lets the next enforce
    // switch back at once.
    const double delay = countUndo(d.fight);
    if (delay > 0)
        backOff(d, delay);
    else
        d.fight.undoHeard = true;
}

void AudioManager::report(const Direction& d, const Report& r) {
    // The name of the actual default wins over the listed name when it can be read.
    std::string newName = r.listedName;
    AudioObjectID now = 0;
    if (auto id = getDefaultDevice(d.selector)) {
        now = *id;
        newName = getDeviceName(*id);
    }
    // At most one notification per fight; a throttled one is held instead of lost. Analytics is
    // logged for every report either way.
    if (!d.fight.notified) {
        if (postDeviceChangeNotification(d.word, r.previousName, newName)) {
            d.fight.notified = true;
            // Remembers the direction and device last notified, which holdNotification and
            // postHeldNotification compare against.
            lastPosted_ = {d.input, now};
            if (held_ && held_->input == d.input) held_.reset();
        } else {
            holdNotification(d.input, r.previousName, newName, now);
        }
    }
    analytics_.logEvent("device_enforced", {{"type", std::string(d.word)},
                                            {"device_name", newName},
                                            {"previous_device", r.previousName.value_or("unknown")}});
}

void AudioManager::holdNotification(bool input, const std::optional<std::string>& previousName,
                                    const std::string& newName, AudioObjectID target) {
    // A skipped notification is held only if the last posted one was for the same direction;
    // otherwise it is dropped.
    if (!lastPosted_ || lastPosted_->first != input || !lastNotificationDate) return;
    // A run of skipped switches is told as one, from the device the last notification named.
    const bool run = held_ && held_->input == input;
    // Successive held switches keep the previous name of the first one, so one message covers the
    // whole run.
    held_ = HeldNotification{input, run ? held_->previousName : previousName, newName, target};
    // Only one timer is pending at a time; a newer held notification simply replaces the content
    // it will post.
    if (heldTimerPending_) return;
    heldTimerPending_ = true;
    // Waits out the rest of the one-second window: last posted 0.3 s ago gives 0.7 s.
    const double wait = std::max(0.0, 1.0 - secondsBetween(*lastNotificationDate, clock_.now()));
    std::weak_ptr<AudioManager*> life = life_;
    mainQueue_.postAfter(wait, [life] {
        if (auto alive = life.lock()) (*alive)->postHeldNotification();
    });
}

void AudioManager::postHeldNotification() {
    heldTimerPending_ = false;
    if (!held_) return;
    // Without any earlier notification the window counts as already over.
    const double since = lastNotificationDate ? secondsBetween(*lastNotificationDate, clock_.now()) : 1.0;
    if (since < 1.0) {
        heldTimerPending_ = true;
        std::weak_ptr<AudioManager*> life = life_;
        // A clock that went back gives a negative gap; then a full second is waited.
        mainQueue_.postAfter(since < 0 ? 1.0 : 1.0 - since, [life] {
            if (auto alive = life.lock()) (*alive)->postHeldNotification();
        });
        return;
    }
    const HeldNotification held = *held_;
    held_.reset();
    const Direction d = held.input ? inputDirection() : outputDirection();
    // It no longer names the default, or the last notification does again.
    if (getDefaultDevice(d.selector) != held.target || lastPosted_ == std::pair{held.input, held.target}) return;
    if (postDeviceChangeNotification(d.word, held.previousName, held.newName)) {
        d.fight.notified = true;
        lastPosted_ = {held.input, held.target};
    }
}

std::optional<double> AudioManager::fightDelay(Fight& f, const AudioDevice& target) {
    // The same device, never gone in between: one that left and came back is a new object.
    const bool sameSwitch = f.lastSwitch && f.target == target.uid && f.targetID == target.id.value_or(0);
    if (f.retryPending) {
        // A switch to a different target voids the waiting retry by bumping the generation it will
        // compare.
        if (sameSwitch) return std::nullopt;
        // Something else changed meanwhile: that is answered now, and the waiting retry is void.
        f.retryPending = false;
        ++f.retryGeneration;
    }
    // undoHeard is cleared in any case; set by writeEnded, it lets the next enforce of the same
    // switch go at once.
    if (std::exchange(f.undoHeard, false) && sameSwitch) return 0.0;
    const TimePoint now = clock_.now();
    // A clock earlier than the last switch does not count as soon, so the fight is reset.
    const bool undoneSoon =
        sameSwitch && now >= *f.lastSwitch && secondsBetween(*f.lastSwitch, now) < fightQuietSeconds;
    // A new target or a quiet period starts the fight over: counters, the back-off message and the
    // notification all reset.
    if (!undoneSoon) {
        f.undone = 0;
        f.announced = false;
        f.notified = false;
        return 0.0;
    }
    return countUndo(f);
}

// One more undo of our last switch: how long to wait before switching back.
double AudioManager::countUndo(Fight& f) {
    // First undo: 0; second: fightFirstDelay; third: twice that; fourth: four times; never more
    // than fightMaxDelay.
    ++f.undone;
    if (f.undone < 2) return 0.0;
    return std::min(fightFirstDelay * std::pow(2.0, f.undone - 2), fightMaxDelay);
}

void AudioManager::backOff(const Direction& d, double delay) {
    // The message is printed once per fight; announced resets when fightDelay starts a new one.
    if (!d.fight.announced)
        std::cout << "Another program keeps changing the default " << d.word
                  << " device; switching it back less often" << std::endl;
    d.fight.announced = true;
    scheduleRetry(d.input, d.fight, delay);
}

void AudioManager::scheduleRetry(bool input, Fight& f, double delay) {
    // Each schedule gets a new generation, so only the most recent retry can act.
    f.retryPending = true;
    const uint64_t generation = ++f.retryGeneration;
    std::weak_ptr<AudioManager*> life = life_;
    mainQueue_.postAfter(delay, [life, input, generation] {
        auto alive = life.lock();
        if (!alive) return;
        AudioManager& self = **alive;
        Fight& fight = input ? self.inputFight_ : self.outputFight_;
        // A retry voided by a new switch, a later schedule or forgetFights does nothing.
        if (!fight.retryPending || fight.retryGeneration != generation) return;
        fight.retryPending = false;
        // Passes retry as true so enforce does not count the retry as another undo.
        self.enforce(input ? self.inputDirection() : self.outputDirection(), true);
    });
}

bool AudioManager::postDeviceChangeNotification(const std::string& direction,
                                                const std::optional<std::string>& previousName,
                                                const std::string& newName) {
    // One notification per second across both directions; a skipped one returns false so callers
    // can hold it.
    const TimePoint now = clock_.now();
    if (lastNotificationDate && std::chrono::duration<double>(now - *lastNotificationDate).count() < 1.0) {
        std::cout << "Skipping notification to avoid spamming" << std::endl;
        return false;
    }
    lastNotificationDate = now;
    const std::string title = newName + " is active";
    const std::string body =
        previousName ? "The default " + direction + " device has been changed from " + *previousName + " to " +
                           newName + "."
                     : "The default " + direction + " device has been changed to " + newName + ".";
    // A fresh identifier each time, so notifications never replace one another.
    notifications_.post(Uuid::generate().toString(), title, body);
    return true;
}

void AudioManager::handleDevicesChanged() {
    // The counts include only devices that can be the default in each scope, since getDevices
    // filters the rest out.
    const auto inputs = getDevices(kScopeInput).size();
    const auto outputs = getDevices(kScopeOutput).size();
    analytics_.logEvent("devices_changed", {{"input_count", int64_t(inputs)}, {"output_count", int64_t(outputs)}});
    enforceInputDevice();
    enforceOutputDevice();
}

// ---- Listeners

Registration AudioManager::listen(AudioObjectID object, const PropertyAddress& address,
                                  std::function<void()> callback, OSStatus& status) {
    // The hardware layer fills registration and status; a failed registration still returns
    // whatever it left in the handle.
    Registration registration;
    MainQueue* queue = &mainQueue_;
    // The layer calls the block on the main queue; the callback runs one turn later still,
    // so it never runs inside whatever caused the change.
    status = hardware_.addPropertyListener(
        object, address, [queue, callback = std::move(callback)] { queue->post(callback); }, registration);
    return registration;
}

Registration AudioManager::addDevicesListener(std::function<void()> callback) {
    // On failure the returned registration is still handed back; the failure is only printed.
    OSStatus status = 0;
    auto r = listen(kAudioObjectSystemObject, {kPropDevices, kScopeGlobal, kElementMain}, std::move(callback), status);
    if (status != kAudioNoError)
        std::cout << "Failed to register listener for device list changes: OSStatus " << status << std::endl;
    return r;
}

Registration AudioManager::addDefaultDeviceListener(uint32_t selector, std::function<void()> callback) {
    OSStatus status = 0;
    auto r = listen(kAudioObjectSystemObject, {selector, kScopeGlobal, kElementMain}, std::move(callback), status);
    if (status != kAudioNoError) std::cout << "Failed to register listener for default device changes" << std::endl;
    return r;
}

Registration AudioManager::addVolumeListener(AudioObjectID id, uint32_t scope, std::function<void()> callback) {
    // Three registrations under one handle: main volume, first channel's volume, main mute.
    OSStatus ignored = 0;
    // Failures of the three registrations are not reported; the callback is copied into each of
    // them.
    auto a = std::make_shared<Registration>(listen(id, {kPropVolume, scope, 0}, callback, ignored));
    auto b = std::make_shared<Registration>(listen(id, {kPropVolume, scope, 1}, callback, ignored));
    auto c = std::make_shared<Registration>(listen(id, {kPropMute, scope, 0}, callback, ignored));
    // Shared pointers let the release function, which must be copyable, reset all three when the
    // handle is dropped.
    return Registration([a, b, c] {
        a->reset();
        b->reset();
        c->reset();
    });
}

Registration AudioManager::addConnectionListener(std::function<void()> callback) {
    MainQueue* queue = &mainQueue_;
    // Callbacks are posted one queue turn later, like the property listeners.
    return hardware_.addConnectionListener([queue, callback = std::move(callback)] { queue->post(callback); });
}

// ---- Volume and mute

std::optional<float> AudioManager::getDeviceVolume(AudioObjectID id, uint32_t scope) {
    // The main element is tried first, then channel 1; neither readable gives nullopt.
    float v = 0;
    if (getProperty(hardware_, id, {kPropVolume, scope, 0}, v) == kAudioNoError) return v;
    if (getProperty(hardware_, id, {kPropVolume, scope, 1}, v) == kAudioNoError) return v;
    return std::nullopt;
}

bool AudioManager::setDeviceVolume(AudioObjectID id, uint32_t scope, float value) {
    // Clamped into 0 to 1: 1.7 becomes 1, -0.2 becomes 0.
    float clamped = value < 1.0f ? value : 1.0f;  // NaN compares false: 1.0
    if (clamped < 0.0f) clamped = 0.0f;
    if (hardware_.setPropertyData(id, {kPropVolume, scope, 0}, PropertyValue(clamped)) == kAudioNoError) return true;
    // When the main element refuses, channels 1 and 2 are tried; the result is true if either
    // write succeeded.
    bool result = false;
    if (hardware_.hasProperty(id, {kPropVolume, scope, 1}))
        result = hardware_.setPropertyData(id, {kPropVolume, scope, 1}, PropertyValue(clamped)) == kAudioNoError;
    if (hardware_.hasProperty(id, {kPropVolume, scope, 2}) &&
        hardware_.setPropertyData(id, {kPropVolume, scope, 2}, PropertyValue(clamped)) == kAudioNoError)
        result = true;
    return result;
}

// Falls back to channel 1; unreadable on both counts as not muted.
bool AudioManager::isDeviceMuted(AudioObjectID id, uint32_t scope) {
    uint32_t muted = 0;
    if (getProperty(hardware_, id, {kPropMute, scope, 0}, muted) == kAudioNoError) return muted != 0;
    if (getProperty(hardware_, id, {kPropMute, scope, 1}, muted) == kAudioNoError) return muted != 0;
    return false;
}

// ---- Aggregate devices

AggregateDescription AudioManager::aggregateDescription(const AggregateDeviceConfig& config) {
    // The UID comes from the configuration's id, which is how restore and destroy find the device
    // later.
    AggregateDescription d;
    d.name = config.name;
    d.uid = aggregateUID(config);
    d.subdevices = config.subDeviceUIDs;
    d.isPrivate = false;
    // Output aggregates are stacked; input ones leave the field at its default.
    if (config.ioType == "output") d.stacked = 1;
    // The master is the chosen main member, else the first member, else an empty string.
    d.master = config.mainSubDeviceUID ? *config.mainSubDeviceUID
                                       : (config.subDeviceUIDs.empty() ? std::string() : config.subDeviceUIDs.front());
    d.input = config.ioType == "input";
    return d;
}

std::optional<AudioObjectID> AudioManager::createAggregateDevice(const AggregateDeviceConfig& config) {
    // An empty member list is refused before the hardware is asked.
    if (config.subDeviceUIDs.empty()) {
        std::cout << "Cannot create aggregate device with no sub-devices" << std::endl;
        return std::nullopt;
    }
    AudioObjectID id = 0;
    OSStatus status = hardware_.createAggregateDevice(aggregateDescription(config), id);
    if (status == kAudioNoError) {
        std::cout << "Created aggregate device '" << config.name << "' with ID: " << id << std::endl;
        return id;
    }
    std::cout << "Failed to create aggregate device '" << config.name << "': OSStatus " << status << std::endl;
    return std::nullopt;
}

bool AudioManager::destroyAggregateDevice(const std::string& uid) {
    // Searches output devices first, then input; only devices that can be default in a scope are
    // listed there.
    auto devices = getDevices(kScopeOutput);
    auto inputs = getDevices(kScopeInput);
    devices.insert(devices.end(), inputs.begin(), inputs.end());
    for (const auto& device : devices) {
        if (device.uid != uid) continue;
        if (device.id) return destroyAggregateDeviceByID(*device.id);
        // A matching entry without an ID stops the search and falls through to the not-found path.
        break;
    }
    std::cout << "Aggregate device with UID '" << uid << "' not found" << std::endl;
    // A crash or another program can take the device and leave parts of it behind.
    if (uid.starts_with(aggregateUIDPrefix)) {
        // Leftovers are cleaned up only for UIDs with our aggregate prefix.
        uint32_t removed = 0;
        if (hardware_.destroyAggregateRemains(uid, removed) == kAudioNoError && removed > 0)
            std::cout << "Removed what was left of aggregate device with UID '" << uid << "' (" << removed
                      << " parts)" << std::endl;
    }
    return false;
}

void AudioManager::repairAggregateDevice(AudioObjectID id, const AggregateDeviceConfig& config) {
    // The outcome comes back through the callback, so success and the count of members taken back
    // are printed later, not returned.
    hardware_.repairAggregateDevice(id, aggregateDescription(config), [name = config.name](OSStatus status,
                                                                                           uint32_t repaired) {
        if (repaired > 0)
            std::cout << "Aggregate device '" << name << "' took back " << repaired << " of its members" << std::endl;
        if (status != kAudioNoError)
            std::cout << "Failed to repair aggregate device '" << name << "': OSStatus " << status << std::endl;
    });
}

bool AudioManager::destroyAggregateDeviceByID(AudioObjectID id) {
    // Destroys by object ID alone; no check is made here that the device is an aggregate.
    OSStatus status = hardware_.destroyAggregateDevice(id);
    if (status == kAudioNoError) {
        std::cout << "Destroyed aggregate device with ID: " << id << std::endl;
        return true;
    }
    std::cout << "Failed to destroy aggregate device with ID " << id << ": OSStatus " << status << std::endl;
    return false;
}
