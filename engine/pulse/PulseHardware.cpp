#include "PulseHardware.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "PulseProperties.h"

namespace {

// Our marks on what the aggregates put on the server.
constexpr const char* kPropAggregateUID = "pebblequart.aggregate";
constexpr const char* kPropAggregateRole = "pebblequart.aggregate.role";
constexpr const char* kRoleMixer = "mixer";
constexpr const char* kMixerSuffix = ".mixer";

constexpr AudioObjectID kFirstDeviceID = 0x100;

struct Device {
    AudioObjectID id = 0;
    bool output = false;
    uint32_t index = PA_INVALID_INDEX;
    std::string name;
    std::string description;
    std::optional<std::string> vendor;
    std::optional<uint32_t> transport;
    std::optional<Url> icon;
    pa_cvolume volume{};
    bool mute = false;
    uint32_t ownerModule = PA_INVALID_INDEX;
    uint32_t rate = 0;
    bool listed = true;        // monitors and our mixers are not devices to the engine
    std::string aggregateUID;  // set on what our aggregates made
    std::string role;

    float mainVolume() const {
        if (volume.channels == 0) return 0;
        return std::min(1.0f, float(pa_cvolume_max(&volume)) / float(PA_VOLUME_NORM));
    }
    float channelVolume(unsigned channel) const {
        return std::min(1.0f, float(volume.values[channel]) / float(PA_VOLUME_NORM));
    }
};

std::string propertyOf(const pa_proplist* p, const char* key) {
    const char* v = p ? pa_proplist_gets(p, key) : nullptr;
    return v ? v : "";
}

template <class Info>
Device deviceFrom(const Info* i, bool output, const char* activePort) {
    Device d;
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
    std::string iconName = propertyOf(i->proplist, PA_PROP_DEVICE_ICON_NAME);
    if (!iconName.empty()) d.icon = themedIconURL(iconName);
    d.volume = i->volume;
    d.mute = i->mute != 0;
    d.ownerModule = i->owner_module;
    d.rate = i->sample_spec.rate;
    d.aggregateUID = propertyOf(i->proplist, kPropAggregateUID);
    d.role = propertyOf(i->proplist, kPropAggregateRole);
    return d;
}

// One waited request (or a few sent together): the caller blocks on it, libpulse's
// callbacks step it on the loop thread.
struct Waiter {
    PulseHardware::Impl* impl = nullptr;
    std::mutex mutex;
    std::condition_variable cv;
    int pending = 0;
    bool failed = false;
    bool done = false;
    std::vector<pa_operation*> operations;
    uint32_t index = PA_INVALID_INDEX;  // a loaded module's index
    uint32_t sinkFilter = PA_INVALID_INDEX;
    std::vector<uint32_t> modules;  // owner modules of the sink inputs found

    void step(bool ok) {
        std::lock_guard lock(mutex);
        if (!ok) failed = true;
        if (--pending <= 0) {
            done = true;
            cv.notify_all();
        }
    }
    void abort() {
        std::lock_guard lock(mutex);
        failed = true;
        done = true;
        cv.notify_all();
    }
};

struct Listener {
    uint64_t key = 0;
    AudioObjectID object = 0;
    PropertyAddress address;
    std::shared_ptr<std::function<void()>> block;
    std::shared_ptr<std::atomic<bool>> alive;
};

struct Fire {
    AudioObjectID object;
    uint32_t selector;
    uint32_t scope;
    uint32_t element;
};

class PulseCapture;

}  // namespace

struct PulseHardware::Impl {
    Impl(MainQueue& queue, Options opts) : mainQueue(queue), options(std::move(opts)) {}
    ~Impl() {
        if (loop) pa_threaded_mainloop_free(loop);
    }

    MainQueue& mainQueue;
    Options options;

    // Loop side: touched with the loop lock held (or on the loop thread).
    pa_threaded_mainloop* loop = nullptr;
    pa_mainloop_api* api = nullptr;
    pa_context* context = nullptr;
    pa_context* deadContext = nullptr;
    pa_time_event* retryEvent = nullptr;
    int retryAttempt = 0;
    int syncPending = 0;
    // Fetches started by subscription events and not yet answered. Listener blocks wait
    // until none is left, so that they see the mirror after the whole burst: unloading the
    // default sink announces the new default and the removal separately.
    int eventFetches = 0;
    bool stopping = false;
    std::atomic<bool> stopped{false};
    std::set<Waiter*> waiters;
    std::set<PulseCapture*> captures;

    // The mirror: written on the loop thread, read anywhere, under mirrorMutex.
    mutable std::mutex mirrorMutex;
    std::condition_variable mirrorChanged;
    std::map<uint32_t, Device> sinks, sources;  // by server index
    std::map<AudioObjectID, std::pair<bool, uint32_t>> ids;
    std::string defaultSinkName, defaultSourceName;
    bool connected = false;
    bool syncing = false;
    AudioObjectID nextID = kFirstDeviceID;
    bool devicesDirty = false;
    AudioObjectID announcedDefaultInput = 0, announcedDefaultOutput = 0;
    std::vector<Fire> fires;  // changes collected under mirrorMutex, matched by changed()
    using Due = std::pair<std::shared_ptr<std::function<void()>>, std::shared_ptr<std::atomic<bool>>>;
    std::vector<Due> due;  // blocks to post once mirrorMutex is released
    std::map<std::string, std::string> masters;  // aggregate UID -> the member it was asked to follow

    std::mutex listenersMutex;
    std::vector<Listener> listeners;
    uint64_t nextListenerKey = 1;

    // --- lifecycle (loop lock held) ---
    void start();
    void shutdown();
    void connect();
    void scheduleRetry();
    void lost();
    static void onContextState(pa_context* c, void* userdata);
    static void onSubscription(pa_context* c, pa_subscription_event_type_t t, uint32_t index, void* userdata);
    static void onRetry(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv, void* userdata);

