/*
 * Keeps a copy of the server's sinks, sources and default device names, and turns their changes
 * into listener notifications. sync() fetches the server record and both device lists, and
 * syncStep() counts the three answers down before the mirror is marked connected. After that,
 * onEvent() fetches single records as subscription events arrive. Every record goes through
 * applySink, applySource or applyServer into upsert() or remove() under mutex_. changed() decides
 * what listeners hear, and flush() posts what is due to the main queue only once no weighty event
 * fetch is outstanding and no default-device hold is running.
 */
#include "PulseDeviceMirror.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <tuple>
#include <type_traits>

#include "PulseProperties.h"
#include "PulseRequests.h"

namespace {

// A missing proplist or key gives the empty string, so callers test emptiness instead of null.
std::string propertyOf(const pa_proplist* p, const char* key) {
    const char* v = p ? pa_proplist_gets(p, key) : nullptr;
    return v ? v : "";
}

// Works for pa_sink_info and pa_source_info alike because both share these field names; the if
// constexpr picks the monitor link that only one of them has. The description falls back from the
// proplist's device.description to the info's description and then to the name. For aggregates,
// the name stored under kPropAggregateName replaces the description when it decodes.
template <class Info, class Port>
PulseDevice deviceFrom(const Info* i, bool output, const Port* port) {
    const char* activePort = port ? port->name : nullptr;
    PulseDevice d;
    // Only a port reported as unavailable counts; an unknown availability keeps the device
    // eligible to be present.
    d.portUnavailable = port && port->available == PA_PORT_AVAILABLE_NO;
    d.output = output;
    d.index = i->index;
    d.name = i->name ? i->name : "";
    std::string description = propertyOf(i->proplist, PA_PROP_DEVICE_DESCRIPTION);
    if (description.empty() && i->description) description = i->description;
    d.description = description.empty() ? d.name : description;
    // Unlike the other properties, which become empty strings, the vendor stays nullopt when
    // absent.
    if (const char* vendor = pa_proplist_gets(i->proplist, PA_PROP_DEVICE_VENDOR_NAME)) d.vendor = vendor;
    DeviceTraits traits;
    traits.bus = propertyOf(i->proplist, PA_PROP_DEVICE_BUS);
    traits.api = propertyOf(i->proplist, PA_PROP_DEVICE_API);
    traits.formFactor = propertyOf(i->proplist, PA_PROP_DEVICE_FORM_FACTOR);
    traits.deviceClass = propertyOf(i->proplist, PA_PROP_DEVICE_CLASS);
    traits.factory = propertyOf(i->proplist, "factory.name");
    traits.virtualNode = propertyOf(i->proplist, "node.virtual");
    traits.profile = propertyOf(i->proplist, PA_PROP_DEVICE_PROFILE_NAME);
    traits.activePort = activePort ? activePort : "";
    traits.driver = i->driver ? i->driver : "";
    d.transport = transportFromTraits(traits);
    d.iconName = propertyOf(i->proplist, PA_PROP_DEVICE_ICON_NAME);
    d.volume = i->volume;
    d.mute = i->mute != 0;
    d.ownerModule = i->owner_module;
    d.rate = i->sample_spec.rate;
    if constexpr (std::is_same_v<Info, pa_sink_info>)
        d.monitorSource = i->monitor_source;
    else
        d.monitorOf = i->monitor_of_sink;
    d.aggregateUID = propertyOf(i->proplist, kPropAggregateUID);
    d.role = propertyOf(i->proplist, kPropAggregateRole);
    if (!d.aggregateUID.empty())
        if (const char* typed = pa_proplist_gets(i->proplist, kPropAggregateName))
            if (auto name = pulse_args::decode(typed)) d.description = *name;
    return d;
}

}  // namespace

// ---------------------------------------------------------------- connection

