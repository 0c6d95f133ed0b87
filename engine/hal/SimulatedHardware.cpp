/*
 * Implements AudioHardware in memory: devices_ holds the devices by ID, and order_ gives the order
 * of the device list; methods such as addDevice, removeDevice, stopServer, startServer and the
 * refuse* setters let the caller change that world and inject failures. Each notification
 * (property change, write outcome, connection, repair result, lost capture) is posted to the main
 * queue rather than called in place, and every posted closure holds only a weak pointer, so one
 * whose registration or stream is dropped before the queue runs does nothing. Writes of the
 * default devices wait in heldDefaults_ until settleHeld carries them out or undoes them.
 */
#include "SimulatedHardware.h"

#include <algorithm>

// Matched in fire against the changed property: object, selector and element must be equal, and
// the scope is compared through scopeMatches.
struct SimulatedHardware::Listener {
    AudioObjectID object;
    PropertyAddress address;
    std::function<void()> block;
};

// Matched in ended the same way as Listener is matched in fire.
struct SimulatedHardware::WriteListener {
    AudioObjectID object;
    PropertyAddress address;
    std::function<void(const WriteOutcome&)> block;
};

// Shared by capture_ and the stream handed out: stop() and loseCapture both clear running, but
// only stop() sets stoppedByOwner, which keeps a pending lost notification from running.
struct SimulatedHardware::Capture {
    CaptureCallback callback;
    CaptureLostCallback onLost;
    bool running = true;
    bool stoppedByOwner = false;
};

namespace {

template <class CaptureT>
class SimulatedCaptureStream : public CaptureStream {
public:
    explicit SimulatedCaptureStream(std::shared_ptr<CaptureT> capture) : capture_(std::move(capture)) {}
    // Dropping the stream stops it, and that marks it as stopped by its owner, so onLost is not
    // called after the drop.
    ~SimulatedCaptureStream() override { stop(); }
    bool isRunning() const override { return capture_->running; }
    void stop() override {
        capture_->running = false;
        capture_->stoppedByOwner = true;
    }

private:
    std::shared_ptr<CaptureT> capture_;
};

// A global scope on either side matches any scope: a listener at global hears an output volume
// change, and an input listener hears a change at global, but input and output never match each
// other.
bool scopeMatches(uint32_t a, uint32_t b) { return a == b || a == kScopeGlobal || b == kScopeGlobal; }

}  // namespace

// Each direction the device has starts at volume 0.5 and unmuted on element 0; a device with
// neither direction has no volume or mute entries, so those reads answer unknown property.
SimulatedDevice SimulatedDevice::make(std::string name, std::string uid, bool input, bool output, uint32_t transport,
                                      std::string manufacturer) {
    SimulatedDevice d;
    d.name = std::move(name);
    d.uid = std::move(uid);
    d.manufacturer = std::move(manufacturer);
    d.hasInput = input;
    d.hasOutput = output;
    d.transportType = transport;
    if (input) {
        d.volume[{kScopeInput, 0}] = 0.5f;
        d.mute[{kScopeInput, 0}] = 0;
    }
    if (output) {
        d.volume[{kScopeOutput, 0}] = 0.5f;
        d.mute[{kScopeOutput, 0}] = 0;
    }
    return d;
}

// Listener lists are shared pointers so the weak pointers held by each Registration can tell when
// the hardware is gone; erasing then does nothing.
SimulatedHardware::SimulatedHardware(MainQueue& mainQueue)
    : mainQueue_(mainQueue),
      listeners_(std::make_shared<std::vector<std::shared_ptr<Listener>>>()),
      writeListeners_(std::make_shared<std::vector<std::shared_ptr<WriteListener>>>()),
      connectionListeners_(std::make_shared<std::vector<std::shared_ptr<std::function<void()>>>>()) {}

SimulatedHardware::~SimulatedHardware() = default;

