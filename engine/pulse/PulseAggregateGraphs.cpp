#include "PulseAggregateGraphs.h"

namespace {

constexpr const char* kMixerSuffix = ".mixer";

void onModuleLoaded(pa_context*, uint32_t index, void* userdata) {
    auto* w = static_cast<PulseWaiter*>(userdata);
    w->index = index;
    w->step(index != PA_INVALID_INDEX);
}

// Collects the owner modules of the sink inputs playing into one sink.
struct PulseSinkInputScan : PulseWaiter {
    uint32_t sink = PA_INVALID_INDEX;
    std::vector<uint32_t> modules;

    static void onSinkInput(pa_context*, const pa_sink_input_info* i, int eol, void* userdata) {
        auto* w = static_cast<PulseSinkInputScan*>(static_cast<PulseWaiter*>(userdata));
        if (i && i->sink == w->sink && i->owner_module != PA_INVALID_INDEX) w->modules.push_back(i->owner_module);
        if (eol != 0) w->step(eol > 0);
    }
};

}  // namespace

OSStatus PulseAggregateGraphs::loadModule(const std::string& name, const std::string& arguments, bool output,
                                     uint32_t& index) {
    PulseWaiter w;
    // The list after the load brings the new device into the mirror before we look for it.
    OSStatus status = context_.run(w, [&](pa_context* c, PulseWaiter& wt) {
        return wt.add(pa_context_load_module(c, name.c_str(), arguments.c_str(), &onModuleLoaded, &wt)) &&
               (output ? mirror_.fetchSinks(c, wt) : mirror_.fetchSources(c, wt));
    });
    index = w.index;
    if (status != kAudioNoError && index != PA_INVALID_INDEX) {
        // Loaded, but something after it failed: leave nothing behind.
        unloadModule(index);
        index = PA_INVALID_INDEX;
    }
    return status;
}

OSStatus PulseAggregateGraphs::unloadModule(uint32_t index) {
    PulseWaiter w;
    return context_.run(
        w, [&](pa_context* c, PulseWaiter& wt) { return wt.add(pa_context_unload_module(c, index, &onWaitedSuccess, &wt)); });
}

void PulseAggregateGraphs::unloadAll(const std::vector<uint32_t>& modules) {
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) unloadModule(*it);
}

