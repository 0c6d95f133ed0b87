#include "PulseDeviceMirror.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <tuple>
#include <type_traits>

#include "PulseProperties.h"

namespace {

std::string propertyOf(const pa_proplist* p, const char* key) {
    const char* v = p ? pa_proplist_gets(p, key) : nullptr;
    return v ? v : "";
}

// The server keeps volumes in its own form: allow for its rounding (of PA_VOLUME_NORM = 65536).
constexpr int64_t kVolumeSlack = 64;

bool near(const pa_cvolume& a, const pa_cvolume& b) {
    if (a.channels != b.channels) return false;
    for (unsigned ch = 0; ch < a.channels; ++ch) {
        const auto diff = int64_t(a.values[ch]) - int64_t(b.values[ch]);
        if (diff < -kVolumeSlack || diff > kVolumeSlack) return false;
    }
    return true;
}

template <class Info, class Port>
PulseDevice deviceFrom(const Info* i, bool output, const Port* port) {
    const char* activePort = port ? port->name : nullptr;
    PulseDevice d;
    d.portUnavailable = port && port->available == PA_PORT_AVAILABLE_NO;
    d.output = output;
    d.index = i->index;
    d.name = i->name ? i->name : "";
    std::string description = propertyOf(i->proplist, PA_PROP_DEVICE_DESCRIPTION);
    if (description.empty() && i->description) description = i->description;
    d.description = description.empty() ? d.name : description;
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

void PulseDeviceMirror::sync(pa_context* c, pa_mainloop_api* api) {
    api_ = api;
    {
        std::lock_guard lock(mutex_);
        syncing_ = true;
    }
    syncPending_ = 3;
    detach(pa_context_get_server_info(c, &onSyncServer, this));
    detach(pa_context_get_sink_info_list(c, &onSyncSinks, this));
    detach(pa_context_get_source_info_list(c, &onSyncSources, this));
}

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

void PulseDeviceMirror::onSyncServer(pa_context*, const pa_server_info* i, void* userdata) {
    auto* self = static_cast<PulseDeviceMirror*>(userdata);
    if (i) self->applyServer(i);
    self->syncStep();
}

void PulseDeviceMirror::syncStep() {
    if (--syncPending_ > 0) return;
    {
        std::lock_guard lock(mutex_);
        syncing_ = false;
        connected_ = true;
        {
            std::lock_guard listenersLock(listenersMutex_);
            for (const Listener& l : listeners_)
                if (l.object == kAudioObjectUnknown) due_.emplace_back(l.block, l.alive);
        }
        changed();
    }
    flush();
}

void PulseDeviceMirror::lost() {
    // Their answers will never come: libpulse cancels what the connection had in flight.
    eventFetches_ = 0;
    serverFetchJudges_.clear();
    deviceFetches_.clear();
    deviceFetchesBySerial_.clear();
    answers_.clear();
    if (pendingTimer_) api_->time_free(pendingTimer_);
    pendingTimer_ = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Writes the server never settled are gone with it; nobody reports them as made.
        for (auto& p : pendingDefault_) p = PendingDefault{};
        contradicted_[0] = contradicted_[1] = false;
        levels_.clear();
        bool hadDevices = !listedIDs().empty();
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
    for (auto* map : {&sinks_, &sources_})
        for (auto& [index, d] : *map)
            if (d.iconName == iconName) d.icon = url;
}

void PulseDeviceMirror::close() {
    if (pendingTimer_) api_->time_free(pendingTimer_);
    pendingTimer_ = nullptr;
    if (iconTimer_) api_->time_free(iconTimer_);
    iconTimer_ = nullptr;
    std::lock_guard lock(mutex_);
    endHold();
}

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
    if (holding_) changed_.notify_all();
    holding_ = false;
}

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

void PulseDeviceMirror::onEvent(pa_context* c, pa_subscription_event_type_t t, uint32_t index) {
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
            deviceFetches_.erase({output, index});
            remove(output, index);
            break;
        }
        if (deviceFetches_.count({output, index})) break;
        const uint64_t serial = nextFetch_++;
        DeviceFetch& fetch = deviceFetchesBySerial_[serial];
        fetch = DeviceFetch{this, output, index, serial};
        const bool sent = detach(output ? pa_context_get_sink_info_by_index(c, index, &onEventSink, &fetch)
                                        : pa_context_get_source_info_by_index(c, index, &onEventSource, &fetch));
        if (!sent) {
            deviceFetchesBySerial_.erase(serial);
            break;
        }
        deviceFetches_[{output, index}] = serial;
        ++eventFetches_;
        break;
    }
    case PA_SUBSCRIPTION_EVENT_SERVER: {
        std::array<uint64_t, 2> judges{};
        {
            std::lock_guard lock(mutex_);
            for (int o : {0, 1})
                if (pendingDefault_[o].active && pendingDefault_[o].answered) judges[o] = pendingDefault_[o].serial;
        }
        if (detach(pa_context_get_server_info(c, &onEventServer, this))) {
            ++eventFetches_;
            serverFetchJudges_.push_back(judges);
        }
        break;
    }
    default:
        break;
    }
}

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