// Returns the first matching entry, so an earlier refusal wins over a later one for the same
// address. kAudioObjectUnknown as the object matches every object, but the address, scope
// included, must be equal.
std::optional<OSStatus> SimulatedHardware::refusal(
    const std::vector<std::pair<std::pair<AudioObjectID, PropertyAddress>, OSStatus>>& list, AudioObjectID object,
    const PropertyAddress& address) const {
    for (const auto& [key, status] : list)
        if ((key.first == object || key.first == kAudioObjectUnknown) && key.second == address) return status;
    return std::nullopt;
}

// Refusals come before the device-list shortcut, so a refused read of the list also refuses its
// size. The list's size is 4 bytes per device: 3 devices give 12.
OSStatus SimulatedHardware::getPropertyDataSize(AudioObjectID object, const PropertyAddress& address, uint32_t& size) {
    if (auto r = refusal(readRefusals_, object, address)) return *r;
    PropertyValue v = address.selector == kPropDevices ? PropertyValue(AudioObjectIDList{}) : PropertyValue(uint32_t(0));
    if (address.selector == kPropDevices && object == kAudioObjectSystemObject) {
        size = uint32_t(order_.size() * 4);
        return kAudioNoError;
    }
    if (address.selector == kPropName || address.selector == kPropManufacturer || address.selector == kPropUID)
        v = std::string();
    if (address.selector == kPropIcon) v = Url{};
    if (address.selector == kPropVolume) v = 0.0f;
    // The value is read in the type its selector yields; strings and URLs measure their bytes, and
    // every other value, mute and transport included, counts as 4.
    OSStatus s = getPropertyData(object, address, v);
    if (s != kAudioNoError) return s;
    if (auto* str = std::get_if<std::string>(&v))
        size = uint32_t(str->size());
    else if (auto* url = std::get_if<Url>(&v))
        size = uint32_t(url->value.size());
    else
        size = 4;
    return kAudioNoError;
}

OSStatus SimulatedHardware::getPropertyData(AudioObjectID object, const PropertyAddress& address,
                                            PropertyValue& value) {
    if (auto r = refusal(readRefusals_, object, address)) return *r;
    if (object == kAudioObjectSystemObject) {
        switch (address.selector) {
            case kPropDevices: {
                // The caller picks the count by the list's length: asking 5 with 3 devices gives
                // the 3 IDs and shrinks the list to 3, and asking 2 gives only the first 2 in
                // order_.
                auto* list = std::get_if<AudioObjectIDList>(&value);
                if (!list) return kAudioBadPropertySizeError;
                if (failListFill_) return kAudioUnspecifiedError;
                for (size_t i = 0; i < list->size() && i < order_.size(); ++i) (*list)[i] = order_[i];
                if (list->size() > order_.size()) list->resize(order_.size());
                return kAudioNoError;
            }
            case kPropDefaultInput:
            case kPropDefaultOutput: {
                AudioObjectID id = address.selector == kPropDefaultInput ? defaultInput_ : defaultOutput_;
                // A held write shows through: reads answer the last ID written, not the current
                // default, until settleHeld ends it.
                if (auto held = heldDefaults_.find(address.selector); held != heldDefaults_.end())
                    id = held->second.back();
                // An ID of 0 means there is no default device, for example while the server is
                // stopped, and it reads as unknown property, not as 0.
                if (id == 0) return kAudioUnknownPropertyError;
                value = uint32_t(id);
                return kAudioNoError;
            }
            default:
                return kAudioUnknownPropertyError;
        }
    }
    auto it = devices_.find(object);
    if (it == devices_.end()) return kAudioBadObjectError;
    const SimulatedDevice& d = it->second;
    switch (address.selector) {
        case kPropName:
            if (!d.name) return kAudioUnknownPropertyError;
            value = *d.name;
            return kAudioNoError;
        case kPropManufacturer:
            if (!d.manufacturer) return kAudioUnknownPropertyError;
            value = *d.manufacturer;
            return kAudioNoError;
        case kPropUID:
            if (!d.uid) return kAudioUnknownPropertyError;
            value = *d.uid;
            return kAudioNoError;
        case kPropCanBeDefault:
            // Derived from the directions: global scope is true when the device has either
            // direction.
            value = uint32_t((address.scope == kScopeInput && d.hasInput) ||
                             (address.scope == kScopeOutput && d.hasOutput) ||
                             (address.scope == kScopeGlobal && (d.hasInput || d.hasOutput)));
            return kAudioNoError;
        case kPropTransportType:
            if (!d.transportType) return kAudioUnknownPropertyError;
            value = *d.transportType;
            return kAudioNoError;
        case kPropIcon:
            if (!d.iconURL) return kAudioUnknownPropertyError;
            value = *d.iconURL;
            return kAudioNoError;
        case kPropVolume: {
            // The lookup uses the exact scope and element, with no global wildcard: a device with
            // only output volume answers unknown property for a global volume read.
            auto v = d.volume.find({address.scope, address.element});
            if (v == d.volume.end()) return kAudioUnknownPropertyError;
            value = v->second;
            return kAudioNoError;
        }
        case kPropMute: {
            auto m = d.mute.find({address.scope, address.element});
            if (m == d.mute.end()) return kAudioUnknownPropertyError;
            value = m->second;
            return kAudioNoError;
        }
        default:
            return kAudioUnknownPropertyError;
    }
}

