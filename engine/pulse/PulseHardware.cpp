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

namespace {
// How far the server may round a written channel volume (of PA_VOLUME_NORM = 65536).
constexpr int64_t kVolumeSlack = 64;
// The server shows a value it took within milliseconds; this bounds the main thread's wait
// when another program replaced it before we could see it.
constexpr double kConfirmSeconds = 1.0;
}  // namespace

struct PulseHardware::Impl {
    Impl(MainQueue& mainQueue, const Options& options)
        : context(std::make_shared<PulseContext>(options.server, options.applicationName, options.operationTimeout)),
          icons(std::make_shared<ThemedIconFinder>(
              [this](const std::string& name, const std::optional<Url>& url) {
                  LoopLock lock(*context);
                  mirror->iconChanged(name, url);
              },
              options.iconLookup ? options.iconLookup : ThemedIconFinder::Lookup(lookUpThemedIcon))),
          mirror(std::make_shared<PulseDeviceMirror>(
              mainQueue, [icons = icons](const std::string& name) { return icons->url(name); })),
          captures(std::make_shared<PulseCaptures>(context, mainQueue)),
          aggregates(*context, *mirror),
          connectTimeout(options.connectTimeout) {}

    // Captures and listener registrations may outlive the layer: they hold these shared.
    std::shared_ptr<PulseContext> context;
    // Looked up off the loop thread; stopped before the loop.
    std::shared_ptr<ThemedIconFinder> icons;
    std::shared_ptr<PulseDeviceMirror> mirror;
    std::shared_ptr<PulseCaptures> captures;
    PulseAggregateGraphs aggregates;
    double connectTimeout;

    OSStatus confirm(const std::function<bool()>& shows, const std::function<bool(pa_context*, PulseWaiter&)>& reread);
};

// pipewire-pulse can answer a read sent with a write with the value from before the write;
// its change event (or a later read) brings the new one a few milliseconds on. A write
// counts once the mirror shows it, so that nobody reads back the old value, or once the
// mirror has moved off the old value to another: a program that changed it again after us.
OSStatus PulseHardware::Impl::confirm(const std::function<bool()>& shows,
                                      const std::function<bool(pa_context*, PulseWaiter&)>& reread) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration<double>(std::min(context->operationTimeout(), kConfirmSeconds));
    for (double slice = 0.005;; slice = std::min(slice * 2, 0.2)) {
        if (mirror->waitFor(shows, slice)) return kAudioNoError;
        if (std::chrono::steady_clock::now() >= deadline) return kAudioTimeoutError;
        PulseWaiter w;
        OSStatus status = context->run(w, reread);
        if (status != kAudioNoError) return status;
    }
}

// ---------------------------------------------------------------- PulseHardware

PulseHardware::PulseHardware(MainQueue& mainQueue) : PulseHardware(mainQueue, Options{}) {}

PulseHardware::PulseHardware(MainQueue& mainQueue, Options options)
    : impl_(std::make_shared<Impl>(mainQueue, options)) {
    PulseDeviceMirror* mirror = impl_->mirror.get();
    PulseCaptures* captures = impl_->captures.get();
    PulseContext::Hooks hooks;
    PulseContext* context = impl_->context.get();
    hooks.ready = [mirror, context](pa_context* c) {
        mirror->sync(c, pa_threaded_mainloop_get_api(context->loop()));
    };
    hooks.lost = [mirror, captures] {
        captures->loseAll();
        mirror->lost();
    };
    hooks.event = [mirror](pa_context* c, pa_subscription_event_type_t t, uint32_t index) {
        mirror->onEvent(c, t, index);
    };
    hooks.closing = [mirror, captures] {
        captures->releaseAll();
        mirror->close();
    };
    impl_->context->start(std::move(hooks));
    waitUntilConnected(impl_->connectTimeout);
}

PulseHardware::~PulseHardware() {
    impl_->icons->stop();
    impl_->context->shutdown();
    impl_->mirror->dropListeners();
}

void PulseHardware::iconThemeChanged() { impl_->icons->refresh(); }

bool PulseHardware::isConnected() const { return impl_->mirror->isConnected(); }