    // --- mirror (loop thread) ---
    void applySink(const pa_sink_info* i);
    void applySource(const pa_source_info* i);
    void upsert(Device d);
    void remove(bool output, uint32_t index);
    void applyServer(const pa_server_info* i);
    void changed();  // mirrorMutex held: collect listener fires
    void flush();    // mirrorMutex not held: post the collected fires once no event fetch is pending
    void eventFetchDone() {
        --eventFetches;
        flush();
    }
    AudioObjectID resolveDefault(bool output, bool* pending) const;
    static void onSyncSinks(pa_context*, const pa_sink_info* i, int eol, void* userdata);
    static void onSyncSources(pa_context*, const pa_source_info* i, int eol, void* userdata);
    static void onSyncServer(pa_context*, const pa_server_info* i, void* userdata);
    void syncStep();

    // --- reads (mirrorMutex held) ---
    const Device* device(AudioObjectID id) const;
    std::vector<AudioObjectID> listedIDs() const;
    const Device* findByName(bool output, const std::string& name) const;

    // --- waited requests (main thread) ---
    OSStatus run(Waiter& w, const std::function<bool(pa_context*, Waiter&)>& issue);
    bool waitForMirror(const std::function<bool()>& condition);
    OSStatus loadModule(const std::string& name, const std::string& arguments, bool output, uint32_t& index);
    OSStatus unloadModule(uint32_t index);
    void unloadAll(const std::vector<uint32_t>& modules);

    void matchListeners();  // mirrorMutex held
};

namespace {

bool inLoopThread(pa_threaded_mainloop* loop) { return pa_threaded_mainloop_in_thread(loop) != 0; }

class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop), locked_(!inLoopThread(loop)) {
        if (locked_) pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() {
        if (locked_) pa_threaded_mainloop_unlock(loop_);
    }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
    bool locked_;
};

// libpulse callbacks that step a Waiter.
void onSuccess(pa_context*, int success, void* userdata) { static_cast<Waiter*>(userdata)->step(success != 0); }

void onModuleLoaded(pa_context*, uint32_t index, void* userdata) {
    auto* w = static_cast<Waiter*>(userdata);
    w->index = index;
    w->step(index != PA_INVALID_INDEX);
}

void onWaitedSink(pa_context*, const pa_sink_info* i, int eol, void* userdata) {
    auto* w = static_cast<Waiter*>(userdata);
    if (i) w->impl->applySink(i);
    if (eol != 0) w->step(eol > 0);
}

void onWaitedSource(pa_context*, const pa_source_info* i, int eol, void* userdata) {
    auto* w = static_cast<Waiter*>(userdata);
    if (i) w->impl->applySource(i);
    if (eol != 0) w->step(eol > 0);
}

void onWaitedServer(pa_context*, const pa_server_info* i, void* userdata) {
    auto* w = static_cast<Waiter*>(userdata);
    if (i) w->impl->applyServer(i);
    w->step(i != nullptr);
}

void onSinkInputs(pa_context*, const pa_sink_input_info* i, int eol, void* userdata) {
    auto* w = static_cast<Waiter*>(userdata);
    if (i && i->sink == w->sinkFilter && i->owner_module != PA_INVALID_INDEX) w->modules.push_back(i->owner_module);
    if (eol != 0) w->step(eol > 0);
}

// Unwaited fetches after a subscription event.
void onEventSink(pa_context*, const pa_sink_info* i, int eol, void* userdata) {
    auto* impl = static_cast<PulseHardware::Impl*>(userdata);
    if (i) impl->applySink(i);
    if (eol != 0) impl->eventFetchDone();
}
void onEventSource(pa_context*, const pa_source_info* i, int eol, void* userdata) {
    auto* impl = static_cast<PulseHardware::Impl*>(userdata);
    if (i) impl->applySource(i);
    if (eol != 0) impl->eventFetchDone();
}
void onEventServer(pa_context*, const pa_server_info* i, void* userdata) {
    auto* impl = static_cast<PulseHardware::Impl*>(userdata);
    if (i) impl->applyServer(i);
    impl->eventFetchDone();
}

// A capture of the default source, delivered in whole buffers on the loop thread.
class PulseCapture : public CaptureStream {
public:
    PulseCapture(std::shared_ptr<PulseHardware::Impl> impl, uint32_t frames, CaptureCallback callback)
        : impl_(std::move(impl)), frames_(frames), callback_(std::move(callback)) {
        buffer_.reserve(frames_ * 2);
    }
    ~PulseCapture() override { stop(); }

    bool isRunning() const override { return running_.load(); }
    void stop() override {
        if (impl_->stopped.load()) {
            running_ = false;
            return;
        }
        LoopLock lock(impl_->loop);
        release();
        impl_->captures.erase(this);
    }