OSStatus SimulatedHardware::setPropertyData(AudioObjectID object, const PropertyAddress& address,
                                            const PropertyValue& value) {
    // Counts every call, including refused and failing ones.
    ++counters_.setProperty;
    if (auto r = refusal(writeRefusals_, object, address)) return *r;
    if (object == kAudioObjectSystemObject &&
        (address.selector == kPropDefaultInput || address.selector == kPropDefaultOutput)) {
        // A write of a default device needs a present device with that direction. The ID is queued
        // in heldDefaults_ and, unless defaults are held, settled at once and quietly: writing the
        // device that is already the default gives a settled outcome but no listener call.
        auto* id = std::get_if<uint32_t>(&value);
        if (!id) return kAudioBadPropertySizeError;
        auto it = devices_.find(*id);
        if (it == devices_.end()) return kAudioBadObjectError;
        bool input = address.selector == kPropDefaultInput;
        if (input ? !it->second.hasInput : !it->second.hasOutput) return kAudioIllegalOperationError;
        heldDefaults_[address.selector].push_back(*id);
        if (!holdDefaults_) settleHeld(address.selector, true, true);
        return kAudioNoError;
    }
    auto it = devices_.find(object);
    if (it == devices_.end()) return kAudioBadObjectError;
    if (address.selector == kPropVolume) {
        auto v = it->second.volume.find({address.scope, address.element});
        auto* f = std::get_if<float>(&value);
        if (v == it->second.volume.end()) return kAudioUnknownPropertyError;
        if (!f) return kAudioBadPropertySizeError;
        // The outcome is posted before setVolume fires, so write listeners run before property
        // listeners, as the interface requires; a volume write always ends Settled.
        ended(object, address, {*f}, *f);
        setVolume(object, address.scope, address.element, *f);
        return kAudioNoError;
    }
    if (address.selector == kPropMute) {
        auto m = it->second.mute.find({address.scope, address.element});
        auto* u = std::get_if<uint32_t>(&value);
        if (m == it->second.mute.end()) return kAudioUnknownPropertyError;
        if (!u) return kAudioBadPropertySizeError;
        // The stored value is normalized to 0 or 1, so a write of 2 ends Undone with value 1 even
        // though the device is then muted.
        ended(object, address, {*u}, uint32_t(*u != 0 ? 1 : 0));
        setMute(object, address.scope, address.element, *u != 0);
        return kAudioNoError;
    }
    // Only volume, mute and the two defaults can be written.
    return kAudioIllegalOperationError;
}

