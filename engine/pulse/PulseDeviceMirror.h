#pragma once
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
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
#include "PulseListeners.h"
#include "PulseOperation.h"
#include "PulsePendingWrites.h"

class PulseRequests;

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
    // A device to the engine: not a monitor, not one of our mixers, and its active port is
    // not unavailable (the server never makes such a device the default).
    bool present = true;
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

// The server's sinks, sources and defaults, kept current by subscription events: the
// records the server sends go into the maps, and what they change goes to the listeners. Written
// on the loop thread, read anywhere under mutex(). Our writes are held by the pending writes
// until the server settles them; reads show them meanwhile.
class PulseDeviceMirror {
public:
    // `iconURL` answers at once with the icon file known for a name, or nullopt; it must
    // neither touch the disk nor wake another thread. `iconsSeen` gets the names records
    // carried, a moment later and together, to be looked up (or checked again) elsewhere;
    // an icon found later comes through iconChanged().
    using IconURL = std::function<std::optional<Url>(const std::string& iconName)>;
    using IconsSeen = std::function<void(std::vector<std::string> iconNames)>;
    PulseDeviceMirror(MainQueue& mainQueue, IconURL iconURL, IconsSeen iconsSeen = {})
        : mainQueue_(mainQueue), iconURL_(std::move(iconURL)), iconsSeen_(std::move(iconsSeen)) {}
    PulseDeviceMirror(const PulseDeviceMirror&) = delete;
    PulseDeviceMirror& operator=(const PulseDeviceMirror&) = delete;

    // --- loop thread
    // The connection is up: everything is asked for through `requests`, which serve until
    // lost(); `api` runs our timers (none without it).
    void sync(PulseRequests& requests, pa_mainloop_api* api);
    void onEvent(pa_subscription_event_type_t t, uint32_t index);
    void lost();
    // The icon file of `iconName` is now `url`: the devices of that icon take it. Loop lock held.
    void iconChanged(const std::string& iconName, const std::optional<Url>& url);
    void close();  // the loop stops: no timer of ours may outlive it
    // Fetches started by events and not answered yet. Loop lock held.
    bool fetchesPending() const { return eventFetches_ > 0; }
    // Of those, the ones whose answers listener blocks wait for. Loop lock held.
    int weightyFetches() const;
    // The server's record, asked for and waited on: it goes into the mirror, then steps the
    // waiter. Loop lock held.
    bool fetchServer(pa_context* c, PulseWaiter& w);
    // Runs `change` with mutex() held, then lets the listeners hear of what it changed.
    // Loop lock held.
    void update(const std::function<void()>& change);
    // While connected; null otherwise. Loop lock held.
    PulseRequests* requests() const { return requests_; }
    pa_mainloop_api* api() const { return api_; }

    // Our writes; loop lock held, mutex() not held.
    PulsePendingWrites& writes() { return writes_; }
    // Any thread.
    PulseListeners& listeners() { return *listeners_; }

    // --- reads, with mutex() held
    std::mutex& mutex() const { return mutex_; }
    bool connected() const { return connected_; }
    const PulseDevice* device(AudioObjectID id) const;
    std::vector<AudioObjectID> presentIDs() const;
    const PulseDevice* findByName(bool output, const std::string& name) const;
    // The default as reads show it: our pending write, else the server's; 0 for none.
    AudioObjectID shownDefault(bool output) const;
    // The server's own default; `unknown` when it names a device the mirror does not hold yet.
    AudioObjectID serverDefault(bool output, bool* unknown) const;
    const std::string& defaultName(bool output) const { return output ? defaultSinkName_ : defaultSourceName_; }
    // A device's volume and mute as reads show them.
    const pa_cvolume& shownVolume(const PulseDevice& d) const { return writes_.shownVolume(d); }
    bool shownMute(const PulseDevice& d) const { return writes_.shownMute(d); }
    bool anyPending() const { return writes_.anyPending(); }
    // Listener blocks wait for the server to name a default device it lists.
    bool holding() const { return holding_; }
    const std::map<uint32_t, PulseDevice>& sinks() const { return sinks_; }
    const std::map<uint32_t, PulseDevice>& sources() const { return sources_; }
    // How the server reads module arguments.
    pulse_args::Syntax argumentSyntax() const { return syntax_; }

    // How long listener blocks wait for the server to name a default device after the
    // one it named went away.
    static constexpr double kDefaultWaitSeconds = 0.5;

    // --- mutex() not held
    bool isConnected() const;
    // Waits until `condition` (checked with mutex() held) holds; false when `seconds` pass first.
    bool waitFor(const std::function<bool()>& condition, double seconds);

private:
    // A device's record asked for because of an event; libpulse hands its address back.
    struct DeviceFetch {
        PulseDeviceMirror* mirror;
        bool output;
        uint32_t index;
        uint64_t serial;
    };
    static constexpr AudioObjectID kFirstDeviceID = 0x100;

    // Server records as they arrive.
    void applySink(const pa_sink_info* i);
    void applySource(const pa_source_info* i);
    // `fromEvent`: the answer to a fetch an event started (null: it failed).
    void applyServer(const pa_server_info* i, bool fromEvent);
    void upsert(PulseDevice d);
    void remove(bool output, uint32_t index);
    void changed();  // mutex_ held: what changed goes to the listeners
    void flush();    // mutex_ not held: what is due is posted once no event fetch is pending
    void seeIcon(const std::string& iconName);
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

    static void onSyncSinks(pa_context*, const pa_sink_info* i, int eol, void* userdata);
    static void onSyncSources(pa_context*, const pa_source_info* i, int eol, void* userdata);
    static void onSyncServer(pa_context*, const pa_server_info* i, void* userdata);
    static void onEventSink(pa_context*, const pa_sink_info* i, int eol, void* userdata);
    static void onEventSource(pa_context*, const pa_source_info* i, int eol, void* userdata);
    static void onEventServer(pa_context*, const pa_server_info* i, void* userdata);
    static void onWaitedServer(pa_context*, const pa_server_info* i, void* userdata);

    MainQueue& mainQueue_;
    const IconURL iconURL_;
    const IconsSeen iconsSeen_;
    const std::shared_ptr<PulseListeners> listeners_ = std::make_shared<PulseListeners>();

    // Loop thread only.
    PulseRequests* requests_ = nullptr;
    int syncPending_ = 0;
    // Fetches started by subscription events and not yet answered. Listener blocks wait
    // until none is left, so that they see the mirror after the whole burst: unloading the
    // default sink announces the new default and the removal separately. They do not wait
    // for the record of a sink's monitor, which is no device: a plugged sink is heard of
    // one record sooner.
    int eventFetches_ = 0;
    pa_mainloop_api* api_ = nullptr;
    std::map<uint64_t, DeviceFetch> deviceFetchesBySerial_;  // unanswered; libpulse holds their addresses
    std::map<std::pair<bool, uint32_t>, uint64_t> deviceFetches_;  // (output, index): the latest
    uint64_t nextFetch_ = 1;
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
    PulsePendingWrites writes_{*this, *listeners_};
};
