#pragma once
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../hal/AudioHardware.h"
#include "PulseContext.h"
#include "PulseDeviceMirror.h"

// Aggregate devices as module graphs on the server: an output is a combine sink over its
// members; an input is a hidden null sink (the mixer) fed by one loopback per member, with
// a source remapped from the mixer's monitor. Everything we load carries our marks.
class PulseAggregateGraphs {
public:
    PulseAggregateGraphs(PulseContext& context, PulseDeviceMirror& mirror) : context_(context), mirror_(mirror) {}

    // Not on the loop thread.
    OSStatus create(const AggregateDescription& description, AudioObjectID& outDevice);
    OSStatus destroy(AudioObjectID device);

private:
    OSStatus loadModule(const std::string& name, const std::string& arguments, bool output, uint32_t& index);
    OSStatus unloadModule(uint32_t index);
    void unloadAll(const std::vector<uint32_t>& modules);

    PulseContext& context_;
    PulseDeviceMirror& mirror_;
    std::mutex mastersMutex_;
    std::map<std::string, std::string> masters_;  // aggregate UID -> the member it was asked to follow
};

// Values for the module-argument syntax of the sound server.
namespace pulse_args {
// A plain argument value: double-quoted, with backslash, quote and tick escaped.
std::string quote(const std::string& value);
// A properties argument (sink_properties=...): 'key="value" ...', every value escaped so
// that the property parser gives back exactly the value.
std::string properties(const std::vector<std::pair<std::string, std::string>>& properties);
}  // namespace pulse_args
