#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../MainQueue.h"
#include "../hal/AudioHardware.h"
#include "PulseContext.h"
#include "PulseDeviceMirror.h"

// Aggregate devices as module graphs on the server: an output is a combine sink over its
// members; an input is a hidden null sink (the mixer) fed by one loopback per member, with
// a source remapped from the mixer's monitor. Everything we load carries our marks, so
// what an earlier attempt left behind is found again.
class PulseAggregateGraphs {
public:
    PulseAggregateGraphs(PulseContext& context, PulseDeviceMirror& mirror, MainQueue& mainQueue);
    ~PulseAggregateGraphs();

    // Not on the loop thread.
    OSStatus create(const AggregateDescription& description, AudioObjectID& outDevice);
    OSStatus destroy(AudioObjectID device);
    // An input member's loopback unloads itself when the member goes away: each member that
    // is present again gets a new one. Costs nothing while every present member is one
    // already seen feeding the mixer; otherwise it asks the server which members the mixer
    // hears, and `done` runs on the main queue once the server has answered.
    void repair(AudioObjectID device, const AggregateDescription& description, AudioHardware::RepairDone done);
    OSStatus destroyRemains(const std::string& uid, uint32_t& removed);

    // Loop thread: the connection ended, repairs on their way fail; the loop stops, they are dropped.
    void lost();
    void close();

private:
    struct Repair;
    void repairStreams(Repair& repair, const pa_source_output_info* i, int eol);
    void repairLoaded(Repair& repair, bool ok);
    void finish(Repair& repair);
    static void onRepairStream(pa_context* c, const pa_source_output_info* i, int eol, void* userdata);
    static void onRepairLoaded(pa_context* c, uint32_t index, void* userdata);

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
    MainQueue& mainQueue_;
    // Repairs on their way, by serial; libpulse holds their addresses. Loop lock held.
    std::map<uint64_t, std::unique_ptr<Repair>> repairs_;
    uint64_t nextRepair_ = 1;
    // Per input aggregate UID: each member's UID -> the member device last seen with its
    // loopback (a member that comes back is a new device).
    std::mutex linkedMutex_;
    std::map<std::string, std::map<std::string, AudioObjectID>> linked_;
};