bool PulseHardware::waitUntilConnected(double seconds) {
    const PulseDeviceMirror& m = *impl_->mirror;
    return impl_->mirror->waitFor([&] { return m.connected(); }, seconds);
}

bool PulseHardware::settle() {
    // Answers come in the order of requests, and the server sends the events of a change
    // before it answers a request that reaches it later. So: a round trip, a second one
    // (events of changes made in the same batch as the first request come after its
    // answer), then more until no fetch started by an event is pending and no listener
    // block waits for the server to name its new default.
    PulseDeviceMirror& m = *impl_->mirror;
    for (int round = 0; round < 20; ++round) {
        PulseWaiter w;
        OSStatus status = impl_->context->run(w, [&](pa_context* c, PulseWaiter& wt) { return m.fetchServer(c, wt); });
        if (status != kAudioNoError) return false;
        if (round == 0) continue;
        {
            LoopLock lock(*impl_->context);
            if (m.fetchesPending()) continue;
        }
        if (!m.waitFor([&] { return !m.holding(); }, PulseDeviceMirror::kDefaultWaitSeconds + 1.0)) return false;
        LoopLock lock(*impl_->context);
        if (!m.fetchesPending()) return isConnected();
    }
    return false;
}

OSStatus PulseHardware::getPropertyDataSize(AudioObjectID object, const PropertyAddress& address, uint32_t& size) {
    if (object == kAudioObjectSystemObject && address.selector == kPropDevices) {
        std::lock_guard lock(impl_->mirror->mutex());
        size = uint32_t(impl_->mirror->listedIDs().size() * sizeof(AudioObjectID));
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
    const PulseDeviceMirror& m = *impl_->mirror;
    std::lock_guard lock(m.mutex());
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
    const PulseDevice* d = m.device(object);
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
        std::lock_guard lock(impl_->mirror->mutex());
        const PulseDevice* d = impl_->mirror->device(object);
        if (!d || !d->listed) return false;
        if (address.selector == kPropName || address.selector == kPropUID || address.selector == kPropCanBeDefault)
            return true;
    }
    PropertyValue value{uint32_t(0)};
    return getPropertyData(object, address, value) == kAudioNoError;
}