void PulseDeviceMirror::deviceFetchDone(const DeviceFetch& fetch) {
    auto latest = deviceFetches_.find({fetch.output, fetch.index});
    if (latest != deviceFetches_.end() && latest->second == fetch.serial) deviceFetches_.erase(latest);
    deviceFetchesBySerial_.erase(fetch.serial);  // `fetch` is gone from here on
    eventFetchDone();
}

void PulseDeviceMirror::onEventServer(pa_context*, const pa_server_info* i, void* userdata) {
    auto* self = static_cast<PulseDeviceMirror*>(userdata);
    std::array<uint64_t, 2> judges{};
    if (!self->serverFetchJudges_.empty()) {
        judges = self->serverFetchJudges_.front();
        self->serverFetchJudges_.pop_front();
    }
    if (i) self->applyServerRecord(i, &judges);
    self->eventFetchDone();
}

// ---------------------------------------------------------------- waited fetches

bool PulseDeviceMirror::fetchServer(pa_context* c, PulseWaiter& w) {
    w.mirror = this;
    return w.add(pa_context_get_server_info(c, &onWaitedServer, &w));
}

bool PulseDeviceMirror::fetchSinks(pa_context* c, PulseWaiter& w) {
    w.mirror = this;
    return w.add(pa_context_get_sink_info_list(c, &onWaitedSink, &w));
}

bool PulseDeviceMirror::fetchSources(pa_context* c, PulseWaiter& w) {
    w.mirror = this;
    return w.add(pa_context_get_source_info_list(c, &onWaitedSource, &w));
}

bool PulseDeviceMirror::fetchDevice(pa_context* c, bool output, uint32_t index, PulseWaiter& w) {
    w.mirror = this;
    return w.add(output ? pa_context_get_sink_info_by_index(c, index, &onWaitedSink, &w)
                        : pa_context_get_source_info_by_index(c, index, &onWaitedSource, &w));
}

void PulseDeviceMirror::onWaitedSink(pa_context*, const pa_sink_info* i, int eol, void* userdata) {
    auto* w = static_cast<PulseWaiter*>(userdata);
    if (i) w->mirror->applySink(i);
    if (eol != 0) w->step(eol > 0);
}

void PulseDeviceMirror::onWaitedSource(pa_context*, const pa_source_info* i, int eol, void* userdata) {
    auto* w = static_cast<PulseWaiter*>(userdata);
    if (i) w->mirror->applySource(i);
    if (eol != 0) w->step(eol > 0);
}

void PulseDeviceMirror::onWaitedServer(pa_context*, const pa_server_info* i, void* userdata) {
    auto* w = static_cast<PulseWaiter*>(userdata);
    if (i) w->mirror->applyServer(i);
    w->step(i != nullptr);
}

// ---------------------------------------------------------------- changes

