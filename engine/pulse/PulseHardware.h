#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "../MainQueue.h"
#include "../hal/AudioHardware.h"

// The audio hardware layer on a PulseAudio server (or PipeWire through pipewire-pulse).
// The parts: PulseContext (connection, reconnect, waited requests), PulseDeviceMirror
// (devices and defaults) with PulsePendingWrites (our writes until the server settles them)
// and PulseListeners, PulseAggregateGraphs (module graphs), PulseCapture (meter).
//
// libpulse runs on a thread of its own. A mirror of the server's sinks, sources and
// defaults, kept current by subscription events, serves every read without a round trip;
// writes are sent and not waited for, and reads show what was written until the server
// settles or undoes it, which the write listeners hear. Listener blocks only ever run on the main queue. When the
// server goes away the devices disappear, the layer reconnects with a back-off and
// rebuilds the mirror.
class PulseHardware : public AudioHardware {
public:
    struct Options {
        std::string server;              // empty: PULSE_SERVER, else the session's default
        double operationTimeout = 5.0;   // bound of every waited request, seconds
        double connectTimeout = 2.0;     // how long the constructor waits for the first mirror
        std::string applicationName = "Pebblequart";
        // Finds a themed icon's file by name (off the loop thread); empty: the XDG icon folders.
        std::function<std::optional<std::string>(const std::string& iconName)> iconLookup;
    };

    explicit PulseHardware(MainQueue& mainQueue);
    PulseHardware(MainQueue& mainQueue, Options options);
    ~PulseHardware() override;
    PulseHardware(const PulseHardware&) = delete;
    PulseHardware& operator=(const PulseHardware&) = delete;

    // AudioHardware
    OSStatus getPropertyDataSize(AudioObjectID object, const PropertyAddress& address, uint32_t& size) override;
    OSStatus getPropertyData(AudioObjectID object, const PropertyAddress& address, PropertyValue& value) override;
    OSStatus setPropertyData(AudioObjectID object, const PropertyAddress& address, const PropertyValue& value) override;
    bool hasProperty(AudioObjectID object, const PropertyAddress& address) override;
    OSStatus addPropertyListener(AudioObjectID object, const PropertyAddress& address, std::function<void()> block,
                                 Registration& registration) override;
    Registration addWriteListener(AudioObjectID object, const PropertyAddress& address,
                                  std::function<void(const WriteOutcome&)> block) override;
    OSStatus createAggregateDevice(const AggregateDescription& description, AudioObjectID& outDevice) override;
    OSStatus destroyAggregateDevice(AudioObjectID device) override;
    void repairAggregateDevice(AudioObjectID device, const AggregateDescription& description,
                               RepairDone done) override;
    OSStatus destroyAggregateRemains(const std::string& uid, uint32_t& removed) override;
    CaptureFormat captureFormat() override;
    std::unique_ptr<CaptureStream> startCapture(uint32_t framesPerBuffer, CaptureCallback onBuffer,
                                                std::string& error, CaptureLostCallback onLost = {}) override;
    Registration addConnectionListener(std::function<void()> block) override;

    // The desktop's icon theme changed: device icons are looked up again (in the background;
    // a device takes its new icon file when it is found).
    void iconThemeChanged();

    // Connected, with the mirror built.
    bool isConnected() const;
    // Waits until connected; false when `seconds` pass first.
    bool waitUntilConnected(double seconds);
    // Waits until every change the server announced before the call has reached the mirror
    // (and its listener blocks are posted), and our writes are settled. False when not
    // connected or on timeout. For tests and benchmarks.
    bool settle();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};
