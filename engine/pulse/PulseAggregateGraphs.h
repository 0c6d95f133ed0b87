#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../hal/AudioHardware.h"
#include "PulseContext.h"
#include "PulseDeviceMirror.h"

// Aggregate devices as module graphs on the server: an output is a combine sink over its
// members; an input is a hidden null sink (the mixer) fed by one loopback per member, with
// a source remapped from the mixer's monitor. Everything we load carries our marks, so
// what an earlier attempt left behind is found again.
class PulseAggregateGraphs {
public:
    PulseAggregateGraphs(PulseContext& context, PulseDeviceMirror& mirror) : context_(context), mirror_(mirror) {}

    // Not on the loop thread.
    OSStatus create(const AggregateDescription& description, AudioObjectID& outDevice);
    OSStatus destroy(AudioObjectID device);
    // An input member's loopback unloads itself when the member goes away: each member that
    // is present again gets a new one. Costs nothing while every present member is one
    // already seen feeding the mixer.
    OSStatus repair(AudioObjectID device, const AggregateDescription& description, uint32_t& repaired);
    OSStatus destroyRemains(const std::string& uid, uint32_t& removed);

private:
    OSStatus loadModule(const std::string& name, const std::string& arguments, uint32_t& index);
    OSStatus unloadModule(uint32_t index);
    void unloadAll(const std::vector<uint32_t>& modules);
    // The device (identifier, name) a module made, watched for until it is in the mirror;
    // nullopt when it does not come within the bound.
    std::optional<std::pair<AudioObjectID, std::string>> waitForDeviceOf(bool sink, uint32_t module,
                                                                        const std::string& uid,
                                                                        const std::string& role);
    // Unloads every module whose sinks, sources or streams carry the mark `uid`, and waits
    // until its sinks and sources are gone; returns how many were unloaded.
    size_t unloadMarked(const std::string& uid);

    PulseContext& context_;
    PulseDeviceMirror& mirror_;
    // Per input aggregate UID: each member's UID -> the member device last seen with its
    // loopback (a member that comes back is a new device).
    std::mutex linkedMutex_;
    std::map<std::string, std::map<std::string, AudioObjectID>> linked_;
};
