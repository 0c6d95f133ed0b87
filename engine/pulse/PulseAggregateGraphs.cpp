#include "PulseAggregateGraphs.h"

#include <set>
#include <type_traits>

namespace {

constexpr const char* kMixerSuffix = ".mixer";

// A name PulseAudio keeps as given (others it renames, or refuses the module). pipewire-pulse
// would keep more, but its combine sink puts the name unquoted into the configuration of
// the stream it makes, so the same rule holds there.
bool isDeviceName(const std::string& name) {
    constexpr size_t kMaxName = 127;
    if (name.empty() || name.size() > kMaxName) return false;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!plain && c != '.' && c != '-' && c != '_') return false;
    }
    return true;
}

void onModuleLoaded(pa_context*, uint32_t index, void* userdata) {
    auto* w = static_cast<PulseWaiter*>(userdata);
    w->index = index;
    w->step(index != PA_INVALID_INDEX);
}

// Collects the owner modules of the streams that carry one aggregate's mark, and the
// sources its record streams (the loopbacks' other ends) read.
struct PulseMarkedStreamScan : PulseWaiter {
    std::string uid;
    std::vector<uint32_t> modules;
    std::set<uint32_t> sources;

    template <class Info>
    static void onStream(pa_context*, const Info* i, int eol, void* userdata) {
        auto* w = static_cast<PulseMarkedStreamScan*>(static_cast<PulseWaiter*>(userdata));
        const char* mark = i ? pa_proplist_gets(i->proplist, kPropAggregateUID) : nullptr;
        if (mark && w->uid == mark) {
            if (i->owner_module != PA_INVALID_INDEX) w->modules.push_back(i->owner_module);
            if constexpr (std::is_same_v<Info, pa_source_output_info>) w->sources.insert(i->source);
        }
        if (eol != 0) w->step(eol > 0);
    }
};

// The loopback that feeds `member` into an input aggregate's mixer; nullopt when a name
// cannot be given to this server.
std::optional<std::string> loopbackArguments(const AggregateDescription& description, const std::string& member,
                                             pulse_args::Syntax syntax) {
    auto memberName = pulse_args::value(member, syntax);
    auto mixerName = pulse_args::value(description.uid + kMixerSuffix, syntax);
    if (!memberName || !mixerName) return std::nullopt;
    const std::string streamProperties =
        pulse_args::properties({{PA_PROP_MEDIA_NAME, description.name}, {kPropAggregateUID, description.uid}}, syntax);
    return "source=" + *memberName + " sink=" + *mixerName + " source_dont_move=true sink_dont_move=true" +
           " sink_input_properties=" + streamProperties + " source_output_properties=" + streamProperties;
}

}  // namespace