    // Loop lock held.
    bool open(std::string& error) {
        pa_context* c = impl_->context;
        if (!c || pa_context_get_state(c) != PA_CONTEXT_READY) {
            error = "not connected to the sound server";
            return false;
        }
        uint32_t rate = 0;
        {
            std::lock_guard m(impl_->mirrorMutex);
            if (const Device* d = impl_->findByName(false, impl_->defaultSourceName)) rate = d->rate;
        }
        pa_sample_spec format{PA_SAMPLE_FLOAT32NE, rate ? rate : 48000, 1};
        stream_ = pa_stream_new(c, "Level monitor", &format, nullptr);
        if (!stream_) {
            error = pa_strerror(pa_context_errno(c));
            return false;
        }
        pa_stream_set_state_callback(stream_, &PulseCapture::onState, this);
        pa_stream_set_read_callback(stream_, &PulseCapture::onRead, this);
        pa_buffer_attr attr;
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(-1);
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = frames_ * uint32_t(sizeof(float));
        if (pa_stream_connect_record(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
            error = pa_strerror(pa_context_errno(c));
            release();
            return false;
        }
        running_ = true;
        return true;
    }

    // Loop lock not held: waits until the stream runs or fails.
    bool waitReady(double seconds, std::string& error) {
        std::unique_lock lock(stateMutex_);
        stateCv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return settled_; });
        if (settled_ && ready_) return true;
        error = settled_ ? failure_ : "the capture stream did not start in time";
        return false;
    }

    // Loop lock held.
    void release() {
        running_ = false;
        {
            // A start still waiting for the stream hears that it is gone.
            std::lock_guard lock(stateMutex_);
            if (!settled_) {
                settled_ = true;
                failure_ = "the connection to the sound server was lost";
                stateCv_.notify_all();
            }
        }
        if (!stream_) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

private:
    static void onState(pa_stream* s, void* userdata) {
        auto* self = static_cast<PulseCapture*>(userdata);
        pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            if (state != PA_STREAM_READY) self->running_ = false;
            std::lock_guard lock(self->stateMutex_);
            if (!self->settled_) {
                self->settled_ = true;
                self->ready_ = state == PA_STREAM_READY;
                if (!self->ready_) self->failure_ = pa_strerror(pa_context_errno(pa_stream_get_context(s)));
            }
            self->stateCv_.notify_all();
        }
    }

    static void onRead(pa_stream* s, size_t, void* userdata) {
        auto* self = static_cast<PulseCapture*>(userdata);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(s) > 0) {
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
            if (data) {
                const float* samples = static_cast<const float*>(data);
                self->buffer_.insert(self->buffer_.end(), samples, samples + bytes / sizeof(float));
            }
            pa_stream_drop(s);
            while (self->buffer_.size() >= self->frames_ && self->running_) {
                self->callback_(self->buffer_.data(), self->frames_);
                // The callback may have stopped the capture, and with it this stream.
                if (!self->stream_) return;
                self->buffer_.erase(self->buffer_.begin(), self->buffer_.begin() + self->frames_);
            }
        }
    }

    std::shared_ptr<PulseHardware::Impl> impl_;
    uint32_t frames_;
    CaptureCallback callback_;
    std::vector<float> buffer_;
    pa_stream* stream_ = nullptr;
    std::atomic<bool> running_{false};
    std::mutex stateMutex_;
    std::condition_variable stateCv_;
    bool settled_ = false;
    bool ready_ = false;
    std::string failure_;
};

}  // namespace

// ---------------------------------------------------------------- lifecycle

void PulseHardware::Impl::start() {
    loop = pa_threaded_mainloop_new();
    api = pa_threaded_mainloop_get_api(loop);
    pa_threaded_mainloop_set_name(loop, "pq-pulse");
    pa_threaded_mainloop_lock(loop);
    connect();
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_start(loop);
}

void PulseHardware::Impl::shutdown() {
    if (!loop) return;
    {
        LoopLock lock(loop);
        stopping = true;
        for (PulseCapture* capture : captures) capture->release();
        captures.clear();
        for (Waiter* w : waiters) w->abort();
        if (retryEvent) {
            api->time_free(retryEvent);
            retryEvent = nullptr;
        }
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
        if (deadContext) {
            pa_context_unref(deadContext);
            deadContext = nullptr;
        }
    }
    pa_threaded_mainloop_stop(loop);
    stopped = true;
    std::lock_guard lock(listenersMutex);
    for (auto& l : listeners) *l.alive = false;
    listeners.clear();
}

void PulseHardware::Impl::connect() {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, options.applicationName.c_str());
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.pebblequart");
    context = pa_context_new_with_proplist(api, options.applicationName.c_str(), props);
    pa_proplist_free(props);
    if (!context) {
        scheduleRetry();
        return;
    }
    pa_context_set_state_callback(context, &Impl::onContextState, this);
    pa_context_set_subscribe_callback(context, &Impl::onSubscription, this);
    const char* server = options.server.empty() ? nullptr : options.server.c_str();
    if (pa_context_connect(context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        // The state callback may already have seen the failure.
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            deadContext = deadContext ? deadContext : context;
            if (deadContext != context) pa_context_unref(context);
            context = nullptr;
        }
        scheduleRetry();
    }
}

void PulseHardware::Impl::scheduleRetry() {
    if (stopping || retryEvent) return;
    // First retry within a second, then backing off to a few seconds.
    static const double delays[] = {0.25, 0.5, 1.0, 2.0, 3.0, 5.0};
    double delay = delays[std::min<size_t>(size_t(retryAttempt), std::size(delays) - 1)];
    ++retryAttempt;
    struct timeval tv;
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, pa_usec_t(delay * PA_USEC_PER_SEC));
    retryEvent = api->time_new(api, &tv, &Impl::onRetry, this);
}

void PulseHardware::Impl::onRetry(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    api->time_free(e);
    self->retryEvent = nullptr;
    if (self->deadContext) {
        pa_context_unref(self->deadContext);
        self->deadContext = nullptr;
    }
    if (!self->stopping && !self->context) self->connect();
}

void PulseHardware::Impl::onContextState(pa_context* c, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if (c != self->context) return;
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY: {
        self->retryAttempt = 0;
        pa_operation_unref(pa_context_subscribe(
            c, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
            nullptr, nullptr));
        {
            std::lock_guard lock(self->mirrorMutex);
            self->syncing = true;
        }
        self->syncPending = 3;
        pa_operation_unref(pa_context_get_server_info(c, &Impl::onSyncServer, self));
        pa_operation_unref(pa_context_get_sink_info_list(c, &Impl::onSyncSinks, self));
        pa_operation_unref(pa_context_get_source_info_list(c, &Impl::onSyncSources, self));
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        // A failed context stays failed: the next attempt needs a new one.
        pa_context_set_state_callback(c, nullptr, nullptr);
        pa_context_set_subscribe_callback(c, nullptr, nullptr);
        if (self->deadContext) pa_context_unref(self->deadContext);
        self->deadContext = c;
        self->context = nullptr;
        self->lost();
        self->scheduleRetry();
        break;
    default:
        break;
    }
}

