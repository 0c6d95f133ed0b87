#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "../Registration.h"

using AudioObjectID = uint32_t;
using OSStatus = int32_t;

constexpr uint32_t fourCC(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}
std::string fourCCString(uint32_t code);

constexpr AudioObjectID kAudioObjectSystemObject = 1;
constexpr AudioObjectID kAudioObjectUnknown = 0;
constexpr OSStatus kAudioNoError = 0;

// Statuses the layers return; any non-zero status is a failure.
constexpr OSStatus kAudioUnknownPropertyError = OSStatus(fourCC("who?"));
constexpr OSStatus kAudioBadObjectError = OSStatus(fourCC("!obj"));
constexpr OSStatus kAudioIllegalOperationError = OSStatus(fourCC("nope"));
constexpr OSStatus kAudioBadPropertySizeError = OSStatus(fourCC("!siz"));
constexpr OSStatus kAudioUnspecifiedError = OSStatus(fourCC("what"));
constexpr OSStatus kAudioTimeoutError = OSStatus(fourCC("tout"));

// Selectors
constexpr uint32_t kPropDevices = fourCC("dev#");
constexpr uint32_t kPropDefaultInput = fourCC("dIn ");
constexpr uint32_t kPropDefaultOutput = fourCC("dOut");
constexpr uint32_t kPropName = fourCC("lnam");
constexpr uint32_t kPropManufacturer = fourCC("lmak");
constexpr uint32_t kPropUID = fourCC("uid ");
constexpr uint32_t kPropCanBeDefault = fourCC("dflt");
constexpr uint32_t kPropTransportType = fourCC("tran");
constexpr uint32_t kPropIcon = fourCC("icon");
constexpr uint32_t kPropVolume = fourCC("volm");
constexpr uint32_t kPropMute = fourCC("mute");

// Scopes
constexpr uint32_t kScopeGlobal = fourCC("glob");
constexpr uint32_t kScopeInput = fourCC("inpt");
constexpr uint32_t kScopeOutput = fourCC("outp");

constexpr uint32_t kElementMain = 0;

// Transport codes
constexpr uint32_t kTransportUSB = fourCC("usb ");
constexpr uint32_t kTransportBluetooth = fourCC("blue");
constexpr uint32_t kTransportBuiltIn = fourCC("bltn");
constexpr uint32_t kTransportHDMI = fourCC("hdmi");
constexpr uint32_t kTransportVirtual = fourCC("virt");
constexpr uint32_t kTransportAirPlay = fourCC("airp");
constexpr uint32_t kTransportAggregate = fourCC("grup");

struct PropertyAddress {
    uint32_t selector = 0;
    uint32_t scope = kScopeGlobal;
    uint32_t element = kElementMain;
    bool operator==(const PropertyAddress&) const = default;
    bool operator<(const PropertyAddress& o) const {
        if (selector != o.selector) return selector < o.selector;
        if (scope != o.scope) return scope < o.scope;
        return element < o.element;
    }
};

// An absolute URL ("file:///usr/share/icons/...").
struct Url {
    std::string value;
    bool operator==(const Url&) const = default;
};

using AudioObjectIDList = std::vector<AudioObjectID>;
using PropertyValue = std::variant<uint32_t, float, std::string, AudioObjectIDList, Url>;

// The description handed to the audio system to make an aggregate device.
struct AggregateDescription {
    std::string name;
    std::string uid;
    std::vector<std::string> subdevices;  // member UIDs, in member order
    bool isPrivate = false;
    std::optional<int> stacked;  // 1 for output aggregates, absent for input ones
    std::string master;          // the member whose clock leads
    // The configuration's direction, as its store files it: "input" exactly makes an input
    // device, anything else an output one. Not "stacked", which only "output" exactly sets.
    bool input = false;
    bool operator==(const AggregateDescription&) const = default;
};

// What became of a write the layer took (one whose setPropertyData answered 0).
struct WriteOutcome {
    // Settled: the audio system shows the written value. Undone: it refused the write, or
    // shows another value (its own, another program's, or one written after it).
    enum class Result { Settled, Undone };
    Result result = Result::Settled;
    AudioObjectID object = kAudioObjectUnknown;
    PropertyAddress address;
    PropertyValue written{uint32_t(0)};
    // What the property reads once the write is over; absent when it reads as nothing (no
    // default device, the device gone, the audio system gone).
    std::optional<PropertyValue> value;
    bool settled() const { return result == Result::Settled; }
};

