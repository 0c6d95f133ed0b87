/*
 * Implements the audio hardware layer over a PulseAudio connection. The constructor installs
 * connection hooks: on ready the shared request object is pointed at the live context and the
 * mirror resyncs; on loss, captures, aggregate graphs and the mirror are torn down; on closing
 * they are released. Reads, sizes and property checks are answered from the mirror under its
 * mutex, without a server round trip. Writes are checked under that mutex, then sent under the
 * loop lock through the mirror's pending writes. Listeners go to the mirror's listener set,
 * aggregate devices to the aggregate graphs, and capture to the captures object, which takes the
 * default source's rate from the mirror.
 */
#include "PulseHardware.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include "PulseAggregateGraphs.h"
#include "PulseCapture.h"
#include "PulseContext.h"
#include "PulseDeviceMirror.h"
#include "PulseProperties.h"
#include "PulseRequests.h"

// Member initializers run in declaration order, so the context exists before the aggregates take a
// reference to it, and icons exists before the mirror's lambdas copy its pointer.
struct PulseHardware::Impl {
    Impl(MainQueue& mainQueue, const Options& options)
        : context(std::make_shared<PulseContext>(options.server, options.applicationName, options.operationTimeout)),
          icons(std::make_shared<ThemedIconFinder>(
              [this](const std::string& name, const std::optional<Url>& url) {
                  // The loop lock is taken before the mirror is told of the icon, because the
                  // mirror is also changed from the context's hooks.
                  LoopLock lock(*context);
                  mirror->iconChanged(name, url);
              },
              options.iconLookup ? options.iconLookup : ThemedIconFinder::Lookup(lookUpThemedIcon))),
          mirror(std::make_shared<PulseDeviceMirror>(
              mainQueue, [icons = icons](const std::string& name) { return icons->known(name); },
              [icons = icons](std::vector<std::string> names) { icons->check(names); })),
          captures(std::make_shared<PulseCaptures>(context, mainQueue)),
          aggregates(*context, *mirror, mainQueue),
          connectTimeout(options.connectTimeout) {}

    // Captures and listener registrations may outlive the layer: they hold these shared.
    std::shared_ptr<PulseContext> context;
    // Looked up off the loop thread; stopped before the loop.
    std::shared_ptr<ThemedIconFinder> icons;
    std::shared_ptr<PulseDeviceMirror> mirror;
    std::shared_ptr<PulseCaptures> captures;
    // Default-built with no context; the ready and lost hooks switch it to and from the live
    // pa_context.
    PulseContextRequests requests;  // the mirror's, on the context in use
    PulseAggregateGraphs aggregates;
    // Seconds the constructor blocks waiting for the first connection.
    double connectTimeout;
};

// ---------------------------------------------------------------- PulseHardware

PulseHardware::PulseHardware(MainQueue& mainQueue) : PulseHardware(mainQueue, Options{}) {}

// The hooks capture raw pointers into Impl rather than shared ones, so they depend on the
// destructor shutting the context down before impl_ is released.
PulseHardware::PulseHardware(MainQueue& mainQueue, Options options)
    : impl_(std::make_shared<Impl>(mainQueue, options)) {
    PulseDeviceMirror* mirror = impl_->mirror.get();
    PulseCaptures* captures = impl_->captures.get();
    PulseContextRequests* requests = &impl_->requests;
    PulseAggregateGraphs* aggregates = &impl_->aggregates;
    PulseContext::Hooks hooks;
    PulseContext* context = impl_->context.get();
    // The request object gets the new pa_context first because the mirror's sync issues its
    // fetches through it.
    hooks.ready = [mirror, context, requests](pa_context* c) {
        requests->use(c);
        mirror->sync(*requests, pa_threaded_mainloop_get_api(context->loop()));
    };
    // Captures and aggregate graphs are dropped before the mirror, and the requests lose their
    // context last, after everything built on it has been cleared.
    hooks.lost = [mirror, captures, requests, aggregates] {
        captures->loseAll();
        aggregates->lost();
        mirror->lost();
        requests->use(nullptr);
    };
    // Subscription events go straight to the mirror, which keeps its view current from them.
    hooks.event = [mirror](pa_context*, pa_subscription_event_type_t t, uint32_t index) {
        mirror->onEvent(t, index);
    };
    // Unlike lost, closing releases captures rather than losing them, and it leaves the request
    // object as it is.
    hooks.closing = [mirror, captures, aggregates] {
        captures->releaseAll();
        aggregates->close();
        mirror->close();
    };
    impl_->context->start(std::move(hooks));
    // The result is ignored, so construction succeeds even when no server answers within
    // connectTimeout; isConnected tells the caller afterwards.
    waitUntilConnected(impl_->connectTimeout);
}