// The selectors are copied first because settleHeld erases its entry from heldDefaults_. Not
// quiet, so listeners hear of it even when the default stays the same.
void SimulatedHardware::settleHeldDefaults(bool carryOut) {
    std::vector<uint32_t> selectors;
    for (const auto& [selector, ids] : heldDefaults_) selectors.push_back(selector);
    for (uint32_t selector : selectors) settleHeld(selector, carryOut, false);
}

// Every queued write of a selector ends together with the last one. The last ID is carried out
// only when carryOut is set and that device still exists; each write is Settled only if it wrote
// the ID the default now reads. Held [3, 5], carried: 3 ends Undone and 5 ends Settled with value
// 5. When not carried, the value is the current default, or absent when that is 0.
void SimulatedHardware::settleHeld(uint32_t selector, bool carryOut, bool quiet) {
    auto held = heldDefaults_.find(selector);
    if (held == heldDefaults_.end()) return;
    const std::vector<PropertyValue> written(held->second.begin(), held->second.end());
    const AudioObjectID id = held->second.back();
    heldDefaults_.erase(held);
    const bool carried = carryOut && devices_.count(id);
    const AudioObjectID now = carried ? id : defaultDevice(selector);
    // Outcomes are posted before setDefaultDevice or fire posts listener calls, keeping write
    // listeners first.
    ended(kAudioObjectSystemObject, {selector, kScopeGlobal, kElementMain}, written,
          now ? std::optional<PropertyValue>(uint32_t(now)) : std::nullopt);
    // When nothing changes, a caller that is not quiet still fires the listener, because reads
    // that showed the held ID now show another one.
    if (carried && defaultDevice(selector) != id)
        setDefaultDevice(selector, id);
    else if (!quiet)
        fire(kAudioObjectSystemObject, {selector, kScopeGlobal, kElementMain});
}

// Removal erases by identity through weak pointers, so dropping the registration twice, or after
// the hardware is gone, does nothing.
Registration SimulatedHardware::addWriteListener(AudioObjectID object, const PropertyAddress& address,
                                                 std::function<void(const WriteOutcome&)> block) {
    auto listener = std::make_shared<WriteListener>(WriteListener{object, address, std::move(block)});
    writeListeners_->push_back(listener);
    std::weak_ptr<std::vector<std::shared_ptr<WriteListener>>> weakList = writeListeners_;
    std::weak_ptr<WriteListener> weakListener = listener;
    return Registration([weakList, weakListener] {
        auto list = weakList.lock();
        auto l = weakListener.lock();
        if (list && l) std::erase(*list, l);
    });
}

// Posts one outcome for each written value to each matching listener; Settled means the value read
// afterwards equals that write as a variant, type included.
void SimulatedHardware::ended(AudioObjectID object, const PropertyAddress& address,
                              const std::vector<PropertyValue>& written, const std::optional<PropertyValue>& value) {
    for (const PropertyValue& w : written) {
        WriteOutcome outcome;
        outcome.result = value && *value == w ? WriteOutcome::Result::Settled : WriteOutcome::Result::Undone;
        outcome.object = object;
        outcome.address = address;
        outcome.written = w;
        outcome.value = value;
        for (const auto& l : *writeListeners_) {
            if (l->object != object || l->address.selector != address.selector ||
                !scopeMatches(l->address.scope, address.scope) || l->address.element != address.element)
                continue;
            std::weak_ptr<WriteListener> weak = l;
            mainQueue_.post([weak, outcome] {
                if (auto live = weak.lock()) live->block(outcome);
            });
        }
    }
}

