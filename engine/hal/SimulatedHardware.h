#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../MainQueue.h"
#include "AudioHardware.h"

// One device of the simulated audio system. Absent optionals make the matching read fail.
struct SimulatedDevice {
    AudioObjectID id = 0;  // 0: assigned by addDevice
    std::optional<std::string> name;
    std::optional<std::string> manufacturer;
    std::optional<std::string> uid;
    bool hasInput = false;   // 'dflt' is 1 in the input scope
    bool hasOutput = false;  // 'dflt' is 1 in the output scope
    std::optional<uint32_t> transportType;
    std::optional<Url> iconURL;
    // Volume and mute per (scope, element); a missing entry is a missing property.
    std::map<std::pair<uint32_t, uint32_t>, float> volume;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> mute;
    std::optional<AggregateDescription> aggregate;  // set for aggregates made by createAggregateDevice
    // Members an aggregate no longer carries, as a server drops an unplugged input member's
    // feed; repairAggregateDevice takes back those present.
    std::vector<std::string> droppedMembers;

    // A device with a name, manufacturer, UID, transport and main-element volume and mute
    // in each of its directions.
    static SimulatedDevice make(std::string name, std::string uid, bool input, bool output,
                                uint32_t transport = kTransportUSB, std::string manufacturer = "Acme");
};

// In-memory audio system: deterministic, scriptable, listeners fired through the main queue.
class SimulatedHardware : public AudioHardware {
public:
    explicit SimulatedHardware(MainQueue& mainQueue);
    ~SimulatedHardware() override;

    // AudioHardware
    OSStatus getPropertyDataSize(AudioObjectID object, const PropertyAddress& address, uint32_t& size) override;
    OSStatus getPropertyData(AudioObjectID object, const PropertyAddress& address, PropertyValue& value) override;
    OSStatus setPropertyData(AudioObjectID object, const PropertyAddress& address, const PropertyValue& value) override;
    bool hasProperty(AudioObjectID object, const PropertyAddress& address) override;
    OSStatus addPropertyListener(AudioObjectID object, const PropertyAddress& address, std::function<void()> block,
                                 Registration& registration) override;
    Registration addWriteListener(AudioObjectID object, const PropertyAddress& address,
                                  std::function<void(const WriteOutcome&)> block) override;
    Registration addConnectionListener(std::function<void()> block) override;
    OSStatus createAggregateDevice(const AggregateDescription& description, AudioObjectID& outDevice) override;
    OSStatus destroyAggregateDevice(AudioObjectID device) override;
    void repairAggregateDevice(AudioObjectID device, const AggregateDescription& description,
                               RepairDone done) override;
    OSStatus destroyAggregateRemains(const std::string& uid, uint32_t& removed) override;
    CaptureFormat captureFormat() override;
    std::unique_ptr<CaptureStream> startCapture(uint32_t framesPerBuffer, CaptureCallback onBuffer,
                                                std::string& error, CaptureLostCallback onLost = {}) override;

    // A sound-server restart as the real layer reports it. stopServer: every device is gone,
    // there are no defaults, writes, creations and captures fail, and a running capture is
    // lost. startServer: the devices that are not aggregates come back under new
    // identifiers, the first of each direction becomes its default, and the connection
    // listeners run, before the device-list listeners hear of it.
    void stopServer();
    void startServer();
    bool serverRunning() const { return serverRunning_; }
    // Ends the running capture as a failing stream would.
    void loseCapture();

    // Scripting. Each change fires the matching listeners (on the main queue).
    AudioObjectID addDevice(SimulatedDevice device);
    bool removeDevice(AudioObjectID id);
    SimulatedDevice* device(AudioObjectID id);
    const SimulatedDevice* deviceByUID(const std::string& uid) const;
    std::vector<AudioObjectID> deviceIDs() const;
    // Sets a default device as another program would (fires 'dIn '/'dOut' listeners when it changes).
    void setDefaultDevice(uint32_t selector, AudioObjectID id);
    AudioObjectID defaultDevice(uint32_t selector) const;
    // Changes a device's volume or mute as another program would.
    void setVolume(AudioObjectID id, uint32_t scope, uint32_t element, float value);
    void setMute(AudioObjectID id, uint32_t scope, uint32_t element, bool muted);