// The icon finder is stopped before the context's loop. Last, every listener is marked dead, so
// blocks already posted to the main queue do nothing when they run.
PulseHardware::~PulseHardware() {
    impl_->icons->stop();
    impl_->context->shutdown();
    impl_->mirror->listeners().dropAll();
}

void PulseHardware::iconThemeChanged() { impl_->icons->refresh(); }

bool PulseHardware::isConnected() const { return impl_->mirror->isConnected(); }

bool PulseHardware::waitUntilConnected(double seconds) {
    const PulseDeviceMirror& m = *impl_->mirror;
    // The predicate reads the mirror's own connected state, and waitFor returns false when
    // `seconds` pass first.
    return impl_->mirror->waitFor([&] { return m.connected(); }, seconds);
}

bool PulseHardware::settle() {
    // Answers come in the order of requests, and the server sends the events of a change
    // before it answers a request that reaches it later. So: a round trip, a second one
    // (events of changes made in the same batch as the first request come after its
    // answer), then more until no fetch started by an event is pending and no listener
    // block waits for the server to name its new default.
    PulseDeviceMirror& m = *impl_->mirror;
    // At most 20 rounds. Each runs a server-info fetch through the context and waits for its
    // answer.
    for (int round = 0; round < 20; ++round) {
        PulseWaiter w;
        OSStatus status = impl_->context->run(w, [&](pa_context* c, PulseWaiter& wt) { return m.fetchServer(c, wt); });
        if (status != kAudioNoError) return false;
        // The first round only flushes earlier requests; events batched with its answer arrive
        // only after it, so a second round is always needed.
        if (round == 0) continue;
        {
            LoopLock lock(*impl_->context);
            // Fetches started by events are still out, so another round gives their answers and
            // follow-up events time to arrive.
            if (m.fetchesPending()) continue;
        }
        // Waits for listener blocks held for the server to name its new default, bounded one
        // second past the mirror's own default wait.
        if (!m.waitFor([&] { return !m.holding(); }, PulseDeviceMirror::kDefaultWaitSeconds + 1.0)) return false;
        // Our writes the server has not settled yet: their events may be on their way.
        if (!m.waitFor([&] { return !m.anyPending(); }, PulsePendingWrites::kPendingSeconds + 1.0)) return false;
        // Checked again after the waits: new fetches may have started meanwhile, and then the loop
        // runs another round.
        LoopLock lock(*impl_->context);
        if (!m.fetchesPending()) return isConnected();
    }
    // Twenty rounds without a quiet mirror count as failure.
    return false;
}