void PulseDeviceMirror::applySink(const pa_sink_info* i) {
    PulseDevice d = deviceFrom(i, true, i->active_port);
    // module-always-sink's stand-in exists only while no output does (on PipeWire as its own
    // node, with no owner module): it is nowhere to send sound, not a device to rank or save.
    d.listed = d.role != kRoleMixer && d.name != "auto_null" && !d.portUnavailable;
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

void PulseDeviceMirror::applySource(const pa_source_info* i) {
    PulseDevice d = deviceFrom(i, false, i->active_port);
    d.listed = i->monitor_of_sink == PA_INVALID_INDEX && !d.portUnavailable;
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

void PulseDeviceMirror::upsert(PulseDevice d) {
    auto& map = d.output ? sinks_ : sources_;
    auto it = map.find(d.index);
    if (it == map.end()) {
        d.id = nextID_++;
        if (nextID_ < kFirstDeviceID) nextID_ = kFirstDeviceID;
        ids_[d.id] = {d.output, d.index};
        if (d.listed) devicesDirty_ = true;
        map.emplace(d.index, std::move(d));
        return;
    }
    PulseDevice& old = it->second;
    d.id = old.id;
    if (old.listed != d.listed) devicesDirty_ = true;
    if (d.listed && !syncing_) {
        const uint32_t scope = d.output ? kScopeOutput : kScopeInput;
        if (pa_cvolume_max(&old.volume) != pa_cvolume_max(&d.volume) || old.volume.channels != d.volume.channels)
            fires_.push_back({d.id, kPropVolume, scope, 0});
        for (unsigned ch = 0; ch < std::max(old.volume.channels, d.volume.channels); ++ch) {
            bool differs = ch >= old.volume.channels || ch >= d.volume.channels ||
                           old.volume.values[ch] != d.volume.values[ch];
            if (differs) fires_.push_back({d.id, kPropVolume, scope, ch + 1});
        }
        if (old.mute != d.mute) fires_.push_back({d.id, kPropMute, scope, 0});
    }
    const bool wasListed = old.listed;
    old = std::move(d);
    if (old.listed) {
        judgeLevel(old);
    } else if (wasListed) {
        dropDefaultsOf(old);
        levels_.erase(old.id);
    }
}

void PulseDeviceMirror::remove(bool output, uint32_t index) {
    {
        std::lock_guard lock(mutex_);
        auto& map = output ? sinks_ : sources_;
        auto it = map.find(index);
        if (it == map.end()) return;
        if (it->second.listed) devicesDirty_ = true;
        dropDefaultsOf(it->second);
        levels_.erase(it->second.id);
        ids_.erase(it->second.id);
        map.erase(it);
        changed();
    }
    flush();
}

void PulseDeviceMirror::applyServer(const pa_server_info* i) { applyServerRecord(i, nullptr); }

// `judging`: per input and output, the default write whose answer came before this record
// was asked for by an event; such a record is the server's word on it.
void PulseDeviceMirror::applyServerRecord(const pa_server_info* i, const std::array<uint64_t, 2>* judging) {
    {
        std::lock_guard lock(mutex_);
        const bool pipewire = i->server_name && std::strstr(i->server_name, "PipeWire");
        syntax_ = pipewire ? pulse_args::Syntax::PipeWire : pulse_args::Syntax::PulseAudio;
        const std::string sink = i->default_sink_name ? i->default_sink_name : "";
        const std::string source = i->default_source_name ? i->default_source_name : "";
        const bool changedName[2] = {source != defaultSourceName_, sink != defaultSinkName_};
        defaultSinkName_ = sink;
        defaultSourceName_ = source;
        for (int o : {0, 1}) {
            PendingDefault& p = pendingDefault_[o];
            if (!p.active) continue;
            const std::string& now = o ? sink : source;
            if (now == p.name) {
                p.active = false;  // the server shows it
                continue;
            }
            if (!judging || (*judging)[o] != p.serial) continue;
            // PulseAudio makes the default before it answers; pipewire-pulse leaves it to the
            // session manager, which may make the other direction's first. The old default
            // after such a change is still on its way; anything else after an event says
            // ours was refused or undone.
            if (now == p.before && changedName[1 - o]) continue;
            p.active = false;
            contradicted_[o] = true;
        }
        changed();
    }
    flush();
}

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
    return d->listed ? d->id : 0;
}

AudioObjectID PulseDeviceMirror::shownDefault(bool output) const {
    const PendingDefault& p = pendingDefault_[output ? 1 : 0];
    if (p.active) {
        const PulseDevice* d = findByName(output, p.name);
        if (d && d->listed) return d->id;
    }
    bool unknown = false;
    return serverDefault(output, &unknown);
}

void PulseDeviceMirror::changed() {
    changed_.notify_all();
    if (syncing_) {
        fires_.clear();
        return;
    }
    if (devicesDirty_) {
        devicesDirty_ = false;
        fires_.push_back({kAudioObjectSystemObject, kPropDevices, kScopeGlobal, 0});
    }
    for (bool output : {false, true}) {
        bool unknown = false;
        AudioObjectID now = serverDefault(output, &unknown);
        if (unknown && connected_ && !holdSpent_[output ? 1 : 0]) continue;
        AudioObjectID& announced = output ? announcedDefaultOutput_ : announcedDefaultInput_;
        bool& contradicted = contradicted_[output ? 1 : 0];
        if (now != announced || contradicted) {
            announced = now;
            contradicted = false;
            fires_.push_back({kAudioObjectSystemObject, output ? kPropDefaultOutput : kPropDefaultInput, kScopeGlobal, 0});
        }
    }
    holdForDefault();
    matchListeners();
}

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

void PulseDeviceMirror::flush() {
    if (eventFetches_ > 0 && weightyFetches() > 0) return;
    std::vector<Due> list;
    {
        std::lock_guard lock(mutex_);
        if (holding_) return;
        list.swap(due_);
    }
    for (auto& [block, alive] : list) {
        mainQueue_.post([block, alive] {
            if (alive->load()) (*block)();
        });
    }
}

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
    names.swap(self->seenIcons_);
    if (!names.empty()) self->iconsSeen_(std::move(names));
}