void PulseHardware::Impl::lost() {
    eventFetches = 0;  // their answers will never come
    for (Waiter* w : waiters) w->abort();
    for (PulseCapture* capture : captures) capture->release();
    captures.clear();
    {
        std::lock_guard lock(mirrorMutex);
        bool hadDevices = !listedIDs().empty();
        sinks.clear();
        sources.clear();
        ids.clear();
        defaultSinkName.clear();
        defaultSourceName.clear();
        connected = false;
        syncing = false;
        devicesDirty = devicesDirty || hadDevices;
        changed();
    }
    flush();
}

void PulseHardware::Impl::onSubscription(pa_context* c, pa_subscription_event_type_t t, uint32_t index,
                                         void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A "change" can come before the "new" of the same index: every non-removal fetches.
    switch (facility) {
    case PA_SUBSCRIPTION_EVENT_SINK:
        if (type == PA_SUBSCRIPTION_EVENT_REMOVE)
            self->remove(true, index);
        else if (auto* op = pa_context_get_sink_info_by_index(c, index, &onEventSink, self)) {
            ++self->eventFetches;
            pa_operation_unref(op);
        }
        break;
    case PA_SUBSCRIPTION_EVENT_SOURCE:
        if (type == PA_SUBSCRIPTION_EVENT_REMOVE)
            self->remove(false, index);
        else if (auto* op = pa_context_get_source_info_by_index(c, index, &onEventSource, self)) {
            ++self->eventFetches;
            pa_operation_unref(op);
        }
        break;
    case PA_SUBSCRIPTION_EVENT_SERVER:
        if (auto* op = pa_context_get_server_info(c, &onEventServer, self)) {
            ++self->eventFetches;
            pa_operation_unref(op);
        }
        break;
    default:
        break;
    }
}

void PulseHardware::Impl::onSyncSinks(pa_context*, const pa_sink_info* i, int eol, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if (i) self->applySink(i);
    if (eol != 0) self->syncStep();
}

void PulseHardware::Impl::onSyncSources(pa_context*, const pa_source_info* i, int eol, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if (i) self->applySource(i);
    if (eol != 0) self->syncStep();
}

void PulseHardware::Impl::onSyncServer(pa_context*, const pa_server_info* i, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if (i) self->applyServer(i);
    self->syncStep();
}

void PulseHardware::Impl::syncStep() {
    if (--syncPending > 0) return;
    {
        std::lock_guard lock(mirrorMutex);
        syncing = false;
        connected = true;
        changed();
    }
    flush();
}

// ---------------------------------------------------------------- mirror

void PulseHardware::Impl::applySink(const pa_sink_info* i) {
    Device d = deviceFrom(i, true, i->active_port ? i->active_port->name : nullptr);
    d.listed = d.role != kRoleMixer;
    {
        std::lock_guard lock(mirrorMutex);
        upsert(std::move(d));
        changed();
    }
    flush();
}

void PulseHardware::Impl::applySource(const pa_source_info* i) {
    Device d = deviceFrom(i, false, i->active_port ? i->active_port->name : nullptr);
    d.listed = i->monitor_of_sink == PA_INVALID_INDEX;
    {
        std::lock_guard lock(mirrorMutex);
        upsert(std::move(d));
        changed();
    }
    flush();
}

void PulseHardware::Impl::upsert(Device d) {
    auto& map = d.output ? sinks : sources;
    auto it = map.find(d.index);
    if (it == map.end()) {
        d.id = nextID++;
        if (nextID < kFirstDeviceID) nextID = kFirstDeviceID;
        ids[d.id] = {d.output, d.index};
        if (d.listed) devicesDirty = true;
        map.emplace(d.index, std::move(d));
        return;
    }
    Device& old = it->second;
    d.id = old.id;
    if (old.listed != d.listed) devicesDirty = true;
    if (d.listed && !syncing) {
        const uint32_t scope = d.output ? kScopeOutput : kScopeInput;
        if (pa_cvolume_max(&old.volume) != pa_cvolume_max(&d.volume) || old.volume.channels != d.volume.channels)
            fires.push_back({d.id, kPropVolume, scope, 0});
        for (unsigned ch = 0; ch < std::max(old.volume.channels, d.volume.channels); ++ch) {
            bool differs = ch >= old.volume.channels || ch >= d.volume.channels ||
                           old.volume.values[ch] != d.volume.values[ch];
            if (differs) fires.push_back({d.id, kPropVolume, scope, ch + 1});
        }
        if (old.mute != d.mute) fires.push_back({d.id, kPropMute, scope, 0});
    }
    old = std::move(d);
}

void PulseHardware::Impl::remove(bool output, uint32_t index) {
    {
        std::lock_guard lock(mirrorMutex);
        auto& map = output ? sinks : sources;
        auto it = map.find(index);
        if (it == map.end()) return;
        if (it->second.listed) devicesDirty = true;
        ids.erase(it->second.id);
        map.erase(it);
        changed();
    }
    flush();
}

void PulseHardware::Impl::applyServer(const pa_server_info* i) {
    {
        std::lock_guard lock(mirrorMutex);
        defaultSinkName = i->default_sink_name ? i->default_sink_name : "";
        defaultSourceName = i->default_source_name ? i->default_source_name : "";
        changed();
    }
    flush();
}

AudioObjectID PulseHardware::Impl::resolveDefault(bool output, bool* pending) const {
    const std::string& name = output ? defaultSinkName : defaultSourceName;
    *pending = false;
    if (name.empty()) return 0;
    const Device* d = findByName(output, name);
    if (!d) {
        // Named before its device reached the mirror: decide when it arrives.
        *pending = true;
        return 0;
    }
    return d->listed ? d->id : 0;
}

void PulseHardware::Impl::changed() {
    mirrorChanged.notify_all();
    if (syncing) {
        fires.clear();
        return;
    }
    if (devicesDirty) {
        devicesDirty = false;
        fires.push_back({kAudioObjectSystemObject, kPropDevices, kScopeGlobal, 0});
    }
    for (bool output : {false, true}) {
        bool pending = false;
        AudioObjectID now = resolveDefault(output, &pending);
        if (pending && connected) continue;
        AudioObjectID& announced = output ? announcedDefaultOutput : announcedDefaultInput;
        if (now != announced) {
            announced = now;
            fires.push_back({kAudioObjectSystemObject, output ? kPropDefaultOutput : kPropDefaultInput, kScopeGlobal, 0});
        }
    }
    matchListeners();
}