// The device list size is computed directly: for example, 3 present devices give 3 ×
// sizeof(AudioObjectID) = 12 bytes.
OSStatus PulseHardware::getPropertyDataSize(AudioObjectID object, const PropertyAddress& address, uint32_t& size) {
    if (object == kAudioObjectSystemObject && address.selector == kPropDevices) {
        std::lock_guard lock(impl_->mirror->mutex());
        size = uint32_t(impl_->mirror->presentIDs().size() * sizeof(AudioObjectID));
        return kAudioNoError;
    }
    // The variant is preset to the type the selector yields, so the read below fills it. Strings
    // and URLs are sized by their byte length with no terminator, and every other kind as 4 bytes.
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
    const PulseDeviceMirror& m = *impl_->mirror;
    std::lock_guard lock(m.mutex());
    if (object == kAudioObjectSystemObject) {
        switch (address.selector) {
        case kPropDevices: {
            auto all = m.presentIDs();
            // A caller-supplied list is filled only up to its own length. With 5 devices present,
            // a 2-entry list gets the first 2 IDs; entries past the device count are left
            // untouched.
            if (auto* list = std::get_if<AudioObjectIDList>(&value)) {
                std::copy_n(all.begin(), std::min(all.size(), list->size()), list->begin());
            } else {
                value = all;
            }
            return kAudioNoError;
        }
        case kPropDefaultInput:
        case kPropDefaultOutput: {
            // An id of 0 means no default is shown, and it is reported as a bad object.
            AudioObjectID id = m.shownDefault(address.selector == kPropDefaultOutput);
            if (id == 0) return kAudioBadObjectError;
            value = uint32_t(id);
            return kAudioNoError;
        }
        default:
            return kAudioUnknownPropertyError;
        }
    }
    const PulseDevice* d = m.device(object);
    if (!d || !d->present) return kAudioBadObjectError;
    // A device serves the scope of its own direction; global scope fits either direction.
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
        // Answered for any scope: 1 when the scope fits the device's direction, otherwise 0 rather
        // than an error.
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
    {
        // Element 0 is the main volume and 1..channels are single channels. On a stereo device
        // elements 0, 1 and 2 are valid and 3 fails; a device with zero channels has no volume at
        // all.
        if (!scopeFits || address.element > d->volume.channels || d->volume.channels == 0)
            return kAudioUnknownPropertyError;
        // shownVolume gives what reads should show, which may be a write not yet settled by the
        // server.
        const pa_cvolume& volume = m.shownVolume(*d);
        value = address.element == 0 ? PulseDevice::mainVolume(volume)
                                      : PulseDevice::channelVolume(volume, address.element - 1);
        return kAudioNoError;
    }
    case kPropMute:
        // Mute exists only on the main element.
        if (!scopeFits || address.element != 0) return kAudioUnknownPropertyError;
        value = uint32_t(m.shownMute(*d) ? 1 : 0);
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
        // The scope ends before getPropertyData is called, because that method locks the same
        // non-recursive mutex itself.
        std::lock_guard lock(impl_->mirror->mutex());
        const PulseDevice* d = impl_->mirror->device(object);
        if (!d || !d->present) return false;
        // Name, UID and CanBeDefault exist on every present device. Any other property exists
        // exactly when a read succeeds, so a missing vendor, transport or icon, or an out-of-range
        // element, gives false.
        if (address.selector == kPropName || address.selector == kPropUID || address.selector == kPropCanBeDefault)
            return true;
    }
    PropertyValue value{uint32_t(0)};
    return getPropertyData(object, address, value) == kAudioNoError;
}

// Writes go to the server and return at once: the mirror holds what we wrote until the
// server settles it, so reads show it meanwhile. Nothing here waits on the server.
OSStatus PulseHardware::setPropertyData(AudioObjectID object, const PropertyAddress& address,
                                        const PropertyValue& value) {
    PulseDeviceMirror& m = *impl_->mirror;
    PulseContext& context = *impl_->context;
    if (object == kAudioObjectSystemObject) {
        if (address.selector != kPropDefaultInput && address.selector != kPropDefaultOutput)
            return address.selector == kPropDevices ? kAudioIllegalOperationError : kAudioUnknownPropertyError;
        const auto* id = std::get_if<uint32_t>(&value);
        // A value of the wrong variant type is reported as a size error.
        if (!id) return kAudioBadPropertySizeError;
        LoopLock lock(context);
        // ready is read under the loop lock because the hooks change the context's state on the
        // loop thread.
        if (!context.ready()) return kAudioBadObjectError;
        return m.writes().writeDefault(address.selector == kPropDefaultOutput, *id);
    }

    {
        // Validation holds the mirror mutex and releases it before the loop lock is taken, so this
        // method never holds both at once.
        std::lock_guard lock(m.mutex());
        const PulseDevice* d = m.device(object);
        if (!d || !d->present) return kAudioBadObjectError;
        const bool scopeFits = address.scope == kScopeGlobal || address.scope == (d->output ? kScopeOutput : kScopeInput);
        if (address.selector == kPropVolume) {
            if (!scopeFits || address.element > d->volume.channels || d->volume.channels == 0)
                return kAudioUnknownPropertyError;
            const auto* f = std::get_if<float>(&value);
            if (!f) return kAudioBadPropertySizeError;
            // NaN and infinite volumes are rejected before anything reaches the server.
            if (!std::isfinite(*f)) return kAudioIllegalOperationError;
        } else if (address.selector == kPropMute) {
            if (!scopeFits || address.element != 0) return kAudioUnknownPropertyError;
            if (!std::get_if<uint32_t>(&value)) return kAudioBadPropertySizeError;
        } else if (address.selector == kPropName || address.selector == kPropUID ||
                   address.selector == kPropManufacturer || address.selector == kPropCanBeDefault ||
                   address.selector == kPropTransportType || address.selector == kPropIcon) {
            // Known read-only properties fail as illegal operations; unrecognised selectors fail
            // as unknown.
            return kAudioIllegalOperationError;
        } else {
            return kAudioUnknownPropertyError;
        }
    }
    LoopLock lock(context);
    if (!context.ready()) return kAudioBadObjectError;
    // The variant type was checked above and value is const, so std::get does not throw here.
    if (address.selector == kPropVolume) return m.writes().writeVolume(object, address, std::get<float>(value));
    // Any nonzero uint32 mutes.
    return m.writes().writeMute(object, address, std::get<uint32_t>(value) != 0);
}