// Consults no refusals. The system object reports its three properties even when there is no
// default device.
bool SimulatedHardware::hasProperty(AudioObjectID object, const PropertyAddress& address) {
    if (object == kAudioObjectSystemObject)
        return address.selector == kPropDevices || address.selector == kPropDefaultInput ||
               address.selector == kPropDefaultOutput;
    auto it = devices_.find(object);
    if (it == devices_.end()) return false;
    const SimulatedDevice& d = it->second;
    switch (address.selector) {
        case kPropName: return d.name.has_value();
        case kPropManufacturer: return d.manufacturer.has_value();
        case kPropUID: return d.uid.has_value();
        case kPropCanBeDefault: return true;
        case kPropTransportType: return d.transportType.has_value();
        case kPropIcon: return d.iconURL.has_value();
        case kPropVolume: return d.volume.count({address.scope, address.element}) > 0;
        case kPropMute: return d.mute.count({address.scope, address.element}) > 0;
        default: return false;
    }
}

OSStatus SimulatedHardware::addPropertyListener(AudioObjectID object, const PropertyAddress& address,
                                                std::function<void()> block, Registration& registration) {
    // A refused listener leaves `registration` as it was and adds nothing.
    if (auto r = refusal(listenerRefusals_, object, address)) return *r;
    auto listener = std::make_shared<Listener>(Listener{object, address, std::move(block)});
    listeners_->push_back(listener);
    std::weak_ptr<std::vector<std::shared_ptr<Listener>>> weakList = listeners_;
    std::weak_ptr<Listener> weakListener = listener;
    registration = Registration([weakList, weakListener] {
        auto list = weakList.lock();
        auto l = weakListener.lock();
        if (list && l) std::erase(*list, l);
    });
    return kAudioNoError;
}

void SimulatedHardware::fire(AudioObjectID object, const PropertyAddress& address) {
    for (const auto& l : *listeners_) {
        if (l->object != object || l->address.selector != address.selector ||
            !scopeMatches(l->address.scope, address.scope) || l->address.element != address.element)
            continue;
        std::weak_ptr<Listener> weak = l;
        // A listener removed before its turn comes is not called.
        mainQueue_.post([weak] {
            if (auto live = weak.lock()) live->block();
        });
    }
}

// Counts only property listeners, not write or connection listeners.
size_t SimulatedHardware::listenerCount() const { return listeners_->size(); }

Registration SimulatedHardware::addConnectionListener(std::function<void()> block) {
    auto entry = std::make_shared<std::function<void()>>(std::move(block));
    connectionListeners_->push_back(entry);
    std::weak_ptr<std::vector<std::shared_ptr<std::function<void()>>>> weakList = connectionListeners_;
    std::weak_ptr<std::function<void()>> weakEntry = entry;
    return Registration([weakList, weakEntry] {
        auto list = weakList.lock();
        auto e = weakEntry.lock();
        if (list && e) std::erase(*list, e);
    });
}

// Aggregates are not parked and so are gone for good; other devices wait in parked_. Held default
// writes end Undone with no value, the capture is lost, and then listeners hear the device list
// (only if it had devices) and both defaults falling to 0.
void SimulatedHardware::stopServer() {
    if (!serverRunning_) return;
    serverRunning_ = false;
    loseCapture();
    for (AudioObjectID id : order_)
        if (!devices_[id].aggregate) parked_.push_back(devices_[id]);
    const bool hadDevices = !order_.empty();
    for (const auto& [selector, ids] : heldDefaults_)
        ended(kAudioObjectSystemObject, {selector, kScopeGlobal, kElementMain},
              std::vector<PropertyValue>(ids.begin(), ids.end()), std::nullopt);
    heldDefaults_.clear();
    devices_.clear();
    order_.clear();
    remains_.clear();
    if (hadDevices) fire(kAudioObjectSystemObject, {kPropDevices, kScopeGlobal, kElementMain});
    setDefaultDevice(kPropDefaultInput, 0);
    setDefaultDevice(kPropDefaultOutput, 0);
}