void PulseHardware::Impl::flush() {
    if (eventFetches > 0) return;
    std::vector<Due> list;
    {
        std::lock_guard lock(mirrorMutex);
        list.swap(due);
    }
    for (auto& [block, alive] : list) {
        mainQueue.post([block, alive] {
            if (alive->load()) (*block)();
        });
    }
}

// Matched while the change is made, so a listener added after it never hears of it.
void PulseHardware::Impl::matchListeners() {
    if (fires.empty()) return;
    std::lock_guard lock(listenersMutex);
    for (const Fire& f : fires) {
        for (const Listener& l : listeners) {
            if (l.object != f.object || l.address.selector != f.selector) continue;
            if (f.selector == kPropVolume || f.selector == kPropMute) {
                if (l.address.scope != kScopeGlobal && l.address.scope != f.scope) continue;
                if (l.address.element != f.element) continue;
            }
            due.emplace_back(l.block, l.alive);
        }
    }
    fires.clear();
}

const Device* PulseHardware::Impl::device(AudioObjectID id) const {
    auto it = ids.find(id);
    if (it == ids.end()) return nullptr;
    const auto& map = it->second.first ? sinks : sources;
    auto d = map.find(it->second.second);
    return d == map.end() ? nullptr : &d->second;
}

std::vector<AudioObjectID> PulseHardware::Impl::listedIDs() const {
    std::vector<AudioObjectID> out;
    for (const auto& [index, d] : sinks)
        if (d.listed) out.push_back(d.id);
    for (const auto& [index, d] : sources)
        if (d.listed) out.push_back(d.id);
    return out;
}

const Device* PulseHardware::Impl::findByName(bool output, const std::string& name) const {
    for (const auto& [index, d] : output ? sinks : sources)
        if (d.name == name) return &d;
    return nullptr;
}

// ---------------------------------------------------------------- waited requests

OSStatus PulseHardware::Impl::run(Waiter& w, const std::function<bool(pa_context*, Waiter&)>& issue) {
    w.impl = this;
    if (inLoopThread(loop)) return kAudioIllegalOperationError;
    {
        LoopLock lock(loop);
        if (!context || pa_context_get_state(context) != PA_CONTEXT_READY) return kAudioBadObjectError;
        bool ok = issue(context, w);
        if (!ok || w.operations.empty()) {
            for (pa_operation* op : w.operations) {
                pa_operation_cancel(op);
                pa_operation_unref(op);
            }
            w.operations.clear();
            return kAudioUnspecifiedError;
        }
        waiters.insert(&w);
    }
    bool finished;
    {
        std::unique_lock lock(w.mutex);
        finished = w.cv.wait_for(lock, std::chrono::duration<double>(options.operationTimeout), [&] { return w.done; });
    }
    {
        LoopLock lock(loop);
        waiters.erase(&w);
        for (pa_operation* op : w.operations) {
            if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
            pa_operation_unref(op);
        }
        w.operations.clear();
    }
    std::lock_guard lock(w.mutex);
    if (!finished && !w.done) return kAudioTimeoutError;
    return w.failed ? kAudioUnspecifiedError : kAudioNoError;
}

bool PulseHardware::Impl::waitForMirror(const std::function<bool()>& condition) {
    std::unique_lock lock(mirrorMutex);
    return mirrorChanged.wait_for(lock, std::chrono::duration<double>(options.operationTimeout), condition);
}

namespace {
// Adds one libpulse operation to a waiter; false when libpulse refused to start it.
bool add(Waiter& w, pa_operation* op) {
    if (!op) return false;
    w.operations.push_back(op);
    std::lock_guard lock(w.mutex);
    ++w.pending;
    return true;
}
}  // namespace

OSStatus PulseHardware::Impl::loadModule(const std::string& name, const std::string& arguments, bool output,
                                         uint32_t& index) {
    Waiter w;
    // The list after the load brings the new device into the mirror before we look for it.
    OSStatus status = run(w, [&](pa_context* c, Waiter& wt) {
        return add(wt, pa_context_load_module(c, name.c_str(), arguments.c_str(), &onModuleLoaded, &wt)) &&
               add(wt, output ? pa_context_get_sink_info_list(c, &onWaitedSink, &wt)
                              : pa_context_get_source_info_list(c, &onWaitedSource, &wt));
    });
    index = w.index;
    if (status != kAudioNoError && index != PA_INVALID_INDEX) {
        // Loaded, but something after it failed: leave nothing behind.
        unloadModule(index);
        index = PA_INVALID_INDEX;
    }
    return status;
}

OSStatus PulseHardware::Impl::unloadModule(uint32_t index) {
    Waiter w;
    return run(w, [&](pa_context* c, Waiter& wt) {
        return add(wt, pa_context_unload_module(c, index, &onSuccess, &wt));
    });
}

void PulseHardware::Impl::unloadAll(const std::vector<uint32_t>& modules) {
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) unloadModule(*it);
}

// ---------------------------------------------------------------- PulseHardware

PulseHardware::PulseHardware(MainQueue& mainQueue) : PulseHardware(mainQueue, Options{}) {}

PulseHardware::PulseHardware(MainQueue& mainQueue, Options options)
    : impl_(std::make_shared<Impl>(mainQueue, std::move(options))) {
    impl_->start();
    waitUntilConnected(impl_->options.connectTimeout);
}

PulseHardware::~PulseHardware() { impl_->shutdown(); }

bool PulseHardware::isConnected() const {
    std::lock_guard lock(impl_->mirrorMutex);
    return impl_->connected;
}

bool PulseHardware::waitUntilConnected(double seconds) {
    std::unique_lock lock(impl_->mirrorMutex);
    return impl_->mirrorChanged.wait_for(lock, std::chrono::duration<double>(seconds),
                                         [&] { return impl_->connected; });
}