void PulseDeviceMirror::sync(PulseRequests& requests, pa_mainloop_api* api) {
    // syncing_ makes changed() forget listener changes while the first records pour in, so the
    // initial listing is not announced device by device.
    api_ = api;
    requests_ = &requests;
    {
        std::lock_guard lock(mutex_);
        syncing_ = true;
    }
    // Three answers are expected, the server record and the end of each list, and syncStep counts
    // them down.
    syncPending_ = 3;
    requests.serverInfo(&onSyncServer, this);
    requests.sinkList(&onSyncSinks, this);
    requests.sourceList(&onSyncSources, this);
}

// A list callback runs once per device and once more with eol non-zero, at the end or on failure;
// both count, so a failed list still completes the sync.
void PulseDeviceMirror::onSyncSinks(pa_context*, const pa_sink_info* i, int eol, void* userdata) {
    auto* self = static_cast<PulseDeviceMirror*>(userdata);
    if (i) self->applySink(i);
    if (eol != 0) self->syncStep();
}

void PulseDeviceMirror::onSyncSources(pa_context*, const pa_source_info* i, int eol, void* userdata) {
    auto* self = static_cast<PulseDeviceMirror*>(userdata);
    if (i) self->applySource(i);
    if (eol != 0) self->syncStep();
}

// A null record from a failed request still counts as one of the three answers.
void PulseDeviceMirror::onSyncServer(pa_context*, const pa_server_info* i, void* userdata) {
    auto* self = static_cast<PulseDeviceMirror*>(userdata);
    if (i) self->applyServer(i, false);
    self->syncStep();
}

// Only the third answer gets past the decrement. syncing_ is cleared before changed(), so that
// call announces devices and defaults; listeners hear connected() first.
void PulseDeviceMirror::syncStep() {
    if (--syncPending_ > 0) return;
    {
        std::lock_guard lock(mutex_);
        syncing_ = false;
        connected_ = true;
        listeners_->connected();
        changed();
    }
    flush();
}

void PulseDeviceMirror::lost() {
    // Their answers will never come: libpulse cancels what the connection had in flight.
    requests_ = nullptr;
    // All device state is dropped, and the list is marked dirty only if present devices existed.
    // With eventFetches_ now 0, the flush posts the loss at once.
    eventFetches_ = 0;
    deviceFetches_.clear();
    deviceFetchesBySerial_.clear();
    {
        std::lock_guard lock(mutex_);
        writes_.lost();
        bool hadDevices = !presentIDs().empty();
        sinks_.clear();
        sources_.clear();
        ids_.clear();
        defaultSinkName_.clear();
        defaultSourceName_.clear();
        connected_ = false;
        syncing_ = false;
        devicesDirty_ = devicesDirty_ || hadDevices;
        changed();
    }
    flush();
}

void PulseDeviceMirror::iconChanged(const std::string& iconName, const std::optional<Url>& url) {
    // No listener hears of it, as of no other property without one: the next read of the
    // device list has it.
    std::lock_guard lock(mutex_);
    // Both maps are scanned because sinks and sources can share an icon name.
    for (auto* map : {&sinks_, &sources_})
        for (auto& [index, d] : *map)
            if (d.iconName == iconName) d.icon = url;
}

// Frees the icon timer and ends any hold, so no timer of this object outlives the loop; endHold
// expects mutex_, hence the lock.
void PulseDeviceMirror::close() {
    writes_.close();
    if (iconTimer_) api_->time_free(iconTimer_);
    iconTimer_ = nullptr;
    std::lock_guard lock(mutex_);
    endHold();
}

// For each direction, a default naming a device not mirrored yet starts a wait, unless an earlier
// wait for that direction already ran out. Once the default resolves or the connection is down,
// the spent flag resets, so a later unresolved default waits again. One timer covers both
// directions.
void PulseDeviceMirror::holdForDefault() {
    bool wait = false;
    for (bool output : {false, true}) {
        bool unknown = false;
        serverDefault(output, &unknown);
        bool& spent = holdSpent_[output ? 1 : 0];
        if (!unknown || !connected_)
            spent = false;
        else if (!spent)
            wait = true;
    }
    if (!wait) {
        endHold();
        return;
    }
    // holding_ stays false when time_new fails, so listener blocks never wait on a timer that will
    // not fire.
    if (holding_ || !api_) return;
    struct timeval tv;
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, pa_usec_t(kDefaultWaitSeconds * PA_USEC_PER_SEC));
    holdTimer_ = api_->time_new(api_, &tv, &PulseDeviceMirror::onHoldOver, this);
    holding_ = holdTimer_ != nullptr;
}