// Matched while the change is made, so a listener added after it never hears of it.
void PulseDeviceMirror::matchListeners() {
    if (fires_.empty()) return;
    // One report per property and change, however many ways it was found; first ones first.
    std::vector<Fire> distinct;
    for (const Fire& f : fires_) {
        auto same = [&](const Fire& x) {
            return std::tie(x.object, x.selector, x.scope, x.element) == std::tie(f.object, f.selector, f.scope, f.element);
        };
        if (std::none_of(distinct.begin(), distinct.end(), same)) distinct.push_back(f);
    }
    fires_.swap(distinct);
    std::lock_guard lock(listenersMutex_);
    for (const Fire& f : fires_) {
        for (const Listener& l : listeners_) {
            if (l.object != f.object || l.address.selector != f.selector) continue;
            if (f.selector == kPropVolume || f.selector == kPropMute) {
                if (l.address.scope != kScopeGlobal && l.address.scope != f.scope) continue;
                if (l.address.element != f.element) continue;
            }
            due_.emplace_back(l.block, l.alive);
        }
    }
    fires_.clear();
}

// ---------------------------------------------------------------- reads

const PulseDevice* PulseDeviceMirror::device(AudioObjectID id) const {
    auto it = ids_.find(id);
    if (it == ids_.end()) return nullptr;
    const auto& map = it->second.first ? sinks_ : sources_;
    auto d = map.find(it->second.second);
    return d == map.end() ? nullptr : &d->second;
}

std::vector<AudioObjectID> PulseDeviceMirror::listedIDs() const {
    std::vector<AudioObjectID> out;
    for (const auto& [index, d] : sinks_)
        if (d.listed) out.push_back(d.id);
    for (const auto& [index, d] : sources_)
        if (d.listed) out.push_back(d.id);
    return out;
}

const PulseDevice* PulseDeviceMirror::findByName(bool output, const std::string& name) const {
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
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), condition);
}