// Parked devices come back under fresh IDs, so IDs from before the stop find nothing: with nextID_
// at 7, two parked devices become 7 and 8. Connection listeners are posted before the device-list
// change, so they run first.
void SimulatedHardware::startServer() {
    if (serverRunning_) return;
    serverRunning_ = true;
    for (auto& d : parked_) {
        d.id = nextID_++;
        devices_[d.id] = d;
        order_.push_back(d.id);
    }
    parked_.clear();
    for (const auto& l : *connectionListeners_) {
        std::weak_ptr<std::function<void()>> weak = l;
        mainQueue_.post([weak] {
            if (auto live = weak.lock()) (*live)();
        });
    }
    if (!order_.empty()) fire(kAudioObjectSystemObject, {kPropDevices, kScopeGlobal, kElementMain});
    // Each default becomes the first device in order_ that has that direction.
    for (uint32_t selector : {kPropDefaultInput, kPropDefaultOutput})
        for (AudioObjectID id : order_)
            if (selector == kPropDefaultInput ? devices_[id].hasInput : devices_[id].hasOutput) {
                setDefaultDevice(selector, id);
                break;
            }
}

// The description is recorded even when the call fails. A set refusal wins over a stopped server,
// and every member UID must belong to a present device.
OSStatus SimulatedHardware::createAggregateDevice(const AggregateDescription& description, AudioObjectID& outDevice) {
    ++counters_.createAggregate;
    createdDescriptions_.push_back(description);
    if (createRefusal_ != 0) return createRefusal_;
    if (!serverRunning_) return kAudioBadObjectError;
    for (const auto& member : description.subdevices)
        if (!deviceByUID(member)) return kAudioIllegalOperationError;
    SimulatedDevice d;
    d.name = description.name;
    d.uid = description.uid;
    d.transportType = kTransportVirtual;
    // Only the input flag picks the direction; the new device starts at volume 1.0, unmuted, on
    // that scope alone, and `stacked` and `master` are only stored.
    const bool output = !description.input;
    d.hasOutput = output;
    d.hasInput = !output;
    uint32_t scope = output ? kScopeOutput : kScopeInput;
    d.volume[{scope, 0}] = 1.0f;
    d.mute[{scope, 0}] = 0;
    d.aggregate = description;
    outDevice = addDevice(std::move(d));
    return kAudioNoError;
}

// Only aggregates can be destroyed; removeDevice moves a default that pointed at the device to
// another device.
OSStatus SimulatedHardware::destroyAggregateDevice(AudioObjectID device) {
    ++counters_.destroyAggregate;
    if (destroyRefusal_ != 0) return destroyRefusal_;
    auto it = devices_.find(device);
    if (it == devices_.end()) return kAudioBadObjectError;
    if (!it->second.aggregate) return kAudioIllegalOperationError;
    removeDevice(device);
    return kAudioNoError;
}

// The description is not consulted. Dropped members that are present again are taken out of
// droppedMembers and counted; absent ones stay for a later repair. `done` is posted once on every
// path, failures included.
void SimulatedHardware::repairAggregateDevice(AudioObjectID device, const AggregateDescription&, RepairDone done) {
    ++counters_.repairAggregate;
    uint32_t repaired = 0;
    OSStatus status = repairRefusal_;
    auto it = devices_.find(device);
    if (status != kAudioNoError) {
    } else if (it == devices_.end()) {
        status = kAudioBadObjectError;
    } else if (!it->second.aggregate) {
        status = kAudioIllegalOperationError;
    } else {
        repaired = uint32_t(std::erase_if(it->second.droppedMembers,
                                          [&](const std::string& member) { return deviceByUID(member) != nullptr; }));
    }
    mainQueue_.post([done = std::move(done), status, repaired] { done(status, repaired); });
}

// `removed` is zeroed first, so a failure reports 0. Parts left by leaveAggregateRemains add up
// per UID and are all taken by the first successful call.
OSStatus SimulatedHardware::destroyAggregateRemains(const std::string& uid, uint32_t& removed) {
    ++counters_.destroyRemains;
    removed = 0;
    if (!serverRunning_) return kAudioBadObjectError;
    if (auto it = remains_.find(uid); it != remains_.end()) {
        removed = it->second;
        remains_.erase(it);
    }
    return kAudioNoError;
}