void PulseDeviceMirror::endHold() {
    if (holdTimer_) api_->time_free(holdTimer_);
    holdTimer_ = nullptr;
    // Waking changed_ lets threads in waitFor recheck now that holding() is false.
    if (holding_) changed_.notify_all();
    holding_ = false;
}

// The wait ran out: each direction still unresolved is marked spent, so changed() stops skipping
// it and announces its default as 0, and flush posts what was held back.
void PulseDeviceMirror::onHoldOver(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* userdata) {
    auto* self = static_cast<PulseDeviceMirror*>(userdata);
    api->time_free(e);
    {
        std::lock_guard lock(self->mutex_);
        self->holdTimer_ = nullptr;
        self->holding_ = false;
        for (bool output : {false, true}) {
            bool unknown = false;
            self->serverDefault(output, &unknown);
            if (unknown) self->holdSpent_[output ? 1 : 0] = true;
        }
        // A default still naming no device it lists is none: pipewire-pulse may say no more
        // after naming "@DEFAULT_SINK@", once the stand-in sink took the last one's place.
        self->changed();
    }
    self->flush();
}

// ---------------------------------------------------------------- events

void PulseDeviceMirror::onEvent(pa_subscription_event_type_t t, uint32_t index) {
    // Events before sync() or after lost() are ignored, as no requests can be sent.
    if (!requests_) return;
    const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A "change" can come before the "new" of the same index: every non-removal fetches,
    // unless a fetch of that device is still unanswered. The server sends its answers and
    // events in order, so that answer comes after this event and shows the change already.
    // Not after a removal, though: it may answer that the device is gone, and PipeWire gives
    // the next device the same index.
    switch (facility) {
    case PA_SUBSCRIPTION_EVENT_SINK:
    case PA_SUBSCRIPTION_EVENT_SOURCE: {
        const bool output = facility == PA_SUBSCRIPTION_EVENT_SINK;
        if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
            // Dropping the pending marker lets a later event at the same index fetch again;
            // deviceFetchDone then tells the older answer apart by its serial.
            deviceFetches_.erase({output, index});
            remove(output, index);
            break;
        }
        if (deviceFetches_.count({output, index})) break;
        // Each fetch lives in deviceFetchesBySerial_, a std::map whose element addresses stay
        // stable, so &fetch can be handed to libpulse as userdata until its answer ends.
        const uint64_t serial = nextFetch_++;
        DeviceFetch& fetch = deviceFetchesBySerial_[serial];
        fetch = DeviceFetch{this, output, index, serial};
        const bool sent = output ? requests_->sink(index, &onEventSink, &fetch)
                                 : requests_->source(index, &onEventSource, &fetch);
        // When the request cannot be sent, the entry is dropped and nothing counts as pending.
        if (!sent) {
            deviceFetchesBySerial_.erase(serial);
            break;
        }
        deviceFetches_[{output, index}] = serial;
        // eventFetches_ counts every outstanding event fetch, whether sink, source or server.
        ++eventFetches_;
        break;
    }
    case PA_SUBSCRIPTION_EVENT_SERVER:
        // Server fetches are counted too, and the pending writes learn under mutex_ that one is in
        // flight.
        if (requests_->serverInfo(&onEventServer, this)) {
            ++eventFetches_;
            std::lock_guard lock(mutex_);
            writes_.serverFetchSent();
        }
        break;
    default:
        break;
    }
}

// A failed fetch only reaches the eol call, which leaves the mirrored device as it was.
void PulseDeviceMirror::onEventSink(pa_context*, const pa_sink_info* i, int eol, void* userdata) {
    auto* fetch = static_cast<DeviceFetch*>(userdata);
    PulseDeviceMirror* self = fetch->mirror;
    if (i) self->applySink(i);
    if (eol != 0) self->deviceFetchDone(*fetch);
}