OSStatus PulseAggregateGraphs::create(const AggregateDescription& description, AudioObjectID& outDevice) {
    PulseDeviceMirror& m = mirror_;
    const bool output = description.stacked.has_value();
    if (description.subdevices.empty() || description.uid.empty()) return kAudioIllegalOperationError;
    if (description.name.find('\0') != std::string::npos || description.uid.find('\0') != std::string::npos)
        return kAudioIllegalOperationError;
    {
        std::lock_guard lock(m.mutex());
        if (!m.connected()) return kAudioBadObjectError;
        for (const auto& member : description.subdevices) {
            const PulseDevice* d = m.findByName(output, member);
            if (!d || !d->listed) return kAudioBadObjectError;
        }
        if (m.findByName(output, description.uid)) return kAudioIllegalOperationError;
    }

    const std::string& uid = description.uid;
    std::vector<uint32_t> loaded;
    auto fail = [&](OSStatus status) {
        unloadAll(loaded);
        return status;
    };
    // The server mangles names it does not like: read back what it made.
    auto madeAs = [&](bool sink, uint32_t module, const std::string& wanted, AudioObjectID* id) {
        std::lock_guard lock(m.mutex());
        for (const auto& [index, d] : sink ? m.sinks() : m.sources()) {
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
        OSStatus status = loadModule("module-combine-sink", args, true, module);
        if (status != kAudioNoError) return status;
        loaded.push_back(module);
        if (!madeAs(true, module, uid, &id)) return fail(kAudioUnspecifiedError);
    } else {
        const std::string mixer = uid + kMixerSuffix;
        std::string args = "sink_name=" + pulse_args::quote(mixer) + " sink_properties=" +
                           pulse_args::properties({{PA_PROP_DEVICE_DESCRIPTION, description.name},
                                                   {kPropAggregateUID, uid},
                                                   {kPropAggregateRole, kRoleMixer}});
        OSStatus status = loadModule("module-null-sink", args, true, module);
        if (status != kAudioNoError) return status;
        loaded.push_back(module);
        if (!madeAs(true, module, mixer, nullptr)) return fail(kAudioUnspecifiedError);
        for (const auto& member : description.subdevices) {
            args = "source=" + pulse_args::quote(member) + " sink=" + pulse_args::quote(mixer) +
                   " source_dont_move=true sink_dont_move=true sink_input_properties=" +
                   pulse_args::properties({{PA_PROP_MEDIA_NAME, description.name}, {kPropAggregateUID, uid}}) +
                   " source_output_properties=" +
                   pulse_args::properties({{PA_PROP_MEDIA_NAME, description.name}, {kPropAggregateUID, uid}});
            status = loadModule("module-loopback", args, false, module);
            if (status != kAudioNoError) return fail(status);
            loaded.push_back(module);
        }
        args = "master=" + pulse_args::quote(mixer + ".monitor") + " source_name=" + pulse_args::quote(uid) +
               " source_properties=" +
               pulse_args::properties({{PA_PROP_DEVICE_DESCRIPTION, description.name}, {kPropAggregateUID, uid}});
        status = loadModule("module-remap-source", args, false, module);
        if (status != kAudioNoError) return fail(status);
        loaded.push_back(module);
        if (!madeAs(false, module, uid, &id)) return fail(kAudioUnspecifiedError);
    }
    {
        std::lock_guard lock(mastersMutex_);
        // Neither module lets one member's clock lead; what was asked is kept.
        masters_[uid] = description.master;
    }
    outDevice = id;
    return kAudioNoError;
}

OSStatus PulseAggregateGraphs::destroy(AudioObjectID device) {
    PulseDeviceMirror& m = mirror_;
    bool output = false;
    std::string uid;
    uint32_t owner = PA_INVALID_INDEX;
    uint32_t mixerIndex = PA_INVALID_INDEX, mixerModule = PA_INVALID_INDEX;
    {
        std::lock_guard lock(m.mutex());
        const PulseDevice* d = m.device(device);
        if (!d || !d->listed) return kAudioBadObjectError;
        // Only what we made: never unload another program's modules.
        if (d->aggregateUID.empty() || d->aggregateUID != d->name || d->ownerModule == PA_INVALID_INDEX)
            return kAudioIllegalOperationError;
        output = d->output;
        uid = d->aggregateUID;
        owner = d->ownerModule;
        if (!output) {
            for (const auto& [index, s] : m.sinks()) {
                if (s.role == kRoleMixer && s.aggregateUID == uid) {
                    mixerIndex = index;
                    mixerModule = s.ownerModule;
                }
            }
        }
    }
    OSStatus status = unloadModule(owner);
    if (status != kAudioNoError) return status;
    if (!output && mixerIndex != PA_INVALID_INDEX) {
        PulseSinkInputScan scan;
        scan.sink = mixerIndex;
        if (context_.run(scan, [](pa_context* c, PulseWaiter& wt) {
                return wt.add(pa_context_get_sink_input_info_list(c, &PulseSinkInputScan::onSinkInput, &wt));
            }) == kAudioNoError)
            unloadAll(scan.modules);
        if (mixerModule != PA_INVALID_INDEX) unloadModule(mixerModule);
    }
    // Unloading is finished by the server after it answered: wait until the device is gone.
    m.waitFor([&] { return m.device(device) == nullptr; }, context_.operationTimeout());
    {
        std::lock_guard lock(mastersMutex_);
        masters_.erase(uid);
    }
    return kAudioNoError;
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