// Keeps the given ID when it is non-zero and unused, otherwise takes nextID_, and keeps nextID_
// above every ID used: with nextID_ at 4, a device given ID 10 keeps it and nextID_ becomes 11, so
// the next one given 0 gets 11.
AudioObjectID SimulatedHardware::addDevice(SimulatedDevice device) {
    if (device.id == 0 || devices_.count(device.id)) device.id = nextID_;
    nextID_ = std::max(nextID_, device.id + 1);
    const AudioObjectID id = device.id;
    devices_[id] = std::move(device);
    order_.push_back(id);
    fire(kAudioObjectSystemObject, {kPropDevices, kScopeGlobal, kElementMain});
    return id;
}

// The device-list change fires first, then each default that pointed at the device falls back to
// the first remaining device of that direction, or 0 when none has it.
bool SimulatedHardware::removeDevice(AudioObjectID id) {
    if (!devices_.erase(id)) return false;
    std::erase(order_, id);
    fire(kAudioObjectSystemObject, {kPropDevices, kScopeGlobal, kElementMain});
    // Like a sound server, fall back to another device of that direction.
    for (uint32_t selector : {kPropDefaultInput, kPropDefaultOutput}) {
        if (defaultDevice(selector) != id) continue;
        AudioObjectID fallback = 0;
        for (AudioObjectID other : order_) {
            const auto& d = devices_[other];
            if (selector == kPropDefaultInput ? d.hasInput : d.hasOutput) {
                fallback = other;
                break;
            }
        }
        setDefaultDevice(selector, fallback);
    }
    for (uint32_t selector : {kPropDefaultInput, kPropDefaultOutput}) {
        auto held = heldDefaults_.find(selector);
        // A held write of the removed device ends quietly, not carried, with the default after the
        // fallback as its value; setDefaultDevice has already told the listeners.
        if (held != heldDefaults_.end() && held->second.back() == id) settleHeld(selector, false, true);
    }
    return true;
}

// The pointer stays valid until that device is erased, since map entries do not move.
SimulatedDevice* SimulatedHardware::device(AudioObjectID id) {
    auto it = devices_.find(id);
    return it == devices_.end() ? nullptr : &it->second;
}

// Scans in ID order, so with two devices sharing a UID the one with the lower ID is found.
const SimulatedDevice* SimulatedHardware::deviceByUID(const std::string& uid) const {
    for (const auto& [id, d] : devices_)
        if (d.uid && *d.uid == uid) return &d;
    return nullptr;
}

std::vector<AudioObjectID> SimulatedHardware::deviceIDs() const { return order_; }

// Fires only on a real change, so setting the current default again calls no listener.
void SimulatedHardware::setDefaultDevice(uint32_t selector, AudioObjectID id) {
    AudioObjectID& slot = selector == kPropDefaultInput ? defaultInput_ : defaultOutput_;
    if (slot == id) return;
    slot = id;
    fire(kAudioObjectSystemObject, {selector, kScopeGlobal, kElementMain});
}

AudioObjectID SimulatedHardware::defaultDevice(uint32_t selector) const {
    return selector == kPropDefaultInput ? defaultInput_ : defaultOutput_;
}

// Does nothing for an unknown device or an equal value; a missing scope and element slot is
// created by the write, adding a volume the device did not have.
void SimulatedHardware::setVolume(AudioObjectID id, uint32_t scope, uint32_t element, float value) {
    auto* d = device(id);
    if (!d) return;
    float& slot = d->volume[{scope, element}];
    if (slot == value) return;
    slot = value;
    fire(id, {kPropVolume, scope, element});
}