// ---------------------------------------------------------------- listeners

Registration PulseDeviceMirror::addConnectionListener(std::function<void()> block) {
    // Object 0 is no device: no property change ever matches it.
    return addListener(kAudioObjectUnknown, {}, std::move(block));
}

Registration PulseDeviceMirror::addListener(AudioObjectID object, const PropertyAddress& address,
                                            std::function<void()> block) {
    Listener l;
    l.object = object;
    l.address = address;
    l.block = std::make_shared<std::function<void()>>(std::move(block));
    l.alive = std::make_shared<std::atomic<bool>>(true);
    {
        std::lock_guard lock(listenersMutex_);
        l.key = nextListenerKey_++;
        listeners_.push_back(l);
    }
    std::weak_ptr<PulseDeviceMirror> weak = weak_from_this();
    const uint64_t key = l.key;
    auto alive = l.alive;
    return Registration([weak, key, alive] {
        *alive = false;
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->listenersMutex_);
            std::erase_if(self->listeners_, [key](const Listener& x) { return x.key == key; });
        }
    });
}

void PulseDeviceMirror::dropListeners() {
    std::lock_guard lock(listenersMutex_);
    for (auto& l : listeners_) *l.alive = false;
    listeners_.clear();
}

// ---------------------------------------------------------------- our writes

PulseDeviceMirror::WriteAnswer* PulseDeviceMirror::newAnswer(WriteKind kind, AudioObjectID object, uint64_t serial) {
    return &answers_.insert_or_assign(serial, WriteAnswer{this, kind, object, serial}).first->second;
}

OSStatus PulseDeviceMirror::writeDefault(pa_context* c, bool output, AudioObjectID id) {
    std::string name;
    uint64_t serial = 0;
    PendingDefault& p = pendingDefault_[output ? 1 : 0];
    {
        std::lock_guard lock(mutex_);
        const PulseDevice* d = device(id);
        if (!d || !d->listed || d->output != output) return kAudioBadObjectError;
        name = d->name;
        if (!p.active) p.before = defaultName(output);
        serial = nextSerial_++;
        p.serial = serial;
        p.name = name;
        p.answered = false;
        p.active = defaultName(output) != name;
    }
    WriteAnswer* answer = newAnswer(WriteKind::Default, output ? 1 : 0, serial);
    const bool sent = detach(output ? pa_context_set_default_sink(c, name.c_str(), &onWriteAnswered, answer)
                                    : pa_context_set_default_source(c, name.c_str(), &onWriteAnswered, answer));
    if (sent) return kAudioNoError;
    answers_.erase(serial);
    std::lock_guard lock(mutex_);
    if (p.serial == serial) p.active = false;
    return kAudioUnspecifiedError;
}

OSStatus PulseDeviceMirror::writeVolume(pa_context* c, AudioObjectID id, uint32_t element, float value) {
    std::lock_guard lock(mutex_);
    const PulseDevice* d = device(id);
    if (!d || !d->listed) return kAudioBadObjectError;
    if (element > d->volume.channels || d->volume.channels == 0) return kAudioUnknownPropertyError;
    const pa_volume_t v = pa_volume_t(std::lround(std::clamp(value, 0.0f, 1.0f) * float(PA_VOLUME_NORM)));
    pa_cvolume volume = shownVolume(*d);
    if (element > 0)
        volume.values[element - 1] = v;
    else if (pa_cvolume_max(&volume) == PA_VOLUME_MUTED)
        pa_cvolume_set(&volume, volume.channels, v);
    else
        pa_cvolume_scale(&volume, v);
    PendingLevel& level = levels_[id];
    if (!level.volumePending) {
        if (level.volumeInFlight == 0 && near(volume, d->volume)) {
            forgetLevelIfIdle(id);
            return kAudioNoError;  // already the server's
        }
        level.volumeBefore = d->volume;
        level.sent.clear();
    }
    level.volume = volume;
    level.volumePending = true;
    level.volumeAnswered = false;
    if (level.volumeInFlight != 0) {
        level.volumeUnsent = true;  // goes when the one in flight is answered
        return kAudioNoError;
    }
    if (sendVolume(c, id, *d, level)) return kAudioNoError;
    level.volumePending = false;
    forgetLevelIfIdle(id);
    return kAudioUnspecifiedError;
}

