#pragma once
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../MainQueue.h"
#include "../hal/AudioHardware.h"
#include "ModuleArguments.h"
#include "PulseOperation.h"

// Our marks on what the aggregates put on the server.
inline constexpr const char* kPropAggregateUID = "pebblequart.aggregate";
inline constexpr const char* kPropAggregateRole = "pebblequart.aggregate.role";
inline constexpr const char* kRoleMixer = "mixer";
// The name as typed, in a form every server keeps: not every server can be given every
// description exactly.
inline constexpr const char* kPropAggregateName = "pebblequart.aggregate.name";

// A sink or source as the mirror holds it.
struct PulseDevice {
    AudioObjectID id = 0;
    bool output = false;
    uint32_t index = PA_INVALID_INDEX;
    std::string name;
    std::string description;
    std::optional<std::string> vendor;
    std::optional<uint32_t> transport;
    std::string iconName;  // device.icon_name
    std::optional<Url> icon;
    pa_cvolume volume{};
    bool mute = false;
    uint32_t ownerModule = PA_INVALID_INDEX;
    uint32_t rate = 0;
    uint32_t monitorSource = PA_INVALID_INDEX;  // a sink's
    uint32_t monitorOf = PA_INVALID_INDEX;      // a source's: the sink it is the monitor of
    // Monitors and our mixers are not devices to the engine, nor is a device whose active
    // port is unavailable: the server never makes it the default.
    bool listed = true;
    bool portUnavailable = false;
    std::string aggregateUID;  // set on what our aggregates made
    std::string role;

    static float mainVolume(const pa_cvolume& v) {
        if (v.channels == 0) return 0;
        return std::min(1.0f, float(pa_cvolume_max(&v)) / float(PA_VOLUME_NORM));
    }
    static float channelVolume(const pa_cvolume& v, unsigned channel) {
        return std::min(1.0f, float(v.values[channel]) / float(PA_VOLUME_NORM));
    }
};

// The server's sinks, sources and defaults, kept current by subscription events, and the
// property listeners matched against each change. Written on the loop thread, read
// anywhere under mutex(); listener blocks are posted to the main queue.
//
// Our writes of defaults, volumes and mutes are sent and never waited for. Until the server
// shows the written value, reads answer with it (it is pending). The server's word after
// the write settles it: showing the value confirms it; refusing the write, or showing
// another value after it answered, contradicts it, and so does saying nothing of it for
// kPendingSeconds after answering: the pending value goes, and the listeners hear of it
// once. A write the server never answers stays pending until the connection ends, or until
// libpulse gives up on it: a timeout is a final answer, and no default listener hears of it.
class PulseDeviceMirror : public std::enable_shared_from_this<PulseDeviceMirror> {
public:
    // `iconURL` answers at once with the icon file known for a name, or nullopt; it must
    // neither touch the disk nor wake another thread. `iconsSeen` gets the names records
    // carried, a moment later and together, to be looked up (or checked again) elsewhere;
    // an icon found later comes through iconChanged().
    using IconURL = std::function<std::optional<Url>(const std::string& iconName)>;
    using IconsSeen = std::function<void(std::vector<std::string> iconNames)>;
    PulseDeviceMirror(MainQueue& mainQueue, IconURL iconURL, IconsSeen iconsSeen = {})
        : mainQueue_(mainQueue), iconURL_(std::move(iconURL)), iconsSeen_(std::move(iconsSeen)) {}

    // --- loop thread
    void sync(pa_context* c, pa_mainloop_api* api);  // the connection is up: list everything
    void onEvent(pa_context* c, pa_subscription_event_type_t t, uint32_t index);
    void lost();
    // The icon file of `iconName` is now `url`: the devices of that icon take it. Loop lock held.
    void iconChanged(const std::string& iconName, const std::optional<Url>& url);
    void close();  // the loop stops: no timer of ours may outlive it
    // Fetches started by events and not answered yet. Loop lock held.
    bool fetchesPending() const { return eventFetches_ > 0; }
    // Of those, the ones whose answers listener blocks wait for. Loop lock held.
    int weightyFetches() const;
    // Server records as they arrive (also fed by tests with records of their own).
    void applySink(const pa_sink_info* i);
    void applySource(const pa_source_info* i);
    void applyServer(const pa_server_info* i);

