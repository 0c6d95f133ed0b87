#pragma once
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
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
    bool listed = true;        // monitors and our mixers are not devices to the engine
    std::string aggregateUID;  // set on what our aggregates made
    std::string role;

    float mainVolume() const {
        if (volume.channels == 0) return 0;
        return std::min(1.0f, float(pa_cvolume_max(&volume)) / float(PA_VOLUME_NORM));
    }
    float channelVolume(unsigned channel) const {
        return std::min(1.0f, float(volume.values[channel]) / float(PA_VOLUME_NORM));
    }
};

// The server's sinks, sources and defaults, kept current by subscription events, and the
// property listeners matched against each change. Written on the loop thread, read
// anywhere under mutex(); listener blocks are posted to the main queue.
class PulseDeviceMirror : public std::enable_shared_from_this<PulseDeviceMirror> {
public:
    // `iconURL` answers at once with the icon file known for a name, or nullopt; an icon
    // found later comes through iconChanged().
    using IconURL = std::function<std::optional<Url>(const std::string& iconName)>;
    PulseDeviceMirror(MainQueue& mainQueue, IconURL iconURL) : mainQueue_(mainQueue), iconURL_(std::move(iconURL)) {}

    // --- loop thread
    void sync(pa_context* c, pa_mainloop_api* api);  // the connection is up: list everything
    void onEvent(pa_context* c, pa_subscription_event_type_t t, uint32_t index);
    void lost();
    // The icon file of `iconName` is now `url`: the devices of that icon take it. Loop lock held.
    void iconChanged(const std::string& iconName, const std::optional<Url>& url);
    void close();  // the loop stops: no timer of ours may outlive it
    // Our write of a default was taken and replaced before the mirror saw it. Loop lock held.
    void defaultUndone(bool output);
    // Fetches started by events and not answered yet. Loop lock held.
    bool fetchesPending() const { return eventFetches_ > 0; }

    // --- waited fetches: the answers go into the mirror, then step the waiter. Loop lock held.
    bool fetchServer(pa_context* c, PulseWaiter& w);
    bool fetchSinks(pa_context* c, PulseWaiter& w);
    bool fetchSources(pa_context* c, PulseWaiter& w);
    bool fetchDevice(pa_context* c, bool output, uint32_t index, PulseWaiter& w);

    // --- reads, with mutex() held
    std::mutex& mutex() const { return mutex_; }
    bool connected() const { return connected_; }
    const PulseDevice* device(AudioObjectID id) const;
    std::vector<AudioObjectID> listedIDs() const;
    const PulseDevice* findByName(bool output, const std::string& name) const;
    AudioObjectID resolveDefault(bool output, bool* pending) const;
    const std::string& defaultSourceName() const { return defaultSourceName_; }
    const std::string& defaultName(bool output) const { return output ? defaultSinkName_ : defaultSourceName_; }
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

    // --- listeners (any thread)
    Registration addListener(AudioObjectID object, const PropertyAddress& address, std::function<void()> block);
    // Runs after every later connection, once the mirror is whole, before the device-list
    // listeners hear of that connection's devices.
    Registration addConnectionListener(std::function<void()> block);
    // None is called any more.
    void dropListeners();

private:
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
    static constexpr AudioObjectID kFirstDeviceID = 0x100;
    using Due = std::pair<std::shared_ptr<std::function<void()>>, std::shared_ptr<std::atomic<bool>>>;

    void applySink(const pa_sink_info* i);
    void applySource(const pa_source_info* i);
    void applyServer(const pa_server_info* i);
    void upsert(PulseDevice d);
    void remove(bool output, uint32_t index);
    void changed();  // mutex_ held: collect listener fires
    void flush();    // mutex_ not held: post the collected fires once no event fetch is pending
    void matchListeners();  // mutex_ held
    void eventFetchDone() {
        --eventFetches_;
        flush();
    }
    void syncStep();
    void holdForDefault();  // mutex_ held
    void endHold();         // mutex_ held
    static void onHoldOver(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv, void* userdata);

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

    // Loop thread only.
    int syncPending_ = 0;
    // Fetches started by subscription events and not yet answered. Listener blocks wait
    // until none is left, so that they see the mirror after the whole burst: unloading the
    // default sink announces the new default and the removal separately.
    int eventFetches_ = 0;
    pa_mainloop_api* api_ = nullptr;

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

    std::mutex listenersMutex_;
    std::vector<Listener> listeners_;
    uint64_t nextListenerKey_ = 1;
};