OSStatus PulseHardware::setPropertyData(AudioObjectID object, const PropertyAddress& address,
                                        const PropertyValue& value) {
    PulseDeviceMirror& m = *impl_->mirror;
    PulseContext& context = *impl_->context;
    if (object == kAudioObjectSystemObject) {
        if (address.selector != kPropDefaultInput && address.selector != kPropDefaultOutput)
            return address.selector == kPropDevices ? kAudioIllegalOperationError : kAudioUnknownPropertyError;
        const auto* id = std::get_if<uint32_t>(&value);
        if (!id) return kAudioBadPropertySizeError;
        const bool output = address.selector == kPropDefaultOutput;
        std::string name, before;
        {
            std::lock_guard lock(m.mutex());
            const PulseDevice* d = m.device(*id);
            if (!d || !d->listed || d->output != output) return kAudioBadObjectError;
            name = d->name;
            before = m.defaultName(output);
        }
        PulseWaiter w;
        OSStatus status = context.run(w, [&](pa_context* c, PulseWaiter& wt) {
            return wt.add(output ? pa_context_set_default_sink(c, name.c_str(), &onWaitedSuccess, &wt)
                                 : pa_context_set_default_source(c, name.c_str(), &onWaitedSuccess, &wt)) &&
                   m.fetchServer(c, wt);
        });
        if (status != kAudioNoError) return status;
        status = impl_->confirm([&] { return m.defaultName(output) == name || m.defaultName(output) != before; },
                                [&](pa_context* c, PulseWaiter& wt) { return m.fetchServer(c, wt); });
        if (status == kAudioTimeoutError) {
            // Another program put its own device back before we ever saw ours: nobody would
            // hear of our switch being undone, so say the default changed.
            LoopLock lock(context);
            m.defaultUndone(output);
        }
        return status;
    }

    bool output = false;
    uint32_t index = PA_INVALID_INDEX;
    pa_cvolume volume{}, volumeBefore{};
    int mute = 0;
    {
        std::lock_guard lock(m.mutex());
        const PulseDevice* d = m.device(object);
        if (!d || !d->listed) return kAudioBadObjectError;
        output = d->output;
        index = d->index;
        volumeBefore = d->volume;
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
    PulseWaiter w;
    // The write and a fresh read of the device go together: when the read is answered the
    // write was too, and the mirror holds what the server now reports.
    OSStatus status = context.run(w, [&](pa_context* c, PulseWaiter& wt) {
        pa_operation* write;
        if (output)
            write = isVolume ? pa_context_set_sink_volume_by_index(c, index, &volume, &onWaitedSuccess, &wt)
                             : pa_context_set_sink_mute_by_index(c, index, mute, &onWaitedSuccess, &wt);
        else
            write = isVolume ? pa_context_set_source_volume_by_index(c, index, &volume, &onWaitedSuccess, &wt)
                             : pa_context_set_source_mute_by_index(c, index, mute, &onWaitedSuccess, &wt);
        return wt.add(write) && m.fetchDevice(c, output, index, wt);
    });
    if (status != kAudioNoError) return status;
    // The server keeps volumes in its own form: allow for its rounding.
    auto near = [](const pa_cvolume& a, const pa_cvolume& b) {
        if (a.channels != b.channels) return false;
        for (unsigned ch = 0; ch < a.channels; ++ch) {
            const auto diff = int64_t(a.values[ch]) - int64_t(b.values[ch]);
            if (diff < -kVolumeSlack || diff > kVolumeSlack) return false;
        }
        return true;
    };
    // Mute has no third value: another program's later toggle looks like the old one.
    auto shows = [&] {
        const PulseDevice* d = m.device(object);
        if (!d) return true;  // gone: nothing left to read back
        if (!isVolume) return d->mute == (mute != 0);
        return near(d->volume, volume) || !near(d->volume, volumeBefore);
    };
    return impl_->confirm(shows,
                          [&](pa_context* c, PulseWaiter& wt) { return m.fetchDevice(c, output, index, wt); });
}

OSStatus PulseHardware::addPropertyListener(AudioObjectID object, const PropertyAddress& address,
                                            std::function<void()> block, Registration& registration) {
    if (!block) return kAudioIllegalOperationError;
    if (object == kAudioObjectSystemObject) {
        if (address.selector != kPropDevices && address.selector != kPropDefaultInput &&
            address.selector != kPropDefaultOutput)
            return kAudioUnknownPropertyError;
    } else {
        std::lock_guard lock(impl_->mirror->mutex());
        const PulseDevice* d = impl_->mirror->device(object);
        if (!d || !d->listed) return kAudioBadObjectError;
        if (address.selector != kPropVolume && address.selector != kPropMute) return kAudioUnknownPropertyError;
    }
    registration = impl_->mirror->addListener(object, address, std::move(block));
    return kAudioNoError;
}

Registration PulseHardware::addConnectionListener(std::function<void()> block) {
    if (!block) return {};
    return impl_->mirror->addConnectionListener(std::move(block));
}

OSStatus PulseHardware::createAggregateDevice(const AggregateDescription& description, AudioObjectID& outDevice) {
    return impl_->aggregates.create(description, outDevice);
}

OSStatus PulseHardware::destroyAggregateDevice(AudioObjectID device) { return impl_->aggregates.destroy(device); }

OSStatus PulseHardware::repairAggregateDevice(AudioObjectID device, const AggregateDescription& description,
                                              uint32_t& repaired) {
    return impl_->aggregates.repair(device, description, repaired);
}

OSStatus PulseHardware::destroyAggregateRemains(const std::string& uid, uint32_t& removed) {
    return impl_->aggregates.destroyRemains(uid, removed);
}

CaptureFormat PulseHardware::captureFormat() {
    const PulseDeviceMirror& m = *impl_->mirror;
    std::lock_guard lock(m.mutex());
    const PulseDevice* d = m.findByName(false, m.defaultSourceName());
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
        if (const PulseDevice* d = m.findByName(false, m.defaultSourceName())) rate = d->rate;
    }
    return impl_->captures->start(rate, framesPerBuffer, std::move(onBuffer), error, std::move(onLost));
}