OSStatus PulseHardware::addPropertyListener(AudioObjectID object, const PropertyAddress& address,
                                            std::function<void()> block, Registration& registration) {
    // An empty block is refused. The system object accepts only the device list and the two
    // defaults; a present device accepts only volume and mute.
    if (!block) return kAudioIllegalOperationError;
    if (object == kAudioObjectSystemObject) {
        if (address.selector != kPropDevices && address.selector != kPropDefaultInput &&
            address.selector != kPropDefaultOutput)
            return kAudioUnknownPropertyError;
    } else {
        std::lock_guard lock(impl_->mirror->mutex());
        const PulseDevice* d = impl_->mirror->device(object);
        if (!d || !d->present) return kAudioBadObjectError;
        if (address.selector != kPropVolume && address.selector != kPropMute) return kAudioUnknownPropertyError;
    }
    // registration is assigned only on success, so it stays untouched on every error return.
    registration = impl_->mirror->listeners().addProperty(object, address, std::move(block));
    return kAudioNoError;
}

Registration PulseHardware::addWriteListener(AudioObjectID object, const PropertyAddress& address,
                                             std::function<void(const WriteOutcome&)> block) {
    // Unlike addPropertyListener, the object and selector are not checked; only an empty block
    // yields an empty Registration.
    if (!block) return {};
    return impl_->mirror->listeners().addWrite(object, address, std::move(block));
}

Registration PulseHardware::addConnectionListener(std::function<void()> block) {
    if (!block) return {};
    return impl_->mirror->listeners().addConnection(std::move(block));
}

OSStatus PulseHardware::createAggregateDevice(const AggregateDescription& description, AudioObjectID& outDevice) {
    return impl_->aggregates.create(description, outDevice);
}

OSStatus PulseHardware::destroyAggregateDevice(AudioObjectID device) { return impl_->aggregates.destroy(device); }

void PulseHardware::repairAggregateDevice(AudioObjectID device, const AggregateDescription& description,
                                          RepairDone done) {
    impl_->aggregates.repair(device, description, std::move(done));
}

OSStatus PulseHardware::destroyAggregateRemains(const std::string& uid, uint32_t& removed) {
    return impl_->aggregates.destroyRemains(uid, removed);
}

CaptureFormat PulseHardware::captureFormat() {
    const PulseDeviceMirror& m = *impl_->mirror;
    std::lock_guard lock(m.mutex());
    // The format follows the default source (input side, false). With no connection, no such
    // device or a rate of 0 the result is {0, 0}; a 48000 Hz source gives {48000.0, 1}.
    const PulseDevice* d = m.findByName(false, m.defaultName(false));
    if (!m.connected() || !d || d->rate == 0) return {0, 0};
    return {double(d->rate), 1};
}

std::unique_ptr<CaptureStream> PulseHardware::startCapture(uint32_t framesPerBuffer, CaptureCallback onBuffer,
                                                           std::string& error, CaptureLostCallback onLost) {
    if (framesPerBuffer == 0 || !onBuffer) {
        error = "no buffer size or callback";
        return nullptr;
    }
    uint32_t rate = 0;
    {
        const PulseDeviceMirror& m = *impl_->mirror;
        std::lock_guard lock(m.mutex());
        // rate stays 0 when no default source is known, and it is passed to the captures as it is.
        if (const PulseDevice* d = m.findByName(false, m.defaultName(false))) rate = d->rate;
    }
    return impl_->captures->start(rate, framesPerBuffer, std::move(onBuffer), error, std::move(onLost));
}