    // A system that takes writes of the default devices at once but carries them out later,
    // or never: while held, a written default reads back as written and nothing fires.
    // settleHeldDefaults(true) carries out the last of them (firing as any change does);
    // (false) leaves them undone: the defaults read as before, and their listeners hear of
    // it. A write made once the hold is off, the device leaving and a server stop end them
    // too. Every other write is carried out at once.
    void holdDefaultWrites(bool hold) { holdDefaults_ = hold; }
    void settleHeldDefaults(bool carryOut);

    // Refusals on demand: reads (size and data) or writes of `address` on `object`
    // answer `status` until cleared. kAudioObjectUnknown as object matches every object.
    void refuseRead(AudioObjectID object, const PropertyAddress& address, OSStatus status = kAudioUnspecifiedError);
    void refuseWrite(AudioObjectID object, const PropertyAddress& address, OSStatus status = kAudioUnspecifiedError);
    void refuseListener(AudioObjectID object, const PropertyAddress& address, OSStatus status = kAudioUnspecifiedError);
    void clearRefusals();
    // The identifier-list read succeeds on its size but fills nothing.
    void failDeviceListFill(bool fail);
    void refuseCreateAggregate(OSStatus status);  // 0 clears
    void refuseDestroyAggregate(OSStatus status);  // 0 clears
    void refuseRepairAggregate(OSStatus status);   // 0 clears
    // Parts of the aggregate `uid` left behind without its device, until a server restart.
    void leaveAggregateRemains(const std::string& uid, uint32_t parts);

    // What was asked of the layer.
    struct Counters {
        int createAggregate = 0;
        int destroyAggregate = 0;
        int repairAggregate = 0;
        int destroyRemains = 0;
        int setProperty = 0;
        int capturesStarted = 0;
    };
    const Counters& counters() const { return counters_; }
    const std::vector<AggregateDescription>& createdDescriptions() const { return createdDescriptions_; }
    size_t listenerCount() const;

    // Capture source: the format the next capture reports, a start failure, and buffers played
    // to the running capture (on the calling thread, standing in for the audio thread).
    void setCaptureFormat(CaptureFormat format);
    void failCaptureStart(std::optional<std::string> error);
    bool captureRunning() const;
    void playCapture(const std::vector<float>& samples);
    void playCaptureWithoutData(uint32_t frames);

private:
    struct Listener;
    struct WriteListener;
    struct Capture;
    void fire(AudioObjectID object, const PropertyAddress& address);
    // Tells the write listeners what became of `written`, each, now that `address` reads `value`.
    void ended(AudioObjectID object, const PropertyAddress& address, const std::vector<PropertyValue>& written,
               const std::optional<PropertyValue>& value);
    // The held writes of `selector` end, carried out or not; `quiet`: its listeners hear only
    // of a change of the default.
    void settleHeld(uint32_t selector, bool carryOut, bool quiet);
    std::optional<OSStatus> refusal(const std::vector<std::pair<std::pair<AudioObjectID, PropertyAddress>, OSStatus>>& list,
                                    AudioObjectID object, const PropertyAddress& address) const;

    MainQueue& mainQueue_;
    std::map<AudioObjectID, SimulatedDevice> devices_;
    std::vector<AudioObjectID> order_;
    AudioObjectID nextID_ = 100;
    AudioObjectID defaultInput_ = 0;
    AudioObjectID defaultOutput_ = 0;
    std::vector<std::pair<std::pair<AudioObjectID, PropertyAddress>, OSStatus>> readRefusals_, writeRefusals_,
        listenerRefusals_;
    bool failListFill_ = false;
    bool holdDefaults_ = false;
    std::map<uint32_t, std::vector<AudioObjectID>> heldDefaults_;  // by selector, in order
    OSStatus createRefusal_ = 0;
    OSStatus destroyRefusal_ = 0;
    OSStatus repairRefusal_ = 0;
    std::map<std::string, uint32_t> remains_;
    Counters counters_;
    std::vector<AggregateDescription> createdDescriptions_;
    std::shared_ptr<std::vector<std::shared_ptr<Listener>>> listeners_;
    std::shared_ptr<std::vector<std::shared_ptr<WriteListener>>> writeListeners_;
    std::shared_ptr<std::vector<std::shared_ptr<std::function<void()>>>> connectionListeners_;
    bool serverRunning_ = true;
    std::vector<SimulatedDevice> parked_;  // the devices that return with the server
    CaptureFormat captureFormat_{48000, 1};
    std::optional<std::string> captureError_;
    std::shared_ptr<Capture> capture_;
};
