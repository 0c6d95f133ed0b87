#pragma once
#include <pulse/pulseaudio.h>

#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "../hal/AudioHardware.h"

class PulseDeviceMirror;
class PulseListeners;
struct PulseDevice;

// Our writes of defaults, volumes and mutes: sent, never waited for. Until the server shows
// the written value, reads answer with it (it is pending). The server's word after the
// write settles it: showing the value confirms it; refusing the write, or showing another
// value after it answered, undoes it, and so does saying nothing of it for kPendingSeconds
// after answering: reads show the server's value again, and the property's listeners hear
// of it. A write the server never answers stays pending until the connection ends, or
// until libpulse gives up on it (a final answer, and nothing to hear). One volume write and
// one mute write of a device are in flight at a time: the latest value asked for goes when
// the one before is answered. Each write taken ends in one outcome for the write listeners.
//
// A part of the mirror: guarded by its mutex; the answers and the timer run on the loop thread.
class PulsePendingWrites {
public:
    PulsePendingWrites(PulseDeviceMirror& mirror, PulseListeners& listeners)
        : mirror_(mirror), listeners_(listeners) {}
    PulsePendingWrites(const PulsePendingWrites&) = delete;
    PulsePendingWrites& operator=(const PulsePendingWrites&) = delete;

    // How long a written value the server answered stays pending without its word on it.
    static constexpr double kPendingSeconds = 1.0;

    // --- loop lock held, the mirror's mutex not held. Sent through the mirror's requests.
    OSStatus writeDefault(bool output, AudioObjectID id);
    // `address.element` 0 scales every channel (keeping the balance); 1, 2, ... set one channel.
    OSStatus writeVolume(AudioObjectID id, const PropertyAddress& address, float value);
    OSStatus writeMute(AudioObjectID id, const PropertyAddress& address, bool mute);
    void close();  // the loop stops: no timer of ours may outlive it

    // --- the server's word; the mirror's mutex held
    // A server record is asked for because of an event: its answer can judge the default
    // writes answered by now.
    void serverFetchSent();
    // The server's record (null: the fetch failed), with the mirror's defaults updated from
    // it; `renamed[o]` whether it changed the default of input (0) or output (1).
    void serverRecord(const pa_server_info* record, bool fromEvent, const std::array<bool, 2>& renamed);
    void deviceRecord(const PulseDevice& d);  // a present device's record
    void deviceGone(const PulseDevice& d);    // it left, or is no device any more
    void lost();                              // the connection ended: nothing pending is carried out

    // --- reads; the mirror's mutex held
    // The name of the default written and not settled; null when there is none.
    const std::string* pendingDefault(bool output) const;
    const pa_cvolume& shownVolume(const PulseDevice& d) const;
    bool shownMute(const PulseDevice& d) const;
    bool anyPending() const;

private:
    using Steady = std::chrono::steady_clock;
    // Our default written and not settled, per input and output.
    struct PendingDefault {
        bool active = false;
        uint64_t serial = 0;                 // the latest write
        std::string name;                    // what it wrote
        std::string before;                  // the server's default when the first of them went
        std::vector<AudioObjectID> written;  // every write since then, in order
        bool answered = false;
        Steady::time_point deadline{};
    };
    struct VolumeWrite {
        uint32_t element;
        float value;
    };
    // Our writes of one property of a device.
    template <class Value, class Write>
    struct Pending {
        bool active = false;  // reads show `latest`
        Value latest{};       // the latest value asked for
        Value sent{};         // the value last sent
        std::vector<Write> writes;  // every write taken since it became active, in order
        uint64_t inFlight = 0;      // the write the server has not answered yet
        bool unsent = false;        // the latest waits for the one in flight
        bool answered = false;      // the latest was sent and answered
        Steady::time_point deadline{};
        bool busy() const { return active || inFlight != 0; }
    };
    struct PendingLevel {
        AudioObjectID id = 0;
        bool output = false;
        Pending<pa_cvolume, VolumeWrite> volume;
        pa_cvolume volumeBefore{};
        std::vector<pa_cvolume> volumesSent;  // what this run of volume writes sent
        Pending<bool, bool> mute;
    };
    enum class WriteKind { Default, Volume, Mute };
    // One write's answer: libpulse hands its address to the callback.
    struct WriteAnswer {
        PulsePendingWrites* writes;
        WriteKind kind;
        AudioObjectID device;  // a volume's or mute's; 0 for a default
        bool output;           // a default's direction
        uint64_t serial;
    };

    WriteAnswer* newAnswer(WriteKind kind, AudioObjectID device, bool output);
    PendingLevel& level(const PulseDevice& d);
    // Takes a write of `value` to the property of `kind`: it ends at once when the server
    // shows the value already (`shown`), goes out when no write of it is in flight, and
    // else waits for that one's answer. Sets `tell` when listeners have something to hear.
    template <class Value, class Write>
    OSStatus take(WriteKind kind, const PulseDevice& d, PendingLevel& level, Pending<Value, Write>& p, Write write,
                  const Value& value, bool shown, bool& tell);
    bool send(WriteKind kind, const PulseDevice& d, PendingLevel& level);
    void answered(WriteKind kind, AudioObjectID device, bool output, uint64_t serial, bool ok, bool timedOut);
    template <class Value, class Write>
    void answeredLevel(WriteKind kind, const PulseDevice& d, PendingLevel& level, Pending<Value, Write>& p, bool ok);

    // The writes end: every one taken since the pending value began is told what became of
    // it, by the server's default or the device's record `d` (null: gone).
    void endDefault(bool output, bool heard);  // `heard`: reads change, the listeners hear of it
    void endDefaultAt(bool output, AudioObjectID now, bool heard);
    void end(WriteKind kind, const PulseDevice* d, PendingLevel& level);
    // They end with reads showing the server's value again, and the listeners hear of it.
    void drop(WriteKind kind, const PulseDevice& d, PendingLevel& level);
    void forgetLevelIfIdle(AudioObjectID id);
    void judgeLevel(const PulseDevice& d);
    void armTimer();
    void expire();
    static void onAnswered(pa_context* c, int success, void* userdata);
    static void onTimer(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv, void* userdata);

    PulseDeviceMirror& mirror_;
    PulseListeners& listeners_;

    // The loop thread's (and a writer's, with the loop lock held).
    std::map<uint64_t, WriteAnswer> answers_;  // by serial; libpulse holds their addresses
    uint64_t nextSerial_ = 1;
    pa_time_event* timer_ = nullptr;

    // The mirror's mutex held.
    PendingDefault defaults_[2];  // input, output
    std::map<AudioObjectID, PendingLevel> levels_;
    // Per server fetch started by an event, in order: the default writes (input, output)
    // that were answered when it was asked for; its answer can judge those.
    std::deque<std::array<uint64_t, 2>> judges_;
};