bool PulseHardware::settle() {
    // Answers come in the order of requests, and the server sends the events of a change
    // before it answers a request that reaches it later. So: a round trip, a second one
    // (events of changes made in the same batch as the first request come after its
    // answer), then more until no fetch started by an event is pending.
    for (int round = 0; round < 20; ++round) {
        Waiter w;
        OSStatus status = impl_->run(w, [](pa_context* c, Waiter& wt) {
            return add(wt, pa_context_get_server_info(c, &onWaitedServer, &wt));
        });
        if (status != kAudioNoError) return false;
        if (round == 0) continue;
        LoopLock lock(impl_->loop);
        if (impl_->eventFetches == 0) return isConnected();
    }
    return false;
}

OSStatus PulseHardware::getPropertyDataSize(AudioObjectID object, const PropertyAddress& address, uint32_t& size) {
    if (object == kAudioObjectSystemObject && address.selector == kPropDevices) {
        std::lock_guard lock(impl_->mirrorMutex);
        size = uint32_t(impl_->listedIDs().size() * sizeof(AudioObjectID));
        return kAudioNoError;
    }
    PropertyValue value{uint32_t(0)};
    if (address.selector == kPropName || address.selector == kPropManufacturer || address.selector == kPropUID)
        value = std::string();
    else if (address.selector == kPropIcon)
        value = Url{};
    OSStatus status = getPropertyData(object, address, value);
    if (status != kAudioNoError) return status;
    if (auto* s = std::get_if<std::string>(&value))
        size = uint32_t(s->size());
    else if (auto* u = std::get_if<Url>(&value))
        size = uint32_t(u->value.size());
    else
        size = 4;
    return kAudioNoError;
}

OSStatus PulseHardware::getPropertyData(AudioObjectID object, const PropertyAddress& address, PropertyValue& value) {
    std::lock_guard lock(impl_->mirrorMutex);
    const Impl& m = *impl_;
    if (object == kAudioObjectSystemObject) {
        switch (address.selector) {
        case kPropDevices: {
            auto all = m.listedIDs();
            if (auto* list = std::get_if<AudioObjectIDList>(&value)) {
                std::copy_n(all.begin(), std::min(all.size(), list->size()), list->begin());
            } else {
                value = all;
            }
            return kAudioNoError;
        }
        case kPropDefaultInput:
        case kPropDefaultOutput: {
            bool pending = false;
            AudioObjectID id = m.resolveDefault(address.selector == kPropDefaultOutput, &pending);
            if (id == 0) return kAudioBadObjectError;
            value = uint32_t(id);
            return kAudioNoError;
        }
        default:
            return kAudioUnknownPropertyError;
        }
    }
    const Device* d = m.device(object);
    if (!d || !d->listed) return kAudioBadObjectError;
    const uint32_t ownScope = d->output ? kScopeOutput : kScopeInput;
    const bool scopeFits = address.scope == kScopeGlobal || address.scope == ownScope;
    switch (address.selector) {
    case kPropName:
        value = d->description;
        return kAudioNoError;
    case kPropUID:
        value = d->name;
        return kAudioNoError;
    case kPropManufacturer:
        if (!d->vendor) return kAudioUnknownPropertyError;
        value = *d->vendor;
        return kAudioNoError;
    case kPropCanBeDefault:
        value = uint32_t(scopeFits ? 1 : 0);
        return kAudioNoError;
    case kPropTransportType:
        if (!d->transport) return kAudioUnknownPropertyError;
        value = *d->transport;
        return kAudioNoError;
    case kPropIcon:
        if (!d->icon) return kAudioUnknownPropertyError;
        value = *d->icon;
        return kAudioNoError;
    case kPropVolume:
        if (!scopeFits || address.element > d->volume.channels || d->volume.channels == 0)
            return kAudioUnknownPropertyError;
        value = address.element == 0 ? d->mainVolume() : d->channelVolume(address.element - 1);
        return kAudioNoError;
    case kPropMute:
        if (!scopeFits || address.element != 0) return kAudioUnknownPropertyError;
        value = uint32_t(d->mute ? 1 : 0);
        return kAudioNoError;
    default:
        return kAudioUnknownPropertyError;
    }
}

bool PulseHardware::hasProperty(AudioObjectID object, const PropertyAddress& address) {
    if (object == kAudioObjectSystemObject) {
        return address.selector == kPropDevices || address.selector == kPropDefaultInput ||
               address.selector == kPropDefaultOutput;
    }
    {
        std::lock_guard lock(impl_->mirrorMutex);
        const Device* d = impl_->device(object);
        if (!d || !d->listed) return false;
        if (address.selector == kPropName || address.selector == kPropUID || address.selector == kPropCanBeDefault)
            return true;
    }
    PropertyValue value{uint32_t(0)};
    return getPropertyData(object, address, value) == kAudioNoError;
}

