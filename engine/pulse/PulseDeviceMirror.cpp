#include "PulseDeviceMirror.h"

#include <chrono>
#include <cstring>

#include "PulseProperties.h"

namespace {

std::string propertyOf(const pa_proplist* p, const char* key) {
    const char* v = p ? pa_proplist_gets(p, key) : nullptr;
    return v ? v : "";
}

template <class Info>
PulseDevice deviceFrom(const Info* i, bool output, const char* activePort) {
    PulseDevice d;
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
    eventFetches_ = 0;  // their answers will never come
    {
        std::lock_guard lock(mutex_);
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
    std::lock_guard lock(mutex_);
    endHold();
}

void PulseDeviceMirror::defaultUndone(bool output) {
    {
        std::lock_guard lock(mutex_);
        fires_.push_back({kAudioObjectSystemObject, output ? kPropDefaultOutput : kPropDefaultInput, kScopeGlobal, 0});
        matchListeners();
    }
    flush();
}

void PulseDeviceMirror::holdForDefault() {
    bool wait = false;
    for (bool output : {false, true}) {
        bool pending = false;
        resolveDefault(output, &pending);
        bool& spent = holdSpent_[output ? 1 : 0];
        if (!pending || !connected_)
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
            bool pending = false;
            self->resolveDefault(output, &pending);
            if (pending) self->holdSpent_[output ? 1 : 0] = true;
        }
        self->changed_.notify_all();
    }
    self->flush();
}

// ---------------------------------------------------------------- events

void PulseDeviceMirror::onEvent(pa_context* c, pa_subscription_event_type_t t, uint32_t index) {
    const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A "change" can come before the "new" of the same index: every non-removal fetches.
    switch (facility) {
    case PA_SUBSCRIPTION_EVENT_SINK:
        if (type == PA_SUBSCRIPTION_EVENT_REMOVE)
            remove(true, index);
        else if (detach(pa_context_get_sink_info_by_index(c, index, &onEventSink, this)))
            ++eventFetches_;
        break;
    case PA_SUBSCRIPTION_EVENT_SOURCE:
        if (type == PA_SUBSCRIPTION_EVENT_REMOVE)
            remove(false, index);
        else if (detach(pa_context_get_source_info_by_index(c, index, &onEventSource, this)))
            ++eventFetches_;
        break;
    case PA_SUBSCRIPTION_EVENT_SERVER:
        if (detach(pa_context_get_server_info(c, &onEventServer, this))) ++eventFetches_;
        break;
    default:
        break;
    }
}

void PulseDeviceMirror::onEventSink(pa_context*, const pa_sink_info* i, int eol, void* userdata) {
    auto* self = static_cast<PulseDeviceMirror*>(userdata);
    if (i) self->applySink(i);
    if (eol != 0) self->eventFetchDone();
}

void PulseDeviceMirror::onEventSource(pa_context*, const pa_source_info* i, int eol, void* userdata) {
    auto* self = static_cast<PulseDeviceMirror*>(userdata);
    if (i) self->applySource(i);
    if (eol != 0) self->eventFetchDone();
}

void PulseDeviceMirror::onEventServer(pa_context*, const pa_server_info* i, void* userdata) {
    auto* self = static_cast<PulseDeviceMirror*>(userdata);
    if (i) self->applyServer(i);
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
    PulseDevice d = deviceFrom(i, true, i->active_port ? i->active_port->name : nullptr);
    // module-always-sink's stand-in exists only while no output does (on PipeWire as its own
    // node, with no owner module): it is nowhere to send sound, not a device to rank or save.
    d.listed = d.role != kRoleMixer && d.name != "auto_null";
    if (!d.iconName.empty() && iconURL_) d.icon = iconURL_(d.iconName);
    {
        std::lock_guard lock(mutex_);
        upsert(std::move(d));
        changed();
    }
    flush();
}

void PulseDeviceMirror::applySource(const pa_source_info* i) {
    PulseDevice d = deviceFrom(i, false, i->active_port ? i->active_port->name : nullptr);
    d.listed = i->monitor_of_sink == PA_INVALID_INDEX;
    if (!d.iconName.empty() && iconURL_) d.icon = iconURL_(d.iconName);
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
    old = std::move(d);
}

void PulseDeviceMirror::remove(bool output, uint32_t index) {
    {
        std::lock_guard lock(mutex_);
        auto& map = output ? sinks_ : sources_;
        auto it = map.find(index);
        if (it == map.end()) return;
        if (it->second.listed) devicesDirty_ = true;
        ids_.erase(it->second.id);
        map.erase(it);
        changed();
    }
    flush();
}

void PulseDeviceMirror::applyServer(const pa_server_info* i) {
    {
        std::lock_guard lock(mutex_);
        const bool pipewire = i->server_name && std::strstr(i->server_name, "PipeWire");
        syntax_ = pipewire ? pulse_args::Syntax::PipeWire : pulse_args::Syntax::PulseAudio;
        defaultSinkName_ = i->default_sink_name ? i->default_sink_name : "";
        defaultSourceName_ = i->default_source_name ? i->default_source_name : "";
        changed();
    }
    flush();
}

AudioObjectID PulseDeviceMirror::resolveDefault(bool output, bool* pending) const {
    const std::string& name = output ? defaultSinkName_ : defaultSourceName_;
    *pending = false;
    if (name.empty()) return 0;
    const PulseDevice* d = findByName(output, name);
    if (!d) {
        // Named before its device reached the mirror: decide when it arrives.
        *pending = true;
        return 0;
    }
    return d->listed ? d->id : 0;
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
        bool pending = false;
        AudioObjectID now = resolveDefault(output, &pending);
        if (pending && connected_) continue;
        AudioObjectID& announced = output ? announcedDefaultOutput_ : announcedDefaultInput_;
        if (now != announced) {
            announced = now;
            fires_.push_back({kAudioObjectSystemObject, output ? kPropDefaultOutput : kPropDefaultInput, kScopeGlobal, 0});
        }
    }
    holdForDefault();
    matchListeners();
}

void PulseDeviceMirror::flush() {
    if (eventFetches_ > 0) return;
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

// Matched while the change is made, so a listener added after it never hears of it.
void PulseDeviceMirror::matchListeners() {
    if (fires_.empty()) return;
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