// Like setVolume: compares as a Boolean and stores 0 or 1.
void SimulatedHardware::setMute(AudioObjectID id, uint32_t scope, uint32_t element, bool muted) {
    auto* d = device(id);
    if (!d) return;
    uint32_t& slot = d->mute[{scope, element}];
    if ((slot != 0) == muted) return;
    slot = muted ? 1 : 0;
    fire(id, {kPropMute, scope, element});
}

// Refusals are appended, so one added earlier for the same address keeps winning.
void SimulatedHardware::refuseRead(AudioObjectID object, const PropertyAddress& address, OSStatus status) {
    readRefusals_.push_back({{object, address}, status});
}
void SimulatedHardware::refuseWrite(AudioObjectID object, const PropertyAddress& address, OSStatus status) {
    writeRefusals_.push_back({{object, address}, status});
}
void SimulatedHardware::refuseListener(AudioObjectID object, const PropertyAddress& address, OSStatus status) {
    listenerRefusals_.push_back({{object, address}, status});
}
void SimulatedHardware::clearRefusals() {
    readRefusals_.clear();
    writeRefusals_.clear();
    listenerRefusals_.clear();
    failListFill_ = false;
    createRefusal_ = destroyRefusal_ = 0;
}
void SimulatedHardware::failDeviceListFill(bool fail) { failListFill_ = fail; }
void SimulatedHardware::refuseCreateAggregate(OSStatus status) { createRefusal_ = status; }
void SimulatedHardware::refuseDestroyAggregate(OSStatus status) { destroyRefusal_ = status; }
void SimulatedHardware::refuseRepairAggregate(OSStatus status) { repairRefusal_ = status; }
void SimulatedHardware::leaveAggregateRemains(const std::string& uid, uint32_t parts) { remains_[uid] += parts; }

// A stopped server reports a zero format: rate 0 and no channels.
CaptureFormat SimulatedHardware::captureFormat() { return serverRunning_ ? captureFormat_ : CaptureFormat{}; }

// framesPerBuffer is not used. A set start error wins over a stopped server. A new capture
// replaces capture_, so an earlier stream keeps its own running flag but gets no more buffers or
// loss notices.
std::unique_ptr<CaptureStream> SimulatedHardware::startCapture(uint32_t, CaptureCallback onBuffer,
                                                               std::string& error, CaptureLostCallback onLost) {
    ++counters_.capturesStarted;
    if (captureError_) {
        error = *captureError_;
        return nullptr;
    }
    if (!serverRunning_) {
        error = "not connected to the sound server";
        return nullptr;
    }
    capture_ = std::make_shared<Capture>(Capture{std::move(onBuffer), std::move(onLost)});
    return std::make_unique<SimulatedCaptureStream<Capture>>(capture_);
}

// running is cleared at once, so captureRunning is false right away, while onLost waits for the
// queue and is skipped if the owner stopped or dropped the stream meanwhile.
void SimulatedHardware::loseCapture() {
    if (!captureRunning()) return;
    capture_->running = false;
    std::weak_ptr<Capture> weak = capture_;
    mainQueue_.post([weak] {
        auto c = weak.lock();
        if (c && !c->stoppedByOwner && c->onLost) c->onLost();
    });
}

void SimulatedHardware::setCaptureFormat(CaptureFormat format) { captureFormat_ = format; }
void SimulatedHardware::failCaptureStart(std::optional<std::string> error) { captureError_ = std::move(error); }
bool SimulatedHardware::captureRunning() const { return capture_ && capture_->running; }

// Calls the callback right away on the caller's thread, one channel, with frames equal to the
// number of samples.
void SimulatedHardware::playCapture(const std::vector<float>& samples) {
    if (captureRunning()) capture_->callback(samples.data(), uint32_t(samples.size()));
}

// Gives a buffer with no float data: a null channel0 with the frame count.
void SimulatedHardware::playCaptureWithoutData(uint32_t frames) {
    if (captureRunning()) capture_->callback(nullptr, frames);
}