OSStatus PulseHardware::setPropertyData(AudioObjectID object, const PropertyAddress& address,
                                        const PropertyValue& value) {
    Impl& m = *impl_;
    if (object == kAudioObjectSystemObject) {
        if (address.selector != kPropDefaultInput && address.selector != kPropDefaultOutput)
            return address.selector == kPropDevices ? kAudioIllegalOperationError : kAudioUnknownPropertyError;
        const auto* id = std::get_if<uint32_t>(&value);
        if (!id) return kAudioBadPropertySizeError;
        const bool output = address.selector == kPropDefaultOutput;
        std::string name;
        {
            std::lock_guard lock(m.mirrorMutex);
            const Device* d = m.device(*id);
            if (!d || !d->listed || d->output != output) return kAudioBadObjectError;
            name = d->name;
        }
        Waiter w;
        return m.run(w, [&](pa_context* c, Waiter& wt) {
            return add(wt, output ? pa_context_set_default_sink(c, name.c_str(), &onSuccess, &wt)
                                  : pa_context_set_default_source(c, name.c_str(), &onSuccess, &wt)) &&
                   add(wt, pa_context_get_server_info(c, &onWaitedServer, &wt));
        });
    }

    bool output = false;
    uint32_t index = PA_INVALID_INDEX;
    pa_cvolume volume{};
    int mute = 0;
    {
        std::lock_guard lock(m.mirrorMutex);
        const Device* d = m.device(object);
        if (!d || !d->listed) return kAudioBadObjectError;
        output = d->output;
        index = d->index;
        const bool scopeFits = address.scope == kScopeGlobal || address.scope == (output ? kScopeOutput : kScopeInput);
        if (address.selector == kPropVolume) {
            if (!scopeFits || address.element > d->volume.channels || d->volume.channels == 0)
                return kAudioUnknownPropertyError;
            const auto* f = std::get_if<float>(&value);
            if (!f) return kAudioBadPropertySizeError;
            if (!std::isfinite(*f)) return kAudioIllegalOperationError;
            const pa_volume_t v = pa_volume_t(std::lround(std::clamp(*f, 0.0f, 1.0f) * float(PA_VOLUME_NORM)));
            volume = d->volume;
            if (address.element > 0)
                volume.values[address.element - 1] = v;
            else if (pa_cvolume_max(&volume) == PA_VOLUME_MUTED)
                pa_cvolume_set(&volume, volume.channels, v);
            else
                pa_cvolume_scale(&volume, v);
        } else if (address.selector == kPropMute) {
            if (!scopeFits || address.element != 0) return kAudioUnknownPropertyError;
            const auto* u = std::get_if<uint32_t>(&value);
            if (!u) return kAudioBadPropertySizeError;
            mute = *u != 0;
        } else if (address.selector == kPropName || address.selector == kPropUID ||
                   address.selector == kPropManufacturer || address.selector == kPropCanBeDefault ||
                   address.selector == kPropTransportType || address.selector == kPropIcon) {
            return kAudioIllegalOperationError;
        } else {
            return kAudioUnknownPropertyError;
        }
    }
    const bool isVolume = address.selector == kPropVolume;
    Waiter w;
    // The write and a fresh read of the device go together: when the read is answered the
    // write was too, and the mirror holds what the server now reports.
    return m.run(w, [&](pa_context* c, Waiter& wt) {
        pa_operation* write;
        if (output)
            write = isVolume ? pa_context_set_sink_volume_by_index(c, index, &volume, &onSuccess, &wt)
                             : pa_context_set_sink_mute_by_index(c, index, mute, &onSuccess, &wt);
        else
            write = isVolume ? pa_context_set_source_volume_by_index(c, index, &volume, &onSuccess, &wt)
                             : pa_context_set_source_mute_by_index(c, index, mute, &onSuccess, &wt);
        return add(wt, write) && add(wt, output ? pa_context_get_sink_info_by_index(c, index, &onWaitedSink, &wt)
                                                : pa_context_get_source_info_by_index(c, index, &onWaitedSource, &wt));
    });
}

OSStatus PulseHardware::addPropertyListener(AudioObjectID object, const PropertyAddress& address,
                                            std::function<void()> block, Registration& registration) {
    if (!block) return kAudioIllegalOperationError;
    if (object == kAudioObjectSystemObject) {
        if (address.selector != kPropDevices && address.selector != kPropDefaultInput &&
            address.selector != kPropDefaultOutput)
            return kAudioUnknownPropertyError;
    } else {
        std::lock_guard lock(impl_->mirrorMutex);
        const Device* d = impl_->device(object);
        if (!d || !d->listed) return kAudioBadObjectError;
        if (address.selector != kPropVolume && address.selector != kPropMute) return kAudioUnknownPropertyError;
    }
    Listener l;
    l.object = object;
    l.address = address;
    l.block = std::make_shared<std::function<void()>>(std::move(block));
    l.alive = std::make_shared<std::atomic<bool>>(true);
    {
        std::lock_guard lock(impl_->listenersMutex);
        l.key = impl_->nextListenerKey++;
        impl_->listeners.push_back(l);
    }
    std::weak_ptr<Impl> weak = impl_;
    const uint64_t key = l.key;
    auto alive = l.alive;
    registration = Registration([weak, key, alive] {
        *alive = false;
        if (auto impl = weak.lock()) {
            std::lock_guard lock(impl->listenersMutex);
            std::erase_if(impl->listeners, [key](const Listener& x) { return x.key == key; });
        }
    });
    return kAudioNoError;
}