    // --- waited fetches: the answers go into the mirror, then step the waiter. Loop lock held.
    bool fetchServer(pa_context* c, PulseWaiter& w);
    bool fetchSinks(pa_context* c, PulseWaiter& w);
    bool fetchSources(pa_context* c, PulseWaiter& w);
    bool fetchDevice(pa_context* c, bool output, uint32_t index, PulseWaiter& w);

    // --- writes: loop lock held, mutex() not held; `c` is the ready context. Sent, not waited for.
    OSStatus writeDefault(pa_context* c, bool output, AudioObjectID id);
    // `element` 0 scales every channel (keeping the balance); 1, 2, ... set one channel.
    OSStatus writeVolume(pa_context* c, AudioObjectID id, uint32_t element, float value);
    OSStatus writeMute(pa_context* c, AudioObjectID id, bool mute);

    // --- reads, with mutex() held
    std::mutex& mutex() const { return mutex_; }
    bool connected() const { return connected_; }
    const PulseDevice* device(AudioObjectID id) const;
    std::vector<AudioObjectID> listedIDs() const;
    const PulseDevice* findByName(bool output, const std::string& name) const;
    // The default as reads show it: our pending write, else the server's; 0 for none.
    AudioObjectID shownDefault(bool output) const;
    // The server's own default; `unknown` when it names a device the mirror does not hold yet.
    AudioObjectID serverDefault(bool output, bool* unknown) const;
    const std::string& defaultSourceName() const { return defaultSourceName_; }
    const std::string& defaultName(bool output) const { return output ? defaultSinkName_ : defaultSourceName_; }
    // A device's volume and mute as reads show them.
    const pa_cvolume& shownVolume(const PulseDevice& d) const;
    bool shownMute(const PulseDevice& d) const;
    // A write of ours that the server has not settled yet.
    bool defaultPending(bool output) const { return pendingDefault_[output ? 1 : 0].active; }
    bool levelPending(AudioObjectID id, uint32_t selector) const;
    bool anyPending() const;
    // Listener blocks wait for the server to name a default device it lists.
    bool holding() const { return holding_; }
    const std::map<uint32_t, PulseDevice>& sinks() const { return sinks_; }
    const std::map<uint32_t, PulseDevice>& sources() const { return sources_; }
    // How the server reads module arguments.
    pulse_args::Syntax argumentSyntax() const { return syntax_; }

    // How long listener blocks wait for the server to name a default device after the
    // one it named went away.
    static constexpr double kDefaultWaitSeconds = 0.5;
    // How long a written value the server answered stays pending without its word on it.
    static constexpr double kPendingSeconds = 1.0;

    // --- mutex() not held
    bool isConnected() const;
    // Waits until `condition` (checked with mutex() held) holds; false when `seconds` pass first.
    bool waitFor(const std::function<bool()>& condition, double seconds);