void PulseDeviceMirror::onEventSource(pa_context*, const pa_source_info* i, int eol, void* userdata) {
    auto* fetch = static_cast<DeviceFetch*>(userdata);
    PulseDeviceMirror* self = fetch->mirror;
    if (i) self->applySource(i);
    if (eol != 0) self->deviceFetchDone(*fetch);
}

// The per-device marker is cleared only while it still names this fetch, since a removal followed
// by a new fetch may have replaced it. The serial entry is erased last because it owns fetch.
void PulseDeviceMirror::deviceFetchDone(const DeviceFetch& fetch) {
    auto latest = deviceFetches_.find({fetch.output, fetch.index});
    if (latest != deviceFetches_.end() && latest->second == fetch.serial) deviceFetches_.erase(latest);
    deviceFetchesBySerial_.erase(fetch.serial);  // `fetch` is gone from here on
    eventFetchDone();
}

// A null record is passed on with fromEvent set, so the pending writes still hear that the fetch
// ended.
void PulseDeviceMirror::onEventServer(pa_context*, const pa_server_info* i, void* userdata) {
    auto* self = static_cast<PulseDeviceMirror*>(userdata);
    self->applyServer(i, true);
    self->eventFetchDone();
}

// ---------------------------------------------------------------- waited fetches

bool PulseDeviceMirror::fetchServer(pa_context* c, PulseWaiter& w) {
    // The waiter carries the mirror pointer because libpulse hands back only w; the result of add
    // decides whether run() waits.
    w.mirror = this;
    return w.add(pa_context_get_server_info(c, &onWaitedServer, &w));
}

void PulseDeviceMirror::onWaitedServer(pa_context*, const pa_server_info* i, void* userdata) {
    auto* w = static_cast<PulseWaiter*>(userdata);
    if (i) w->mirror->applyServer(i, false);
    w->step(i != nullptr);
}

// ---------------------------------------------------------------- changes

void PulseDeviceMirror::applySink(const pa_sink_info* i) {
    PulseDevice d = deviceFrom(i, true, i->active_port);
    // module-always-sink's stand-in exists only while no output does (on PipeWire as its own
    // node, with no owner module): it is nowhere to send sound, not a device to rank or save.
    d.present = d.role != kRoleMixer && d.name != "auto_null" && !d.portUnavailable;
    // The icon URL is looked up at once without I/O, and the name is queued for the delayed
    // iconsSeen_ call.
    if (!d.iconName.empty()) {
        if (iconURL_) d.icon = iconURL_(d.iconName);
        seeIcon(d.iconName);
    }
    {
        std::lock_guard lock(mutex_);
        upsert(std::move(d));
        changed();
    }
    // flush runs after the lock is released because it takes mutex_ itself.
    flush();
}

void PulseDeviceMirror::applySource(const pa_source_info* i) {
    PulseDevice d = deviceFrom(i, false, i->active_port);
    // A source is present only if it monitors no sink: a sink's monitor source has monitor_of_sink
    // set and is left out.
    d.present = i->monitor_of_sink == PA_INVALID_INDEX && !d.portUnavailable;
    if (!d.iconName.empty()) {
        if (iconURL_) d.icon = iconURL_(d.iconName);
        seeIcon(d.iconName);
    }
    {
        std::lock_guard lock(mutex_);
        upsert(std::move(d));
        changed();
    }
    flush();
}

