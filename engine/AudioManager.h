#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Analytics.h"
#include "AudioDevice.h"
#include "Clock.h"
#include "MainQueue.h"
#include "NotificationCenter.h"
#include "UserDefaults.h"
#include "hal/AudioHardware.h"

// The device service: listing, defaults, enforcement of the priority lists, listeners,
// volume and mute, aggregate devices. Main thread only.
class AudioManager {
public:
    AudioManager(AudioHardware& hardware, MainQueue& mainQueue, Clock& clock, UserDefaults& defaults,
                 Analytics& analytics, NotificationCenter& notifications);

    // The process-wide instance, installed once at start.
    static AudioManager& shared();
    static void setShared(AudioManager* manager);
    static bool hasShared();

    const std::string forceInputKey = "ForceInputEnabled";
    const std::string forceOutputKey = "ForceOutputEnabled";
    std::optional<TimePoint> lastNotificationDate;

    static constexpr const char* aggregateUIDPrefix = "com.pebblequart.aggregate.";
    static std::string aggregateUID(const AggregateDeviceConfig& config);

    // Enumeration
    std::vector<AudioDevice> getDevices(uint32_t scope);
    std::string getDeviceName(AudioObjectID id);
    std::string getDeviceManufacturer(AudioObjectID id);
    std::string getDeviceUID(AudioObjectID id);
    std::optional<Url> getDeviceIconURL(AudioObjectID id);
    bool setDefaultDevice(AudioObjectID id, uint32_t selector);
    // The current default of 'dIn ' or 'dOut'; absent when the read fails.
    std::optional<AudioObjectID> getDefaultDevice(uint32_t selector);

    // Enforcement. A switch is reported (notification and event) once the audio system has
    // carried it out, naming as the previous device the default the system had before. A
    // switch whose notification the throttle skipped is announced when the window ends, if
    // the notification posted last was of its direction and it still names that direction's
    // default: the user is not left with one that names a device which no longer is.
    void enforceInputDevice();
    void enforceOutputDevice();
    // True when the notification was posted, false when the throttle skipped it.
    bool postDeviceChangeNotification(const std::string& direction, const std::optional<std::string>& previousName,
                                      const std::string& newName);
    void handleDevicesChanged();

    // Another program that keeps undoing a switch: the first undo is answered at once; each
    // further one that comes within fightQuietSeconds of our last switch waits twice as long
    // as the one before, from fightFirstDelay up to fightMaxDelay seconds. A switch the audio
    // system refuses counts as undone. Enforcement never gives up; a switch left alone for
    // fightQuietSeconds ends the fight, and so does a target that leaves (one that comes
    // back is a new device). A fight is announced by one notification, not one per switch.
    static constexpr double fightFirstDelay = 0.25;
    static constexpr double fightMaxDelay = 4.0;
    static constexpr double fightQuietSeconds = 5.0;

    // Listeners: the callback runs one main-queue turn after the audio system's report.
    // The returned registration removes the listener when dropped; detach() it to keep it.
    [[nodiscard]] Registration addDevicesListener(std::function<void()> callback);
    [[nodiscard]] Registration addDefaultDeviceListener(uint32_t selector, std::function<void()> callback);
    [[nodiscard]] Registration addVolumeListener(AudioObjectID id, uint32_t scope, std::function<void()> callback);
    // Each time the audio system is connected again (or first connected late), before the
    // device-list listeners hear of its devices.
    [[nodiscard]] Registration addConnectionListener(std::function<void()> callback);

    // Volume and mute
    std::optional<float> getDeviceVolume(AudioObjectID id, uint32_t scope);
    bool setDeviceVolume(AudioObjectID id, uint32_t scope, float value);
    bool isDeviceMuted(AudioObjectID id, uint32_t scope);

    // Aggregate devices
    static AggregateDescription aggregateDescription(const AggregateDeviceConfig& config);
    std::optional<AudioObjectID> createAggregateDevice(const AggregateDeviceConfig& config);
    // When no device has the UID, what is left of one of ours under it is removed too.
    bool destroyAggregateDevice(const std::string& uid);
    bool destroyAggregateDeviceByID(AudioObjectID id);
    // Takes back into the present aggregate device `id` the members of `config` that the
    // audio system dropped; what came of it is printed once the audio system has answered.
    void repairAggregateDevice(AudioObjectID id, const AggregateDeviceConfig& config);

    AudioHardware& hardware() { return hardware_; }
    UserDefaults& defaults() { return defaults_; }
    Analytics& analytics() { return analytics_; }
    MainQueue& mainQueue() { return mainQueue_; }
    Clock& clock() { return clock_; }

private:
    struct Direction;
    // What a switch tells the user and the analytics client once it has happened.
    struct Report {
        std::optional<std::string> previousName;
        std::string listedName;
        TimePoint at;
    };
    // A write of a default made here that the audio system has not settled or undone yet.
    struct Write {
        AudioObjectID target = 0;
        std::optional<Report> report;  // set for an enforcement's switch
    };
    // Per direction: our writes on their way, in order, and the name of the default the
    // audio system had before the first of them (none: it had none, or it was unreadable).
    struct Writes {
        std::deque<Write> pending;
        std::optional<std::string> settledName;
    };
    // Our last switch of one direction and how often in a row it was undone.
    struct Fight {
        std::optional<TimePoint> lastSwitch;
        std::string target;  // UID
        AudioObjectID targetID = 0;
        int undone = 0;
        bool announced = false;
        bool notified = false;  // this run of switches has had its notification
        bool retryPending = false;
        uint64_t retryGeneration = 0;
        // The audio system undid the last switch, and it was counted: the pass its report
        // brings switches back at once.
        bool undoHeard = false;
    };
    // A notification the throttle skipped, to be posted when its window ends.
    struct HeldNotification {
        bool input = false;
        std::optional<std::string> previousName;
        std::string newName;
        AudioObjectID target = 0;
    };
    Direction inputDirection();
    Direction outputDirection();
    void enforce(const Direction& direction, bool retry = false);
    bool writeDefault(AudioObjectID id, uint32_t selector, const std::optional<std::string>& settledName);
    void writeEnded(bool input, const WriteOutcome& outcome);
    void report(const Direction& direction, const Report& report);
    void holdNotification(bool input, const std::optional<std::string>& previousName, const std::string& newName,
                          AudioObjectID target);
    void postHeldNotification();
    std::optional<double> fightDelay(Fight& fight, const AudioDevice& target);
    double countUndo(Fight& fight);
    void backOff(const Direction& direction, double delay);
    void scheduleRetry(bool input, Fight& fight, double delay);
    void forgetFights();
    Registration listen(AudioObjectID object, const PropertyAddress& address, std::function<void()> callback,
                        OSStatus& status);

    AudioHardware& hardware_;
    MainQueue& mainQueue_;
    Clock& clock_;
    UserDefaults& defaults_;
    Analytics& analytics_;
    NotificationCenter& notifications_;
    Fight inputFight_, outputFight_;
    Writes inputWrites_, outputWrites_;
    // What the last notification posted named: its direction and device.
    std::optional<std::pair<bool, AudioObjectID>> lastPosted_;
    std::optional<HeldNotification> held_;
    bool heldTimerPending_ = false;
    // Delayed work finds the manager through this, and nothing once it is gone.
    std::shared_ptr<AudioManager*> life_ = std::make_shared<AudioManager*>(this);
    Registration connection_;
    std::array<Registration, 2> writeListeners_;  // input, output
};