    // --- listeners (any thread)
    Registration addListener(AudioObjectID object, const PropertyAddress& address, std::function<void()> block);
    // Runs after every later connection, once the mirror is whole, before the device-list
    // listeners hear of that connection's devices.
    Registration addConnectionListener(std::function<void()> block);
    // None is called any more.
    void dropListeners();

private:
    using Steady = std::chrono::steady_clock;
    struct Listener {
        uint64_t key = 0;
        AudioObjectID object = 0;
        PropertyAddress address;
        std::shared_ptr<std::function<void()>> block;
        std::shared_ptr<std::atomic<bool>> alive;
    };
    struct Fire {
        AudioObjectID object;
        uint32_t selector;
        uint32_t scope;
        uint32_t element;
    };
    // Our default written and not settled, per input and output.
    struct PendingDefault {
        bool active = false;
        uint64_t serial = 0;  // the write
        std::string name;     // what we wrote
        std::string before;   // the server's default when the first unsettled write went
        bool answered = false;
        Steady::time_point deadline{};
    };
    // Our volume and mute writes of one device: pending values and the one write of each the
    // server has not answered yet (a drag sends the latest value when that one is answered;
    // pipewire-pulse keeps the first of two mute writes that reach it together).
    struct PendingLevel {
        bool volumePending = false;
        pa_cvolume volume{};  // the latest value asked for
        pa_cvolume volumeBefore{};
        std::vector<pa_cvolume> sent;  // what this run of writes sent
        uint64_t volumeInFlight = 0;
        bool volumeUnsent = false;    // the latest waits for the one in flight
        bool volumeAnswered = false;  // the latest was sent and answered
        Steady::time_point volumeDeadline{};
        bool mutePending = false;
        bool mute = false;  // the latest value asked for
        uint64_t muteInFlight = 0;
        bool muteSent = false;  // the value in flight
        bool muteUnsent = false;
        bool muteAnswered = false;
        Steady::time_point muteDeadline{};
    };
    enum class WriteKind { Default, Volume, Mute };
    // One write's answer: libpulse hands its address to the callback.
    struct WriteAnswer {
        PulseDeviceMirror* mirror;
        WriteKind kind;
        AudioObjectID object;  // the device; for a default, 1 for output and 0 for input
        uint64_t serial;
    };
    // A device's record asked for because of an event; libpulse hands its address back.
    struct DeviceFetch {
        PulseDeviceMirror* mirror;
        bool output;
        uint32_t index;
        uint64_t serial;
    };
    static constexpr AudioObjectID kFirstDeviceID = 0x100;
    using Due = std::pair<std::shared_ptr<std::function<void()>>, std::shared_ptr<std::atomic<bool>>>;

    void applyServerRecord(const pa_server_info* i, const std::array<uint64_t, 2>* judging);
    void upsert(PulseDevice d);
    void remove(bool output, uint32_t index);
    void changed();  // mutex_ held: collect listener fires
    void flush();    // mutex_ not held: post the collected fires once no event fetch is pending
    void seeIcon(const std::string& iconName);
    void matchListeners();  // mutex_ held
    void eventFetchDone() {
        --eventFetches_;
        flush();
    }
    void deviceFetchDone(const DeviceFetch& fetch);
    void syncStep();
    void holdForDefault();  // mutex_ held
    void endHold();         // mutex_ held
    static void onHoldOver(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv, void* userdata);
    static void onIconTimer(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv, void* userdata);

    // Pending writes; mutex_ held.
    bool sendVolume(pa_context* c, AudioObjectID id, const PulseDevice& d, PendingLevel& level);
    bool sendMute(pa_context* c, AudioObjectID id, const PulseDevice& d, PendingLevel& level);
    void judgeLevel(const PulseDevice& d);
    void dropVolume(const PulseDevice& d, PendingLevel& level);  // listeners hear of what reads now show
    void dropMute(const PulseDevice& d, PendingLevel& level);
    void forgetLevelIfIdle(AudioObjectID id);
    void dropDefaultsOf(const PulseDevice& d);  // the device left, or is no device any more
    void volumeFires(const PulseDevice& d, const pa_cvolume& was, const pa_cvolume& now);
    void armPendingTimer();
    void expirePending();
    void answered(pa_context* c, WriteKind kind, AudioObjectID object, uint64_t serial, bool ok, bool timedOut);
    WriteAnswer* newAnswer(WriteKind kind, AudioObjectID object, uint64_t serial);
    static void onWriteAnswered(pa_context* c, int success, void* userdata);
    static void onPendingTimer(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv, void* userdata);