// A new index gets the next id; if nextID_ wraps to 0, it restarts at kFirstDeviceID, keeping ids
// at or above 0x100. For a known index the id is kept, and a presence flip dirties the list.
// volumeChanged is called with the old and new volume, and muteChanged only on a difference. The
// pending writes get the record, or its removal when it just stopped being present.
void PulseDeviceMirror::upsert(PulseDevice d) {
    auto& map = d.output ? sinks_ : sources_;
    auto it = map.find(d.index);
    if (it == map.end()) {
        d.id = nextID_++;
        if (nextID_ < kFirstDeviceID) nextID_ = kFirstDeviceID;
        ids_[d.id] = {d.output, d.index};
        if (d.present) devicesDirty_ = true;
        map.emplace(d.index, std::move(d));
        return;
    }
    PulseDevice& old = it->second;
    d.id = old.id;
    if (old.present != d.present) devicesDirty_ = true;
    listeners_->volumeChanged(d, old.volume, d.volume);
    if (old.mute != d.mute) listeners_->muteChanged(d);
    const bool wasPresent = old.present;
    old = std::move(d);
    if (old.present)
        writes_.deviceRecord(old);
    else if (wasPresent)
        writes_.deviceGone(old);
}

// An unknown index returns before changed(), so nobody is notified and nothing is flushed.
void PulseDeviceMirror::remove(bool output, uint32_t index) {
    {
        std::lock_guard lock(mutex_);
        auto& map = output ? sinks_ : sources_;
        auto it = map.find(index);
        if (it == map.end()) return;
        if (it->second.present) devicesDirty_ = true;
        writes_.deviceGone(it->second);
        ids_.erase(it->second.id);
        map.erase(it);
        changed();
    }
    flush();
}

void PulseDeviceMirror::applyServer(const pa_server_info* i, bool fromEvent) {
    {
        std::lock_guard lock(mutex_);
        // renamed is ordered {input, output}, matching the output ? 1 : 0 indexing used for
        // holdSpent_. With a null record, only the pending writes hear of it.
        std::array<bool, 2> renamed{};
        if (i) {
            // A server_name containing PipeWire switches the module-argument syntax.
            const bool pipewire = i->server_name && std::strstr(i->server_name, "PipeWire");
            syntax_ = pipewire ? pulse_args::Syntax::PipeWire : pulse_args::Syntax::PulseAudio;
            const std::string sink = i->default_sink_name ? i->default_sink_name : "";
            const std::string source = i->default_source_name ? i->default_source_name : "";
            renamed = {source != defaultSourceName_, sink != defaultSinkName_};
            defaultSinkName_ = sink;
            defaultSourceName_ = source;
        }
        writes_.serverRecord(i, fromEvent, renamed);
        changed();
    }
    flush();
}

void PulseDeviceMirror::update(const std::function<void()>& change) {
    {
        std::lock_guard lock(mutex_);
        change();
        changed();
    }
    flush();
}

// An empty name gives 0 with unknown false. A name the mirror lacks sets unknown. A mirrored but
// not-present device, such as auto_null or a monitor, also gives 0.
AudioObjectID PulseDeviceMirror::serverDefault(bool output, bool* unknown) const {
    const std::string& name = output ? defaultSinkName_ : defaultSourceName_;
    *unknown = false;
    if (name.empty()) return 0;
    const PulseDevice* d = findByName(output, name);
    if (!d) {
        // Named before its device reached the mirror: decide when it arrives.
        *unknown = true;
        return 0;
    }
    return d->present ? d->id : 0;
}

// A pending default write wins only while it names a present device; otherwise the server's
// default shows.
AudioObjectID PulseDeviceMirror::shownDefault(bool output) const {
    if (const std::string* pending = writes_.pendingDefault(output)) {
        const PulseDevice* d = findByName(output, *pending);
        if (d && d->present) return d->id;
    }
    bool unknown = false;
    return serverDefault(output, &unknown);
}

// waitFor is woken first. While syncing, changes are forgotten. Otherwise a dirty device list is
// announced once, and each default is announced when it differs from the last one announced. An
// unresolved default is skipped while connected and its wait is not spent, so the interim moment
// is never announced. holdForDefault then starts or ends the wait.
void PulseDeviceMirror::changed() {
    changed_.notify_all();
    if (syncing_) {
        listeners_->forgetChanges();
        return;
    }
    if (devicesDirty_) {
        devicesDirty_ = false;
        listeners_->changed(kAudioObjectSystemObject, kPropDevices);
    }
    for (bool output : {false, true}) {
        bool unknown = false;
        AudioObjectID now = serverDefault(output, &unknown);
        if (unknown && connected_ && !holdSpent_[output ? 1 : 0]) continue;
        AudioObjectID& announced = output ? announcedDefaultOutput_ : announcedDefaultInput_;
        if (now != announced) {
            announced = now;
            listeners_->changed(kAudioObjectSystemObject, output ? kPropDefaultOutput : kPropDefaultInput);
        }
    }
    holdForDefault();
    listeners_->match();
}