OSStatus PulseAggregateGraphs::loadModule(const std::string& name, const std::string& arguments, uint32_t& index) {
    PulseWaiter w;
    OSStatus status = context_.run(w, [&](pa_context* c, PulseWaiter& wt) {
        return wt.add(pa_context_load_module(c, name.c_str(), arguments.c_str(), &onModuleLoaded, &wt));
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

std::optional<std::pair<AudioObjectID, std::string>> PulseAggregateGraphs::waitForDeviceOf(bool sink, uint32_t module,
                                                                                           const std::string& uid,
                                                                                           const std::string& role) {
    // The module's answer and the new device's event come in either order (pipewire-pulse
    // answers the load last), so the mirror is watched until the device is in it.
    PulseDeviceMirror& m = mirror_;
    std::optional<std::pair<AudioObjectID, std::string>> found;
    m.waitFor(
        [&] {
            for (const auto& [index, d] : sink ? m.sinks() : m.sources()) {
                const bool marked = d.ownerModule == PA_INVALID_INDEX && d.aggregateUID == uid && d.role == role;
                if (d.ownerModule == module || marked) {
                    found = std::pair{d.id, d.name};
                    return true;
                }
            }
            return false;
        },
        context_.operationTimeout());
    return found;
}

size_t PulseAggregateGraphs::unloadMarked(const std::string& uid) {
    {
        std::lock_guard lock(linkedMutex_);
        linked_.erase(uid);
    }
    PulseDeviceMirror& m = mirror_;
    PulseMarkedStreamScan scan;
    scan.uid = uid;
    context_.run(scan, [](pa_context* c, PulseWaiter& wt) {
        return wt.add(pa_context_get_sink_input_info_list(c, &PulseMarkedStreamScan::onStream<pa_sink_input_info>,
                                                          &wt)) &&
               wt.add(pa_context_get_source_output_info_list(
                   c, &PulseMarkedStreamScan::onStream<pa_source_output_info>, &wt));
    });
    // Streams first (the loopbacks), then sources, then sinks: each before what it feeds on.
    std::vector<uint32_t> modules = scan.modules;
    {
        std::lock_guard lock(m.mutex());
        for (const auto* map : {&m.sources(), &m.sinks()})
            for (const auto& [index, d] : *map)
                if (d.aggregateUID == uid && d.ownerModule != PA_INVALID_INDEX) modules.push_back(d.ownerModule);
    }
    std::set<uint32_t> tried;
    size_t unloaded = 0;
    for (uint32_t module : modules)
        if (tried.insert(module).second && unloadModule(module) == kAudioNoError) ++unloaded;
    m.waitFor(
        [&] {
            for (const auto* map : {&m.sources(), &m.sinks()})
                for (const auto& [index, d] : *map)
                    if (d.aggregateUID == uid) return false;
            return true;
        },
        context_.operationTimeout());
    return unloaded;
}

OSStatus PulseAggregateGraphs::create(const AggregateDescription& description, AudioObjectID& outDevice) {
    PulseDeviceMirror& m = mirror_;
    const bool output = !description.input;
    const std::string& uid = description.uid;
    // The longest name made from the UID is an input device's mixer's monitor.
    if (description.subdevices.empty() || !isDeviceName(uid + kMixerSuffix + ".monitor"))
        return kAudioIllegalOperationError;
    if (description.name.find('\0') != std::string::npos) return kAudioIllegalOperationError;
    pulse_args::Syntax syntax;
    std::map<std::string, AudioObjectID> members;
    {
        std::lock_guard lock(m.mutex());
        if (!m.connected()) return kAudioBadObjectError;
        for (const auto& member : description.subdevices) {
            const PulseDevice* d = m.findByName(output, member);
            if (!d || !d->present) return kAudioBadObjectError;
            members[member] = d->id;
        }
        if (m.findByName(true, uid) || m.findByName(false, uid)) return kAudioIllegalOperationError;
        syntax = m.argumentSyntax();
    }

    // Every argument is written before anything is loaded: a member the server cannot be
    // given by name (or that would split the member list) fails the creation up front.
    const std::string mixer = uid + kMixerSuffix;
    auto value = [&](const std::string& text) { return pulse_args::value(text, syntax); };
    auto properties = [&](const pulse_args::Properties& list) { return pulse_args::properties(list, syntax); };
    const pulse_args::Properties marks = {{kPropAggregateUID, uid},
                                          {kPropAggregateName, pulse_args::encode(description.name)}};
    auto deviceProperties = [&](pulse_args::Properties list) {
        list.insert(list.begin(), {PA_PROP_DEVICE_DESCRIPTION, description.name});
        list.insert(list.end(), marks.begin(), marks.end());
        return properties(list);
    };
    struct Load {
        const char* module;
        std::string arguments;
    };
    std::vector<Load> loads;
    if (output) {
        std::string slaves;
        for (const auto& member : description.subdevices) {
            if (member.find(',') != std::string::npos) return kAudioBadObjectError;
            slaves += (slaves.empty() ? "" : ",") + member;
        }
        auto sinkName = value(uid), members = value(slaves);
        if (!sinkName || !members) return kAudioBadObjectError;
        loads.push_back({"module-combine-sink", "sink_name=" + *sinkName + " slaves=" + *members +
                                                    " sink_properties=" + deviceProperties({})});
    } else {
        auto mixerName = value(mixer), monitorName = value(mixer + ".monitor"), sourceName = value(uid);
        if (!mixerName || !monitorName || !sourceName) return kAudioBadObjectError;
        loads.push_back({"module-null-sink", "sink_name=" + *mixerName + " sink_properties=" +
                                                 deviceProperties({{kPropAggregateRole, kRoleMixer}})});
        for (const auto& member : description.subdevices) {
            auto arguments = loopbackArguments(description, member, syntax);
            if (!arguments) return kAudioBadObjectError;
            loads.push_back({"module-loopback", *arguments});
        }
        loads.push_back({"module-remap-source", "master=" + *monitorName + " source_name=" + *sourceName +
                                                    " source_properties=" + deviceProperties({})});
    }

    // What an earlier attempt left under this UID (a load the server completed after we
    // gave up on it, a part another program unloaded) would hold the names or feed the new
    // device.
    unloadMarked(uid);

    std::vector<uint32_t> loaded;
    auto fail = [&](OSStatus status) {
        unloadAll(loaded);
        return status;
    };
    AudioObjectID id = 0;
    for (const Load& load : loads) {
        uint32_t module = PA_INVALID_INDEX;
        OSStatus status = loadModule(load.module, load.arguments, module);
        if (status != kAudioNoError) return fail(status);
        loaded.push_back(module);
        const bool isMixer = !output && &load == &loads.front();
        if (!isMixer && &load != &loads.back()) continue;
        // The server renames what it does not like: the device must carry the name asked for.
        auto made = waitForDeviceOf(output || isMixer, module, uid, isMixer ? kRoleMixer : "");
        if (!made || made->second != (isMixer ? mixer : uid)) return fail(kAudioUnspecifiedError);
        id = made->first;
    }
    if (!output) {
        std::lock_guard lock(linkedMutex_);
        linked_[uid] = std::move(members);
    }
    // Neither module lets one member's clock lead, so the main member goes no further.
    outDevice = id;
    return kAudioNoError;
}

struct PulseAggregateGraphs::Repair {
    struct Member {
        std::string uid;
        AudioObjectID id;
        uint32_t index;
    };
    PulseAggregateGraphs* graphs;
    uint64_t serial;
    AggregateDescription description;
    pulse_args::Syntax syntax;
    std::vector<Member> unchecked;
    std::set<uint32_t> fed;  // the sources the aggregate's loopbacks read
    int loading = 0;
    uint32_t repaired = 0;
    OSStatus status = kAudioNoError;
    AudioHardware::RepairDone done;
};

PulseAggregateGraphs::PulseAggregateGraphs(PulseContext& context, PulseDeviceMirror& mirror, MainQueue& mainQueue)
    : context_(context), mirror_(mirror), mainQueue_(mainQueue) {}

PulseAggregateGraphs::~PulseAggregateGraphs() = default;

void PulseAggregateGraphs::repair(AudioObjectID device, const AggregateDescription& description,
                                  AudioHardware::RepairDone done) {
    auto answer = [&](OSStatus status) {
        mainQueue_.post([done = std::move(done), status] { done(status, 0); });
    };
    PulseDeviceMirror& m = mirror_;
    const std::string& uid = description.uid;
    auto repair = std::make_unique<Repair>();
    {
        std::lock_guard lock(m.mutex());
        if (!m.connected()) return answer(kAudioBadObjectError);
        const PulseDevice* d = m.device(device);
        if (!d || !d->present) return answer(kAudioBadObjectError);
        if (d->aggregateUID.empty() || d->aggregateUID != d->name || d->name != uid)
            return answer(kAudioIllegalOperationError);
        // A combine sink feeds a member that comes back by itself.
        if (d->output) return answer(kAudioNoError);
        const PulseDevice* mixer = m.findByName(true, uid + kMixerSuffix);
        if (!mixer || mixer->aggregateUID != uid || mixer->role != kRoleMixer) return answer(kAudioBadObjectError);
        std::lock_guard linkedLock(linkedMutex_);
        auto& seen = linked_[uid];
        for (const auto& member : description.subdevices) {
            const PulseDevice* source = m.findByName(false, member);
            if (!source || !source->present) continue;  // its loopback is made when it comes back
            auto it = seen.find(member);
            if (it != seen.end() && it->second == source->id) continue;
            repair->unchecked.push_back({member, source->id, source->index});
            // Once per arrival of the member: one the server refused is asked again when it
            // comes back, or at the next connection.
            seen[member] = source->id;
        }
        repair->syntax = m.argumentSyntax();
    }
    if (repair->unchecked.empty()) return answer(kAudioNoError);

    // Which members the mixer hears now: after a restart of ours, or a connection, we know
    // none of them; a member that came back is heard by nothing yet.
    LoopLock lock(context_);
    pa_context* c = context_.ready();
    repair->graphs = this;
    repair->serial = nextRepair_++;
    repair->description = description;
    repair->done = std::move(done);
    Repair& r = *repair;
    repairs_[r.serial] = std::move(repair);
    if (!c || !detach(pa_context_get_source_output_info_list(c, &onRepairStream, &r))) {
        r.status = kAudioBadObjectError;
        finish(r);
    }
}

void PulseAggregateGraphs::onRepairStream(pa_context*, const pa_source_output_info* i, int eol, void* userdata) {
    auto* r = static_cast<Repair*>(userdata);
    r->graphs->repairStreams(*r, i, eol);
}

void PulseAggregateGraphs::repairStreams(Repair& r, const pa_source_output_info* i, int eol) {
    const std::string& uid = r.description.uid;
    if (i) {
        const char* mark = pa_proplist_gets(i->proplist, kPropAggregateUID);
        if (mark && uid == mark) r.fed.insert(i->source);
    }
    if (eol == 0) return;
    pa_context* c = context_.ready();
    if (eol < 0 || !c) {
        // Asked again at the next change of the device list.
        std::lock_guard lock(linkedMutex_);
        auto& seen = linked_[uid];
        for (const auto& member : r.unchecked)
            if (auto it = seen.find(member.uid); it != seen.end() && it->second == member.id) seen.erase(it);
        r.status = kAudioUnspecifiedError;
        finish(r);
        return;
    }
    for (const auto& member : r.unchecked) {
        if (r.fed.count(member.index)) continue;
        auto arguments = loopbackArguments(r.description, member.uid, r.syntax);
        if (arguments &&
            detach(pa_context_load_module(c, "module-loopback", arguments->c_str(), &onRepairLoaded, &r)))
            ++r.loading;
        else
            r.status = kAudioBadObjectError;
    }
    if (r.loading == 0) finish(r);
}

void PulseAggregateGraphs::onRepairLoaded(pa_context*, uint32_t index, void* userdata) {
    auto* r = static_cast<Repair*>(userdata);
    r->graphs->repairLoaded(*r, index != PA_INVALID_INDEX);
}

void PulseAggregateGraphs::repairLoaded(Repair& r, bool ok) {
    if (ok)
        ++r.repaired;
    else
        r.status = kAudioUnspecifiedError;
    if (--r.loading == 0) finish(r);
}

void PulseAggregateGraphs::finish(Repair& r) {
    mainQueue_.post([done = std::move(r.done), status = r.status, repaired = r.repaired] { done(status, repaired); });
    repairs_.erase(r.serial);  // `r` is gone from here on
}

void PulseAggregateGraphs::lost() {
    // Their answers will never come.
    for (auto& [serial, r] : repairs_)
        mainQueue_.post([done = std::move(r->done), repaired = r->repaired] { done(kAudioBadObjectError, repaired); });
    repairs_.clear();
}

void PulseAggregateGraphs::close() { repairs_.clear(); }

OSStatus PulseAggregateGraphs::destroyRemains(const std::string& uid, uint32_t& removed) {
    removed = 0;
    if (uid.empty()) return kAudioIllegalOperationError;
    if (!mirror_.isConnected()) return kAudioBadObjectError;
    removed = uint32_t(unloadMarked(uid));
    return kAudioNoError;
}

OSStatus PulseAggregateGraphs::destroy(AudioObjectID device) {
    PulseDeviceMirror& m = mirror_;
    std::string uid;
    uint32_t owner = PA_INVALID_INDEX;
    {
        std::lock_guard lock(m.mutex());
        const PulseDevice* d = m.device(device);
        if (!d || !d->present) return kAudioBadObjectError;
        // Only what we made: never unload another program's modules.
        if (d->aggregateUID.empty() || d->aggregateUID != d->name || d->ownerModule == PA_INVALID_INDEX)
            return kAudioIllegalOperationError;
        uid = d->aggregateUID;
        owner = d->ownerModule;
    }
    OSStatus status = unloadModule(owner);
    if (status != kAudioNoError) return status;
    // The rest of an input device (its mixer and loopbacks), and whatever else was left
    // under its UID, is found by our mark.
    unloadMarked(uid);
    // Unloading is finished by the server after it answered: wait until the device is gone.
    m.waitFor([&] { return m.device(device) == nullptr; }, context_.operationTimeout());
    return kAudioNoError;
}
