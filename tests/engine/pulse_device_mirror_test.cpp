// The sound-server layer's mirror fed with server records made here, for what no private
// server can show: devices with ports, whose active port comes and goes (an HDMI output
// whose monitor is switched off, an analog input with nothing in its jack).
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include <memory>

#include "engine/pulse/PulseDeviceMirror.h"
#include "support/ManualMainQueue.h"

namespace {

// One sink or source record with a single port, owning what the record points to.
struct Record {
    explicit Record(bool output, uint32_t index, const char* name) : output(output) {
        props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_DEVICE_DESCRIPTION, name);
        pa_cvolume_set(&volume, 2, PA_VOLUME_NORM);
        sink.name = source.name = name;
        sink.index = source.index = index;
        sink.proplist = source.proplist = props;
        sink.volume = source.volume = volume;
        sink.owner_module = source.owner_module = PA_INVALID_INDEX;
        source.monitor_of_sink = PA_INVALID_INDEX;
        sinkPort.name = sourcePort.name = "port-0";
        sinkPorts[0] = &sinkPort;
        sourcePorts[0] = &sourcePort;
    }
    ~Record() { pa_proplist_free(props); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    // A device without ports (a null sink), or with its one port in the state given.
    void port(std::optional<int> available) {
        sinkPort.available = sourcePort.available = available.value_or(PA_PORT_AVAILABLE_UNKNOWN);
        sink.n_ports = source.n_ports = available ? 1 : 0;
        sink.ports = available ? sinkPorts : nullptr;
        source.ports = available ? sourcePorts : nullptr;
        sink.active_port = available ? &sinkPort : nullptr;
        source.active_port = available ? &sourcePort : nullptr;
    }
    void applyTo(PulseDeviceMirror& mirror) const {
        if (output)
            mirror.applySink(&sink);
        else
            mirror.applySource(&source);
    }

    bool output;
    pa_proplist* props = nullptr;
    pa_cvolume volume{};
    pa_sink_info sink{};
    pa_source_info source{};
    pa_sink_port_info sinkPort{};
    pa_source_port_info sourcePort{};
    pa_sink_port_info* sinkPorts[1]{};
    pa_source_port_info* sourcePorts[1]{};
};

std::vector<std::string> listedNames(const PulseDeviceMirror& mirror) {
    std::lock_guard lock(mirror.mutex());
    std::vector<std::string> names;
    for (AudioObjectID id : mirror.listedIDs()) names.push_back(mirror.device(id)->name);
    return names;
}

}  // namespace

TEST(PulseMirror, ADeviceWhoseActivePortIsUnavailableIsPresentOnlyWhileItIsAvailable) {
    for (bool output : {true, false}) {
        SCOPED_TRACE(output ? "sink" : "source");
        ManualMainQueue queue;
        auto mirror = std::make_shared<PulseDeviceMirror>(queue, nullptr);
        int listChanges = 0;
        Registration listening = mirror->addListener(kAudioObjectSystemObject, {kPropDevices, kScopeGlobal, 0},
                                                     [&] { ++listChanges; });
        Record plain(output, 1, "pq_plain");
        plain.port(std::nullopt);
        Record jack(output, 2, "pq_jack");
        jack.port(PA_PORT_AVAILABLE_YES);
        plain.applyTo(*mirror);
        jack.applyTo(*mirror);
        queue.drain();
        ASSERT_EQ(listedNames(*mirror), (std::vector<std::string>{"pq_plain", "pq_jack"}));
        AudioObjectID jackID = 0;
        {
            std::lock_guard lock(mirror->mutex());
            jackID = mirror->findByName(output, "pq_jack")->id;
        }

        struct Step {
            int available;
            bool present;
        } steps[] = {{PA_PORT_AVAILABLE_NO, false},
                     {PA_PORT_AVAILABLE_NO, false},
                     {PA_PORT_AVAILABLE_UNKNOWN, true},
                     {PA_PORT_AVAILABLE_NO, false},
                     {PA_PORT_AVAILABLE_YES, true}};
        bool present = true;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.available);
            listChanges = 0;
            jack.port(step.available);
            jack.applyTo(*mirror);
            queue.drain();
            EXPECT_EQ(listedNames(*mirror), step.present ? (std::vector<std::string>{"pq_plain", "pq_jack"})
                                                         : (std::vector<std::string>{"pq_plain"}));
            // Its leaving and its return are changes of the list (enforcement runs on them);
            // a record that changes nothing of it is none.
            EXPECT_EQ(listChanges, step.present != present ? 1 : 0);
            present = step.present;
            std::lock_guard lock(mirror->mutex());
            const PulseDevice* d = mirror->device(jackID);
            ASSERT_NE(d, nullptr) << "the same device throughout";
            EXPECT_EQ(d->listed, step.present);
        }
    }
}