// Pending source fetches that are monitors are subtracted. A source already mirrored is judged by
// monitorOf, and an unknown one by whether some sink names it as its monitor. For example, 3
// outstanding fetches, one of them a sink's monitor, give 2. Server fetches are never subtracted.
int PulseDeviceMirror::weightyFetches() const {
    int monitors = 0;
    for (const auto& [serial, fetch] : deviceFetchesBySerial_) {
        if (fetch.output) continue;
        auto source = sources_.find(fetch.index);
        const bool monitor =
            source != sources_.end() ? source->second.monitorOf != PA_INVALID_INDEX
                                     : std::any_of(sinks_.begin(), sinks_.end(), [&](const auto& sink) {
                                           return sink.second.monitorSource == fetch.index;
                                       });
        if (monitor) ++monitors;
    }
    return eventFetches_ - monitors;
}

// The due calls are taken under mutex_ and posted after it is released.
void PulseDeviceMirror::flush() {
    if (eventFetches_ > 0 && weightyFetches() > 0) return;
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(mutex_);
        if (holding_) return;
        due = listeners_->takeDue();
    }
    for (auto& call : due) mainQueue_.post(std::move(call));
}

// Names are deduplicated and batched behind one 0.2 s timer; names seen later join the batch
// without re-arming it.
void PulseDeviceMirror::seeIcon(const std::string& iconName) {
    if (!iconsSeen_ || !api_) return;
    if (std::find(seenIcons_.begin(), seenIcons_.end(), iconName) == seenIcons_.end())
        seenIcons_.push_back(iconName);
    if (iconTimer_) return;
    struct timeval tv;
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, pa_usec_t(kIconCheckDelaySeconds * PA_USEC_PER_SEC));
    iconTimer_ = api_->time_new(api_, &tv, &PulseDeviceMirror::onIconTimer, this);
}

void PulseDeviceMirror::onIconTimer(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* userdata) {
    auto* self = static_cast<PulseDeviceMirror*>(userdata);
    api->time_free(e);
    self->iconTimer_ = nullptr;
    std::vector<std::string> names;
    // The batch is swapped out, leaving seenIcons_ empty for the next one.
    names.swap(self->seenIcons_);
    if (!names.empty()) self->iconsSeen_(std::move(names));
}

// ---------------------------------------------------------------- reads

const PulseDevice* PulseDeviceMirror::device(AudioObjectID id) const {
    // Ids map to (output, index); a missing id or an index no longer in its map gives null.
    auto it = ids_.find(id);
    if (it == ids_.end()) return nullptr;
    const auto& map = it->second.first ? sinks_ : sources_;
    auto d = map.find(it->second.second);
    return d == map.end() ? nullptr : &d->second;
}

// Sinks come first, then sources, each in index order.
std::vector<AudioObjectID> PulseDeviceMirror::presentIDs() const {
    std::vector<AudioObjectID> out;
    for (const auto& [index, d] : sinks_)
        if (d.present) out.push_back(d.id);
    for (const auto& [index, d] : sources_)
        if (d.present) out.push_back(d.id);
    return out;
}

const PulseDevice* PulseDeviceMirror::findByName(bool output, const std::string& name) const {
    // The first match in index order wins.
    for (const auto& [index, d] : output ? sinks_ : sources_)
        if (d.name == name) return &d;
    return nullptr;
}

bool PulseDeviceMirror::isConnected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

bool PulseDeviceMirror::waitFor(const std::function<bool()>& condition, double seconds) {
    std::unique_lock lock(mutex_);
    // The condition is checked under mutex_ and rechecked on each notify from changed() or
    // endHold().
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), condition);
}