    static void onSyncSinks(pa_context*, const pa_sink_info* i, int eol, void* userdata);
    static void onSyncSources(pa_context*, const pa_source_info* i, int eol, void* userdata);
    static void onSyncServer(pa_context*, const pa_server_info* i, void* userdata);
    static void onEventSink(pa_context*, const pa_sink_info* i, int eol, void* userdata);
    static void onEventSource(pa_context*, const pa_source_info* i, int eol, void* userdata);
    static void onEventServer(pa_context*, const pa_server_info* i, void* userdata);
    static void onWaitedSink(pa_context*, const pa_sink_info* i, int eol, void* userdata);
    static void onWaitedSource(pa_context*, const pa_source_info* i, int eol, void* userdata);
    static void onWaitedServer(pa_context*, const pa_server_info* i, void* userdata);

    MainQueue& mainQueue_;
    const IconURL iconURL_;
    const IconsSeen iconsSeen_;

    // Loop thread only.
    int syncPending_ = 0;
    // Fetches started by subscription events and not yet answered. Listener blocks wait
    // until none is left, so that they see the mirror after the whole burst: unloading the
    // default sink announces the new default and the removal separately. They do not wait
    // for the record of a sink's monitor, which is no device: a plugged sink is heard of
    // one record sooner.
    int eventFetches_ = 0;
    pa_mainloop_api* api_ = nullptr;
    // Per server fetch started by an event, in order: the default writes (input, output)
    // that were answered when it was asked for; its answer can judge those.
    std::deque<std::array<uint64_t, 2>> serverFetchJudges_;
    std::map<uint64_t, WriteAnswer> answers_;  // by serial; libpulse holds their addresses
    std::map<uint64_t, DeviceFetch> deviceFetchesBySerial_;  // unanswered; libpulse holds their addresses
    std::map<std::pair<bool, uint32_t>, uint64_t> deviceFetches_;  // (output, index): the latest
    uint64_t nextFetch_ = 1;
    pa_time_event* pendingTimer_ = nullptr;
    // Names for iconsSeen_. Not passed on at once: a plugged device's records, and the
    // switch to it, would share the processor with the lookup thread they wake.
    std::vector<std::string> seenIcons_;
    pa_time_event* iconTimer_ = nullptr;
    static constexpr double kIconCheckDelaySeconds = 0.2;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<uint32_t, PulseDevice> sinks_, sources_;  // by server index
    std::map<AudioObjectID, std::pair<bool, uint32_t>> ids_;
    std::string defaultSinkName_, defaultSourceName_;
    pulse_args::Syntax syntax_ = pulse_args::Syntax::PulseAudio;
    bool connected_ = false;
    bool syncing_ = false;
    AudioObjectID nextID_ = kFirstDeviceID;
    bool devicesDirty_ = false;
    AudioObjectID announcedDefaultInput_ = 0, announcedDefaultOutput_ = 0;
    // pipewire-pulse reports a default device's removal, an interim "@DEFAULT_SINK@" and the
    // session manager's fallback as separate changes, milliseconds apart. While a default
    // names no device the mirror holds, listener blocks wait (bounded) for the server to name
    // one, so that nobody acts on the moment in between.
    pa_time_event* holdTimer_ = nullptr;  // touched on the loop thread
    bool holding_ = false;
    bool holdSpent_[2] = {false, false};  // per input, output: the wait ran out, changes go out at once
    std::vector<Fire> fires_;  // changes collected under mutex_, matched by changed()
    std::vector<Due> due_;     // blocks to post once mutex_ is released
    uint64_t nextSerial_ = 1;
    PendingDefault pendingDefault_[2];  // input, output
    bool contradicted_[2] = {false, false};  // a default write was contradicted: its listeners hear it
    std::map<AudioObjectID, PendingLevel> levels_;

    std::mutex listenersMutex_;
    std::vector<Listener> listeners_;
    uint64_t nextListenerKey_ = 1;
};