bool PulseDeviceMirror::sendVolume(pa_context* c, AudioObjectID id, const PulseDevice& d, PendingLevel& level) {
    const uint64_t serial = nextSerial_++;
    WriteAnswer* answer = newAnswer(WriteKind::Volume, id, serial);
    const bool sent =
        detach(d.output ? pa_context_set_sink_volume_by_index(c, d.index, &level.volume, &onWriteAnswered, answer)
                        : pa_context_set_source_volume_by_index(c, d.index, &level.volume, &onWriteAnswered, answer));
    if (!sent) {
        answers_.erase(serial);
        return false;
    }
    level.volumeInFlight = serial;
    level.volumeUnsent = false;
    level.volumeAnswered = false;
    constexpr size_t kSentKept = 64;
    if (level.sent.size() >= kSentKept) level.sent.erase(level.sent.begin());
    level.sent.push_back(level.volume);
    return true;
}

OSStatus PulseDeviceMirror::writeMute(pa_context* c, AudioObjectID id, bool mute) {
    std::lock_guard lock(mutex_);
    const PulseDevice* d = device(id);
    if (!d || !d->listed) return kAudioBadObjectError;
    PendingLevel& level = levels_[id];
    if (!level.mutePending && level.muteInFlight == 0 && d->mute == mute) {
        forgetLevelIfIdle(id);
        return kAudioNoError;  // already the server's
    }
    level.mute = mute;
    level.mutePending = true;
    level.muteAnswered = false;
    if (level.muteInFlight != 0) {
        level.muteUnsent = true;  // goes when the one in flight is answered
        return kAudioNoError;
    }
    if (sendMute(c, id, *d, level)) return kAudioNoError;
    level.mutePending = false;
    forgetLevelIfIdle(id);
    return kAudioUnspecifiedError;
}

bool PulseDeviceMirror::sendMute(pa_context* c, AudioObjectID id, const PulseDevice& d, PendingLevel& level) {
    const uint64_t serial = nextSerial_++;
    WriteAnswer* answer = newAnswer(WriteKind::Mute, id, serial);
    const bool sent =
        detach(d.output ? pa_context_set_sink_mute_by_index(c, d.index, level.mute, &onWriteAnswered, answer)
                        : pa_context_set_source_mute_by_index(c, d.index, level.mute, &onWriteAnswered, answer));
    if (!sent) {
        answers_.erase(serial);
        return false;
    }
    level.muteInFlight = serial;
    level.muteSent = level.mute;
    level.muteUnsent = false;
    level.muteAnswered = false;
    return true;
}

void PulseDeviceMirror::onWriteAnswered(pa_context* c, int success, void* userdata) {
    const WriteAnswer answer = *static_cast<WriteAnswer*>(userdata);
    PulseDeviceMirror* self = answer.mirror;
    self->answers_.erase(answer.serial);
    // A request the server never answered ends in libpulse's own timeout.
    const bool timedOut = !success && pa_context_errno(c) == PA_ERR_TIMEOUT;
    {
        std::lock_guard lock(self->mutex_);
        self->answered(c, answer.kind, answer.object, answer.serial, success != 0, timedOut);
        self->changed();
    }
    self->flush();
}