// A running capture of the default input. Dropping it stops the capture.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    virtual bool isRunning() const = 0;
    virtual void stop() = 0;
};

struct CaptureFormat {
    double sampleRate = 0;
    uint32_t channelCount = 0;
};

// channel0 is null when the buffer carries no float data. Runs on the layer's own thread.
using CaptureCallback = std::function<void(const float* channel0, uint32_t frames)>;
// Runs on the main queue when a capture ends by itself (the audio system went away, the
// stream failed); never after stop() or once the stream is dropped.
using CaptureLostCallback = std::function<void()>;

class AudioHardware {
public:
    virtual ~AudioHardware() = default;

    // Size in bytes of the value (4 per identifier for lists, bytes for strings).
    virtual OSStatus getPropertyDataSize(AudioObjectID object, const PropertyAddress& address, uint32_t& size) = 0;
    // `value` says by its alternative which type the caller wants; on failure it stays as it was.
    // For an identifier list, value's current length is the number of identifiers asked for.
    virtual OSStatus getPropertyData(AudioObjectID object, const PropertyAddress& address, PropertyValue& value) = 0;
    virtual OSStatus setPropertyData(AudioObjectID object, const PropertyAddress& address, const PropertyValue& value) = 0;
    virtual bool hasProperty(AudioObjectID object, const PropertyAddress& address) = 0;
    // `block` runs on the main queue after each change of the property. Dropping the
    // registration removes the listener.
    virtual OSStatus addPropertyListener(AudioObjectID object, const PropertyAddress& address,
                                         std::function<void()> block, Registration& registration) = 0;
    // A write taken may be carried out later, or not at all; reads show the written value
    // meanwhile. `block` runs on the main queue once for every write of the property at
    // `address` of `object` that the layer takes, when the audio system has settled or undone
    // it: in the order the writes were made, and before the property's listeners hear of
    // what it changed. A write that another one of the same property follows before it is
    // settled ends with that one (settled when both wrote the same value). Dropping the
    // registration removes the listener.
    [[nodiscard]] virtual Registration addWriteListener(AudioObjectID object, const PropertyAddress& address,
                                                        std::function<void(const WriteOutcome&)> block) = 0;
    // `block` runs on the main queue each time the layer has connected to the audio system
    // and its view of the devices is whole again: for every connection made after this call
    // (a first one that comes late, and each one after the audio system came back), not for
    // one that already stands; before the device-list listeners hear of that connection's
    // devices. Dropping the registration removes the listener.
    [[nodiscard]] virtual Registration addConnectionListener(std::function<void()> block) = 0;
    virtual OSStatus createAggregateDevice(const AggregateDescription& description, AudioObjectID& outDevice) = 0;
    virtual OSStatus destroyAggregateDevice(AudioObjectID device) = 0;
    // Puts back into the present aggregate `device`, made from `description`, the members
    // the audio system dropped from it while it stayed: an input member that was unplugged
    // and is present again; a member that is not present waits. Returns at once: `done` runs
    // on the main queue, once, with the status and how many members were taken back.
    using RepairDone = std::function<void(OSStatus status, uint32_t repaired)>;
    virtual void repairAggregateDevice(AudioObjectID device, const AggregateDescription& description,
                                       RepairDone done) = 0;
    // Removes what is left of the aggregate device `uid` when the device itself is gone
    // (parts that a crash or another program left behind); `removed` counts them.
    virtual OSStatus destroyAggregateRemains(const std::string& uid, uint32_t& removed) = 0;

    // The level monitor's source: the default input's format, and a capture of it in
    // buffers of `framesPerBuffer`. startCapture returns null and sets `error` on failure.
    virtual CaptureFormat captureFormat() = 0;
    virtual std::unique_ptr<CaptureStream> startCapture(uint32_t framesPerBuffer, CaptureCallback onBuffer,
                                                        std::string& error, CaptureLostCallback onLost = {}) = 0;
};

// Typed helpers over getPropertyData: a value of another type than asked counts as failure.
template <class T>
OSStatus getProperty(AudioHardware& hw, AudioObjectID object, const PropertyAddress& address, T& out) {
    PropertyValue v{out};
    OSStatus status = hw.getPropertyData(object, address, v);
    if (status != kAudioNoError) return status;
    if (auto* p = std::get_if<T>(&v)) {
        out = std::move(*p);
        return kAudioNoError;
    }
    return kAudioBadPropertySizeError;
}