OSStatus PulseHardware::createAggregateDevice(const AggregateDescription& description, AudioObjectID& outDevice) {
    Impl& m = *impl_;
    const bool output = description.stacked.has_value();
    if (description.subdevices.empty() || description.uid.empty()) return kAudioIllegalOperationError;
    if (description.name.find('\0') != std::string::npos || description.uid.find('\0') != std::string::npos)
        return kAudioIllegalOperationError;
    {
        std::lock_guard lock(m.mirrorMutex);
        if (!m.connected) return kAudioBadObjectError;
        for (const auto& member : description.subdevices) {
            const Device* d = m.findByName(output, member);
            if (!d || !d->listed) return kAudioBadObjectError;
        }
        if (m.findByName(output, description.uid)) return kAudioIllegalOperationError;
    }

    const std::string& uid = description.uid;
    std::vector<uint32_t> loaded;
    auto fail = [&](OSStatus status) {
        m.unloadAll(loaded);
        return status;
    };
    // The server mangles names it does not like: read back what it made.
    auto madeAs = [&](bool sink, uint32_t module, const std::string& wanted, AudioObjectID* id) {
        std::lock_guard lock(m.mirrorMutex);
        for (const auto& [index, d] : sink ? m.sinks : m.sources) {
            if (d.ownerModule != module) continue;
            if (id) *id = d.id;
            return d.name == wanted;
        }
        return false;
    };

    uint32_t module = PA_INVALID_INDEX;
    AudioObjectID id = 0;
    if (output) {
        std::string slaves;
        for (const auto& member : description.subdevices) slaves += (slaves.empty() ? "" : ",") + member;
        std::string args = "sink_name=" + pulse_args::quote(uid) + " slaves=" + pulse_args::quote(slaves) +
                           " sink_properties=" +
                           pulse_args::properties({{PA_PROP_DEVICE_DESCRIPTION, description.name},
                                                   {kPropAggregateUID, uid}});
        OSStatus status = m.loadModule("module-combine-sink", args, true, module);
        if (status != kAudioNoError) return status;
        loaded.push_back(module);
        if (!madeAs(true, module, uid, &id)) return fail(kAudioUnspecifiedError);
    } else {
        const std::string mixer = uid + kMixerSuffix;
        std::string args = "sink_name=" + pulse_args::quote(mixer) + " sink_properties=" +
                           pulse_args::properties({{PA_PROP_DEVICE_DESCRIPTION, description.name},
                                                   {kPropAggregateUID, uid},
                                                   {kPropAggregateRole, kRoleMixer}});
        OSStatus status = m.loadModule("module-null-sink", args, true, module);
        if (status != kAudioNoError) return status;
        loaded.push_back(module);
        if (!madeAs(true, module, mixer, nullptr)) return fail(kAudioUnspecifiedError);
        for (const auto& member : description.subdevices) {
            args = "source=" + pulse_args::quote(member) + " sink=" + pulse_args::quote(mixer) +
                   " source_dont_move=true sink_dont_move=true sink_input_properties=" +
                   pulse_args::properties({{PA_PROP_MEDIA_NAME, description.name}, {kPropAggregateUID, uid}}) +
                   " source_output_properties=" +
                   pulse_args::properties({{PA_PROP_MEDIA_NAME, description.name}, {kPropAggregateUID, uid}});
            status = m.loadModule("module-loopback", args, false, module);
            if (status != kAudioNoError) return fail(status);
            loaded.push_back(module);
        }
        args = "master=" + pulse_args::quote(mixer + ".monitor") + " source_name=" + pulse_args::quote(uid) +
               " source_properties=" +
               pulse_args::properties({{PA_PROP_DEVICE_DESCRIPTION, description.name}, {kPropAggregateUID, uid}});
        status = m.loadModule("module-remap-source", args, false, module);
        if (status != kAudioNoError) return fail(status);
        loaded.push_back(module);
        if (!madeAs(false, module, uid, &id)) return fail(kAudioUnspecifiedError);
    }
    {
        std::lock_guard lock(m.mirrorMutex);
        // Neither module lets one member's clock lead; what was asked is kept.
        m.masters[uid] = description.master;
    }
    outDevice = id;
    return kAudioNoError;
}

OSStatus PulseHardware::destroyAggregateDevice(AudioObjectID device) {
    Impl& m = *impl_;
    bool output = false;
    std::string uid;
    uint32_t owner = PA_INVALID_INDEX;
    uint32_t mixerIndex = PA_INVALID_INDEX, mixerModule = PA_INVALID_INDEX;
    {
        std::lock_guard lock(m.mirrorMutex);
        const Device* d = m.device(device);
        if (!d || !d->listed) return kAudioBadObjectError;
        // Only what we made: never unload another program's modules.
        if (d->aggregateUID.empty() || d->aggregateUID != d->name || d->ownerModule == PA_INVALID_INDEX)
            return kAudioIllegalOperationError;
        output = d->output;
        uid = d->aggregateUID;
        owner = d->ownerModule;
        if (!output) {
            for (const auto& [index, s] : m.sinks) {
                if (s.role == kRoleMixer && s.aggregateUID == uid) {
                    mixerIndex = index;
                    mixerModule = s.ownerModule;
                }
            }
        }
    }
    OSStatus status = m.unloadModule(owner);
    if (status != kAudioNoError) return status;
    if (!output && mixerIndex != PA_INVALID_INDEX) {
        Waiter w;
        w.sinkFilter = mixerIndex;
        if (m.run(w, [](pa_context* c, Waiter& wt) {
                return add(wt, pa_context_get_sink_input_info_list(c, &onSinkInputs, &wt));
            }) == kAudioNoError)
            m.unloadAll(w.modules);
        if (mixerModule != PA_INVALID_INDEX) m.unloadModule(mixerModule);
    }
    // Unloading is finished by the server after it answered: wait until the device is gone.
    m.waitForMirror([&] { return m.device(device) == nullptr; });
    {
        std::lock_guard lock(m.mirrorMutex);
        m.masters.erase(uid);
    }
    return kAudioNoError;
}

CaptureFormat PulseHardware::captureFormat() {
    std::lock_guard lock(impl_->mirrorMutex);
    const Device* d = impl_->findByName(false, impl_->defaultSourceName);
    if (!impl_->connected || !d || d->rate == 0) return {0, 0};
    return {double(d->rate), 1};
}

std::unique_ptr<CaptureStream> PulseHardware::startCapture(uint32_t framesPerBuffer, CaptureCallback onBuffer,
                                                           std::string& error) {
    if (framesPerBuffer == 0 || !onBuffer) {
        error = "no buffer size or callback";
        return nullptr;
    }
    auto capture = std::make_unique<PulseCapture>(impl_, framesPerBuffer, std::move(onBuffer));
    {
        LoopLock lock(impl_->loop);
        if (impl_->stopping || !capture->open(error)) return nullptr;
        impl_->captures.insert(capture.get());
    }
    if (!capture->waitReady(impl_->options.operationTimeout, error)) return nullptr;
    return capture;
}

// ---------------------------------------------------------------- module arguments

namespace pulse_args {

std::string quote(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '\\' || c == '"' || c == '\'') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string properties(const std::vector<std::pair<std::string, std::string>>& props) {
    // The module keeps a properties value raw (backslashes and all) and hands it to the
    // property parser, which unescapes each quoted value: so the whole list goes in ticks,
    // and every tick inside is escaped, which the property parser then takes back out.
    std::string inner;
    for (const auto& [key, value] : props) {
        if (!inner.empty()) inner += ' ';
        inner += key + "=" + quote(value);
    }
    return "'" + inner + "'";
}

}  // namespace pulse_args