void PulseDeviceMirror::answered(pa_context* c, WriteKind kind, AudioObjectID object, uint64_t serial, bool ok,
                                 bool timedOut) {
    const auto deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                              std::chrono::duration<double>(kPendingSeconds));
    if (kind == WriteKind::Default) {
        PendingDefault& p = pendingDefault_[object];
        if (!p.active || p.serial != serial) return;
        if (ok) {
            p.answered = true;
            p.deadline = deadline;
            armPendingTimer();
        } else {
            // Refused: the listeners hear that the default is not ours. A timeout is an answer
            // too, and a final one: nothing to hear.
            p.active = false;
            contradicted_[object] = !timedOut;
        }
        return;
    }
    auto it = levels_.find(object);
    if (it == levels_.end()) return;
    PendingLevel& level = it->second;
    const PulseDevice* d = device(object);
    if (kind == WriteKind::Volume) {
        if (level.volumeInFlight == serial) level.volumeInFlight = 0;
        if (d && level.volumePending) {
            if (!ok) {
                dropVolume(*d, level);
            } else if (level.volumeUnsent) {
                if (!sendVolume(c, object, *d, level)) dropVolume(*d, level);
            } else {
                level.volumeAnswered = true;
                level.volumeDeadline = deadline;
                armPendingTimer();
                judgeLevel(*d);
            }
        }
    } else if (level.muteInFlight == serial) {
        level.muteInFlight = 0;
        if (d && level.mutePending) {
            if (!ok) {
                dropMute(*d, level);
            } else if (level.muteUnsent && level.mute != level.muteSent) {
                if (!sendMute(c, object, *d, level)) dropMute(*d, level);
            } else {
                level.muteUnsent = false;
                level.muteAnswered = true;
                level.muteDeadline = deadline;
                armPendingTimer();
                judgeLevel(*d);
            }
        }
    }
    forgetLevelIfIdle(object);
}

// The device's record just came: it may show our pending values, or contradict them.
void PulseDeviceMirror::judgeLevel(const PulseDevice& d) {
    auto it = levels_.find(d.id);
    if (it == levels_.end()) return;
    PendingLevel& level = it->second;
    // Only once the last write is answered: one still on its way may yet change the value.
    if (level.volumePending && level.volumeInFlight == 0 && !level.volumeUnsent) {
        if (near(d.volume, level.volume)) {
            level.volumePending = false;
            level.sent.clear();
        } else if (level.volumeAnswered) {
            // pipewire-pulse may still show a value from before, or one of ours on its way.
            const bool ours = near(d.volume, level.volumeBefore) ||
                              std::any_of(level.sent.begin(), level.sent.end(),
                                          [&](const pa_cvolume& v) { return near(d.volume, v); });
            if (!ours) dropVolume(d, level);
        }
    }
    if (level.mutePending && level.muteAnswered && d.mute == level.mute) level.mutePending = false;
    forgetLevelIfIdle(d.id);
}

void PulseDeviceMirror::dropVolume(const PulseDevice& d, PendingLevel& level) {
    const pa_cvolume shown = level.volume;
    level.volumePending = false;
    level.volumeUnsent = false;
    level.sent.clear();
    volumeFires(d, shown, d.volume);
}

void PulseDeviceMirror::dropMute(const PulseDevice& d, PendingLevel& level) {
    level.mutePending = false;
    level.muteUnsent = false;
    if (level.mute != d.mute && d.listed)
        fires_.push_back({d.id, kPropMute, d.output ? kScopeOutput : kScopeInput, 0});
}

void PulseDeviceMirror::volumeFires(const PulseDevice& d, const pa_cvolume& was, const pa_cvolume& now) {
    if (!d.listed || syncing_) return;
    const uint32_t scope = d.output ? kScopeOutput : kScopeInput;
    if (pa_cvolume_max(&was) != pa_cvolume_max(&now) || was.channels != now.channels)
        fires_.push_back({d.id, kPropVolume, scope, 0});
    for (unsigned ch = 0; ch < std::max(was.channels, now.channels); ++ch) {
        const bool differs = ch >= was.channels || ch >= now.channels || was.values[ch] != now.values[ch];
        if (differs) fires_.push_back({d.id, kPropVolume, scope, ch + 1});
    }
}

void PulseDeviceMirror::forgetLevelIfIdle(AudioObjectID id) {
    auto it = levels_.find(id);
    if (it == levels_.end()) return;
    const PendingLevel& l = it->second;
    if (!l.volumePending && !l.mutePending && l.volumeInFlight == 0 && l.muteInFlight == 0) levels_.erase(it);
}

void PulseDeviceMirror::dropDefaultsOf(const PulseDevice& d) {
    PendingDefault& p = pendingDefault_[d.output ? 1 : 0];
    if (p.active && p.name == d.name) p.active = false;
}

void PulseDeviceMirror::armPendingTimer() {
    if (!api_) return;
    std::optional<Steady::time_point> first;
    auto consider = [&](bool pending, bool answered, Steady::time_point at) {
        if (pending && answered && (!first || at < *first)) first = at;
    };
    for (const PendingDefault& p : pendingDefault_) consider(p.active, p.answered, p.deadline);
    for (const auto& [id, l] : levels_) {
        consider(l.volumePending, l.volumeAnswered, l.volumeDeadline);
        consider(l.mutePending, l.muteAnswered, l.muteDeadline);
    }
    if (!first) {
        if (pendingTimer_) api_->time_free(pendingTimer_);
        pendingTimer_ = nullptr;
        return;
    }
    const auto wait = std::max(Steady::duration::zero(), *first - Steady::now());
    struct timeval tv;
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, pa_usec_t(std::chrono::duration_cast<std::chrono::microseconds>(wait).count()) + 1000);
    if (pendingTimer_)
        api_->time_restart(pendingTimer_, &tv);
    else
        pendingTimer_ = api_->time_new(api_, &tv, &PulseDeviceMirror::onPendingTimer, this);
}

void PulseDeviceMirror::onPendingTimer(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* userdata) {
    auto* self = static_cast<PulseDeviceMirror*>(userdata);
    api->time_free(e);
    self->pendingTimer_ = nullptr;
    {
        std::lock_guard lock(self->mutex_);
        self->expirePending();
        self->armPendingTimer();
        self->changed();
    }
    self->flush();
}

// Answered and never shown: the server left it undone (WirePlumber does so when another
// change comes at the same moment, and while it hangs), and reads show the server's own value
// again. Its listeners hear of that, as of any undo.
void PulseDeviceMirror::expirePending() {
    const auto now = Steady::now();
    for (int o : {0, 1}) {
        PendingDefault& p = pendingDefault_[o];
        if (!p.active || !p.answered || p.deadline > now) continue;
        p.active = false;
        contradicted_[o] = true;
    }
    std::vector<AudioObjectID> ids;
    for (auto& [id, level] : levels_) {
        const PulseDevice* d = device(id);
        if (!d) continue;
        if (level.volumePending && level.volumeAnswered && level.volumeDeadline <= now) dropVolume(*d, level);
        if (level.mutePending && level.muteAnswered && level.muteDeadline <= now) dropMute(*d, level);
        ids.push_back(id);
    }
    for (AudioObjectID id : ids) forgetLevelIfIdle(id);
}

const pa_cvolume& PulseDeviceMirror::shownVolume(const PulseDevice& d) const {
    auto it = levels_.find(d.id);
    if (it != levels_.end() && it->second.volumePending && it->second.volume.channels == d.volume.channels)
        return it->second.volume;
    return d.volume;
}

bool PulseDeviceMirror::shownMute(const PulseDevice& d) const {
    auto it = levels_.find(d.id);
    if (it != levels_.end() && it->second.mutePending) return it->second.mute;
    return d.mute;
}

bool PulseDeviceMirror::levelPending(AudioObjectID id, uint32_t selector) const {
    auto it = levels_.find(id);
    if (it == levels_.end()) return false;
    return selector == kPropMute ? it->second.mutePending : it->second.volumePending;
}

bool PulseDeviceMirror::anyPending() const {
    if (pendingDefault_[0].active || pendingDefault_[1].active) return true;
    return std::any_of(levels_.begin(), levels_.end(), [](const auto& entry) {
        return entry.second.volumePending || entry.second.mutePending || entry.second.volumeInFlight != 0 ||
               entry.second.muteInFlight != 0;
    });
}
