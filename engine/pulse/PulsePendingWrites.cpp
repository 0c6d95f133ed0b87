/*
 * Keeps track of default, volume and mute writes from the moment they are sent until the server's
 * records confirm or contradict them, and gives one outcome per write to the listeners. A writer
 * builds the write under the mirror's mutex and sends it. The request carries a WriteAnswer, kept
 * in answers_ by serial, as its callback userdata. onAnswered hands the answer to answered, and
 * then the server's records (serverRecord, deviceRecord) or the timer's expire end the write
 * through endDefault, end or drop. defaults_, levels_ and judges_ are read and changed under the
 * mirror's mutex. lost and deviceGone end whatever is still pending.
 */
#include "PulsePendingWrites.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "PulseDeviceMirror.h"
#include "PulseListeners.h"
#include "PulseRequests.h"

namespace {

// The server keeps volumes in its own form: allow for its rounding (of PA_VOLUME_NORM = 65536).
constexpr int64_t kVolumeSlack = 64;

// Channel counts must match. Each channel may differ by at most 64 of 65536, so 32768 and 32800 (a
// difference of 32) count as near, while 32768 and 32900 do not.
bool near(const pa_cvolume& a, const pa_cvolume& b) {
    if (a.channels != b.channels) return false;
    for (unsigned ch = 0; ch < a.channels; ++ch) {
        const auto diff = int64_t(a.values[ch]) - int64_t(b.values[ch]);
        if (diff < -kVolumeSlack || diff > kVolumeSlack) return false;
    }
    return true;
}

// Element 0 is the main volume; element n is channel n-1, so element 2 on a stereo device reads
// the second channel.
float elementVolume(const pa_cvolume& v, uint32_t element) {
    return element == 0 ? PulseDevice::mainVolume(v) : PulseDevice::channelVolume(v, element - 1);
}

uint32_t scopeOf(bool output) { return output ? kScopeOutput : kScopeInput; }

bool same(const pa_cvolume& a, const pa_cvolume& b) { return pa_cvolume_equal(&a, &b) != 0; }
bool same(bool a, bool b) { return a == b; }

WriteOutcome outcome(AudioObjectID object, const PropertyAddress& address, PropertyValue written,
                     std::optional<PropertyValue> value, bool settled) {
    WriteOutcome o;
    o.result = settled ? WriteOutcome::Result::Settled : WriteOutcome::Result::Undone;
    o.object = object;
    o.address = address;
    o.written = std::move(written);
    o.value = std::move(value);
    return o;
}

}  // namespace

// ---------------------------------------------------------------- writes

PulsePendingWrites::WriteAnswer* PulsePendingWrites::newAnswer(WriteKind kind, AudioObjectID device, bool output) {
    // Serials start at 1, so 0 can mean "none" in inFlight and in judges_.
    const uint64_t serial = nextSerial_++;
    return &answers_.insert_or_assign(serial, WriteAnswer{this, kind, device, output, serial}).first->second;
}

// The answer to a write runs on the loop thread, which waits for the loop lock the writer
// holds: what it sent is noted before or after, as is quickest. Listeners are told at once
// only of writes that end here; the common case of a write left pending tells nobody.
OSStatus PulsePendingWrites::writeDefault(bool output, AudioObjectID id) {
    PulseRequests* requests = mirror_.requests();
    if (!requests) return kAudioBadObjectError;
    PendingDefault& p = defaults_[output ? 1 : 0];
    // The answer is created before any check so that its serial can be recorded in p; every early
    // return erases it again.
    WriteAnswer* answer = newAnswer(WriteKind::Default, 0, output);
    const uint64_t serial = answer->serial;
    std::string name;
    bool shown = false;  // already the server's
    {
        std::lock_guard lock(mirror_.mutex());
        const PulseDevice* d = mirror_.device(id);
        if (!d || !d->present || d->output != output) {
            answers_.erase(serial);
            return kAudioBadObjectError;
        }
        name = d->name;
        // A new run of default writes records the server's default as it stands at its start.
        // Further writes in the same run keep that first value and add to written.
        if (!p.active) {
            p.before = mirror_.defaultName(output);
            p.written.clear();
        }
        p.active = true;
        p.serial = serial;
        p.name = name;
        p.answered = false;
        p.written.push_back(id);
        shown = mirror_.defaultName(output) == name;
    }
    // If the request is refused, this write is taken off again. If earlier writes of the run
    // remain, they are ended against the server's present default.
    if (!requests->setDefault(output, name, &onAnswered, answer)) {
        answers_.erase(serial);
        mirror_.update([&] {
            p.written.pop_back();
            if (p.written.empty())
                p.active = false;
            else
                endDefault(output, false);
        });
        return kAudioUnspecifiedError;
    }
    // The server already has this name as its default, so the run ends at once and each write is
    // judged by the current default.
    if (shown) mirror_.update([&] { endDefault(output, false); });
    return kAudioNoError;
}

OSStatus PulsePendingWrites::writeVolume(AudioObjectID id, const PropertyAddress& address, float value) {
    OSStatus status = kAudioNoError;
    bool tell = false;
    {
        std::lock_guard lock(mirror_.mutex());
        const PulseDevice* d = mirror_.device(id);
        if (!d || !d->present || !mirror_.requests()) return kAudioBadObjectError;
        const uint32_t element = address.element;
        // An element above the channel count is rejected, and so is a device with no channels. For
        // example, element 3 on a stereo device (2 channels) is unknown.
        if (element > d->volume.channels || d->volume.channels == 0) return kAudioUnknownPropertyError;
        const float clamped = std::clamp(value, 0.0f, 1.0f);
        // For example, a value of 0.5 gives lround(0.5 * 65536) = 32768.
        const pa_volume_t v = pa_volume_t(std::lround(clamped * float(PA_VOLUME_NORM)));
        // The new volume builds on what reads show, so a pending earlier write is kept rather than
        // the server's older value.
        pa_cvolume volume = shownVolume(*d);
        // Scaling an all-zero volume would keep it at zero, so a fully muted device gets every
        // channel set instead. Otherwise the volume is scaled so its loudest channel becomes v:
        // {65536, 32768} scaled to 32768 gives {32768, 16384}.
        if (element > 0)
            volume.values[element - 1] = v;
        else if (pa_cvolume_max(&volume) == PA_VOLUME_MUTED)
            pa_cvolume_set(&volume, volume.channels, v);
        else
            pa_cvolume_scale(&volume, v);
        PendingLevel& level = this->level(*d);
        // The write counts as already shown only when nothing is pending or in flight for this
        // volume and the server's value is within the slack.
        const bool shown = !level.volume.busy() && near(volume, d->volume);
        // volumeBefore and volumesSent are reset only at the start of a run, so that judgeLevel
        // can recognise every value the run went through.
        if (!level.volume.active && !shown) {
            level.volumeBefore = d->volume;
            level.volumesSent.clear();
        }
        status = take(WriteKind::Volume, *d, level, level.volume, VolumeWrite{element, clamped}, volume, shown, tell);
    }
    // This runs after the block above has released the mirror's mutex. take set tell because end
    // or drop produced outcomes, and update is given nothing to change.
    if (tell) mirror_.update([] {});
    return status;
}

OSStatus PulsePendingWrites::writeMute(AudioObjectID id, const PropertyAddress&, bool mute) {
    OSStatus status = kAudioNoError;
    bool tell = false;
    {
        std::lock_guard lock(mirror_.mutex());
        const PulseDevice* d = mirror_.device(id);
        if (!d || !d->present || !mirror_.requests()) return kAudioBadObjectError;
        PendingLevel& level = this->level(*d);
        const bool shown = !level.mute.busy() && d->mute == mute;
        status = take(WriteKind::Mute, *d, level, level.mute, mute, mute, shown, tell);
    }
    if (tell) mirror_.update([] {});
    return status;
}

// The entry is created on first use; its id and direction are refreshed from the device on every
// call.
PulsePendingWrites::PendingLevel& PulsePendingWrites::level(const PulseDevice& d) {
    PendingLevel& level = levels_[d.id];
    level.id = d.id;
    level.output = d.output;
    return level;
}

template <class Value, class Write>
OSStatus PulsePendingWrites::take(WriteKind kind, const PulseDevice& d, PendingLevel& level, Pending<Value, Write>& p,
                                  Write write, const Value& value, bool shown, bool& tell) {
    // The write is recorded first, so that even a write ending at once gets its outcome from end.
    p.writes.push_back(write);
    // An ending write is judged by d, and the level is erased again if nothing else keeps it busy.
    if (shown) {
        end(kind, &d, level);
        forgetLevelIfIdle(d.id);
        tell = true;
        return kAudioNoError;
    }
    p.latest = value;
    p.active = true;
    p.answered = false;
    // Only one write per property is in flight at a time. This value waits, and only the latest
    // waiting value is sent once the answer comes.
    if (p.inFlight != 0) {
        p.unsent = true;  // goes when the one in flight is answered
        return kAudioNoError;
    }
    if (send(kind, d, level)) return kAudioNoError;
    // The failed write is removed so it gets no outcome, because the caller receives the error
    // instead. Earlier writes of the run end against the device's present values.
    p.writes.pop_back();
    drop(kind, d, level);
    forgetLevelIfIdle(d.id);
    tell = true;
    return kAudioUnspecifiedError;
}

bool PulsePendingWrites::send(WriteKind kind, const PulseDevice& d, PendingLevel& level) {
    PulseRequests* requests = mirror_.requests();
    if (!requests) return false;
    WriteAnswer* answer = newAnswer(kind, d.id, d.output);
    const uint64_t serial = answer->serial;
    const bool volume = kind == WriteKind::Volume;
    const bool sent = volume ? requests->setVolume(d.output, d.index, level.volume.latest, &onAnswered, answer)
                             : requests->setMute(d.output, d.index, level.mute.latest, &onAnswered, answer);
    // The request never started, so no callback will come for this answer.
    if (!sent) {
        answers_.erase(serial);
        return false;
    }
    auto mark = [&](auto& p) {
        p.inFlight = serial;
        p.sent = p.latest;
        p.unsent = false;
        p.answered = false;
    };
    if (volume) {
        mark(level.volume);
        // Only the last 64 values are kept, and the oldest is dropped first. judgeLevel uses them
        // to recognise values of ours the server may still be showing.
        constexpr size_t kSentKept = 64;
        if (level.volumesSent.size() >= kSentKept) level.volumesSent.erase(level.volumesSent.begin());
        level.volumesSent.push_back(level.volume.latest);
    } else {
        mark(level.mute);
    }
    return true;
}

// ---------------------------------------------------------------- answers

void PulsePendingWrites::onAnswered(pa_context* c, int success, void* userdata) {
    // The answer is copied because erasing it from answers_ destroys the object that userdata
    // points to.
    const WriteAnswer answer = *static_cast<WriteAnswer*>(userdata);
    PulsePendingWrites* self = answer.writes;
    self->answers_.erase(answer.serial);
    // A request the server never answered ends in libpulse's own timeout.
    const bool timedOut = !success && c && pa_context_errno(c) == PA_ERR_TIMEOUT;
    self->mirror_.update(
        [&] { self->answered(answer.kind, answer.device, answer.output, answer.serial, success != 0, timedOut); });
}

void PulsePendingWrites::answered(WriteKind kind, AudioObjectID device, bool output, uint64_t serial, bool ok,
                                  bool timedOut) {
    if (kind != WriteKind::Default) {
        auto it = levels_.find(device);
        if (it == levels_.end()) return;
        PendingLevel& level = it->second;
        uint64_t& inFlight = kind == WriteKind::Volume ? level.volume.inFlight : level.mute.inFlight;
        // An answer whose serial is not the one in flight is no longer awaited, and is ignored.
        if (inFlight != serial) return;
        inFlight = 0;
        const PulseDevice* d = mirror_.device(device);
        // The device has left the mirror, so the level is only forgotten if nothing keeps it busy.
        if (!d) return forgetLevelIfIdle(device);
        if (kind == WriteKind::Volume)
            answeredLevel(kind, *d, level, level.volume, ok);
        else
            answeredLevel(kind, *d, level, level.mute, ok);
        judgeLevel(*d);  // the record may show it already
        return;
    }
    PendingDefault& p = defaults_[output ? 1 : 0];
    // Only the answer to the run's latest default write counts. With writes 5 then 7, the answer
    // to 5 is ignored.
    if (!p.active || p.serial != serial) return;
    if (ok) {
        p.answered = true;
        // The deadline starts at the answer. armTimer then moves the timer to the earliest
        // deadline of all answered writes.
        p.deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                         std::chrono::duration<double>(kPendingSeconds));
        armTimer();
    } else {
        // Refused: the listeners hear that the default is not ours. A timeout is an answer
        // too, and a final one: nothing to hear.
        endDefault(output, !timedOut);
    }
}

template <class Value, class Write>
void PulsePendingWrites::answeredLevel(WriteKind kind, const PulseDevice& d, PendingLevel& level,
                                       Pending<Value, Write>& p, bool ok) {
    // The writes already ended, for example because a record showed them, so a late answer changes
    // nothing.
    if (!p.active) return;
    if (!ok) {
        drop(kind, d, level);
    } else if (p.unsent && !same(p.latest, p.sent)) {
        if (!send(kind, d, level)) drop(kind, d, level);
    } else {
        p.unsent = false;
        p.answered = true;
        p.deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                         std::chrono::duration<double>(kPendingSeconds));
        armTimer();
    }
}

// ---------------------------------------------------------------- the server's word

void PulsePendingWrites::serverFetchSent() {
    // A zero slot means no default write of that direction can be judged by the coming record.
    std::array<uint64_t, 2> judges{};
    for (int o : {0, 1})
        if (defaults_[o].active && defaults_[o].answered) judges[o] = defaults_[o].serial;
    // Each entry pairs with the next record fetched because of an event, in the same order.
    judges_.push_back(judges);
}

void PulsePendingWrites::serverRecord(const pa_server_info* record, bool fromEvent,
                                      const std::array<bool, 2>& renamed) {
    // Per input and output, the default write whose answer came before this record was asked
    // for by an event: such a record is the server's word on it.
    std::array<uint64_t, 2> judging{};
    // Every record from an event consumes its entry, even a failed fetch (a null record below), so
    // the queue stays matched with fetches.
    if (fromEvent && !judges_.empty()) {
        judging = judges_.front();
        judges_.pop_front();
    }
    // A failed fetch leaves the pending defaults as they were.
    if (!record) return;
    for (int o : {0, 1}) {
        PendingDefault& p = defaults_[o];
        if (!p.active) continue;
        const std::string& now = mirror_.defaultName(o == 1);
        if (now == p.name) {
            endDefault(o == 1, false);  // the server shows it
            continue;
        }
        // Only the write that was answered before this fetch was asked for can be judged as
        // refused by it.
        if (judging[o] != p.serial) continue;
        // PulseAudio makes the default before it answers; pipewire-pulse leaves it to the
        // session manager, which may make the other direction's first. The old default
        // after such a change is still on its way; anything else after an event says ours
        // was refused or undone.
        if (now == p.before && renamed[1 - o]) continue;
        endDefault(o == 1, true);
    }
}

void PulsePendingWrites::deviceRecord(const PulseDevice& d) { judgeLevel(d); }

// The device's record just came: it may show our pending values, or contradict them.
void PulsePendingWrites::judgeLevel(const PulseDevice& d) {
    auto it = levels_.find(d.id);
    if (it == levels_.end()) return;
    PendingLevel& level = it->second;
    // Only once the last write is answered: one still on its way may yet change the value.
    auto& volume = level.volume;
    // A volume close to the latest value settles it. A different value after the answer undoes it,
    // unless it is the value from before the run or one the run sent.
    if (volume.active && volume.inFlight == 0 && !volume.unsent) {
        if (near(d.volume, volume.latest)) {
            end(WriteKind::Volume, &d, level);
        } else if (volume.answered) {
            // pipewire-pulse may still show a value from before, or one of ours on its way.
            const bool ours = near(d.volume, level.volumeBefore) ||
                              std::any_of(level.volumesSent.begin(), level.volumesSent.end(),
                                          [&](const pa_cvolume& v) { return near(d.volume, v); });
            if (!ours) drop(WriteKind::Volume, d, level);
        }
    }
    // A mute that differs is not dropped here; it stays pending until the timer's deadline.
    if (level.mute.active && level.mute.answered && d.mute == level.mute.latest) end(WriteKind::Mute, &d, level);
    forgetLevelIfIdle(d.id);
}

void PulsePendingWrites::deviceGone(const PulseDevice& d) {
    PendingDefault& p = defaults_[d.output ? 1 : 0];
    // A pending default naming a device that left ends with no change for listeners to hear.
    if (p.active && p.name == d.name) endDefault(d.output, false);
    auto it = levels_.find(d.id);
    if (it == levels_.end()) return;
    // With no device, every outcome has no value and counts as not settled.
    end(WriteKind::Volume, nullptr, it->second);
    end(WriteKind::Mute, nullptr, it->second);
    levels_.erase(it);
}

void PulsePendingWrites::lost() {
    // Their answers will never come: libpulse cancels what the connection had in flight.
    answers_.clear();
    judges_.clear();
    close();
    // Writes the server never settled are gone with it; nobody reports them as made.
    for (bool output : {false, true})
        if (defaults_[output ? 1 : 0].active) endDefaultAt(output, 0, false);
    for (auto& [id, level] : levels_) {
        end(WriteKind::Volume, nullptr, level);
        end(WriteKind::Mute, nullptr, level);
    }
    levels_.clear();
}

void PulsePendingWrites::close() {
    // Freed through the loop's API, which must still be alive.
    if (timer_) mirror_.api()->time_free(timer_);
    timer_ = nullptr;
}

// ---------------------------------------------------------------- ends

void PulsePendingWrites::endDefault(bool output, bool heard) {
    bool unknown = false;
    // Each write is judged against the mirror's current server default; the unknown flag is not
    // used.
    endDefaultAt(output, mirror_.serverDefault(output, &unknown), heard);
}

void PulsePendingWrites::endDefaultAt(bool output, AudioObjectID now, bool heard) {
    PendingDefault& p = defaults_[output ? 1 : 0];
    const PropertyAddress address{output ? kPropDefaultOutput : kPropDefaultInput, kScopeGlobal, kElementMain};
    std::optional<PropertyValue> value;
    // A value of 0 leaves the outcome without a value.
    if (now != 0) value = uint32_t(now);
    for (AudioObjectID written : p.written) {
        // With written [3, 5] and a current default of 5, write 3 ends Undone and write 5 ends
        // Settled.
        const bool settled = now != 0 && written == now;
        listeners_.ended(outcome(kAudioObjectSystemObject, address, uint32_t(written), value, settled));
    }
    p.written.clear();
    p.active = false;
    if (heard) listeners_.changed(kAudioObjectSystemObject, address.selector);
}

void PulsePendingWrites::end(WriteKind kind, const PulseDevice* d, PendingLevel& level) {
    const uint32_t scope = scopeOf(level.output);
    if (kind == WriteKind::Volume) {
        for (const VolumeWrite& w : level.volume.writes) {
            std::optional<PropertyValue> value;
            bool settled = false;
            // An element beyond the current channel count, for example after the channel map
            // changed, ends unsettled with no value.
            if (d && w.element <= d->volume.channels) {
                const float now = elementVolume(d->volume, w.element);
                value = now;
                // The tolerance is 64/65536, about 0.001, so a write of 0.5 read back as 0.5005 is
                // settled.
                settled = std::abs(now - w.value) <= float(kVolumeSlack) / float(PA_VOLUME_NORM);
            }
            listeners_.ended(outcome(level.id, {kPropVolume, scope, w.element}, w.value, value, settled));
        }
        level.volume.writes.clear();
        // inFlight is left as it is, so the level stays busy until the answer comes and answered
        // can still find it.
        level.volume.active = level.volume.unsent = false;
        level.volumesSent.clear();
        return;
    }
    for (bool written : level.mute.writes) {
        std::optional<PropertyValue> value;
        if (d) value = uint32_t(d->mute ? 1 : 0);
        listeners_.ended(outcome(level.id, {kPropMute, scope, kElementMain}, uint32_t(written ? 1 : 0), value,
                                 d && d->mute == written));
    }
    level.mute.writes.clear();
    level.mute.active = level.mute.unsent = false;
}

void PulsePendingWrites::drop(WriteKind kind, const PulseDevice& d, PendingLevel& level) {
    if (kind == WriteKind::Volume) {
        // What reads showed while the value was pending is passed with the device's value to the
        // volume listeners.
        const pa_cvolume shown = level.volume.latest;
        end(kind, &d, level);
        listeners_.volumeChanged(d, shown, d.volume);
    } else {
        const bool shown = level.mute.latest;
        end(kind, &d, level);
        // Mute listeners hear only when reads actually change back.
        if (shown != d.mute) listeners_.muteChanged(d);
    }
}

void PulsePendingWrites::forgetLevelIfIdle(AudioObjectID id) {
    auto it = levels_.find(id);
    // A level with a write in flight stays, so the answer still finds it.
    if (it != levels_.end() && !it->second.volume.busy() && !it->second.mute.busy()) levels_.erase(it);
}

// ---------------------------------------------------------------- silence

void PulsePendingWrites::armTimer() {
    pa_mainloop_api* api = mirror_.api();
    if (!api) return;
    std::optional<Steady::time_point> first;
    // Only writes that have been answered have a deadline to wait for.
    auto consider = [&](bool pending, bool answered, Steady::time_point at) {
        if (pending && answered && (!first || at < *first)) first = at;
    };
    for (const PendingDefault& p : defaults_) consider(p.active, p.answered, p.deadline);
    for (const auto& [id, l] : levels_) {
        consider(l.volume.active, l.volume.answered, l.volume.deadline);
        consider(l.mute.active, l.mute.answered, l.mute.deadline);
    }
    if (!first) {
        close();
        return;
    }
    // A deadline already past fires at once.
    const auto wait = std::max(Steady::duration::zero(), *first - Steady::now());
    struct timeval tv;
    pa_gettimeofday(&tv);
    // The extra 1000 µs lets the timer fire after the deadline rather than just before it. Without
    // it, expire's check that the deadline is at or before now could miss and the timer would be
    // re-armed with no wait.
    pa_timeval_add(&tv, pa_usec_t(std::chrono::duration_cast<std::chrono::microseconds>(wait).count()) + 1000);
    // The existing event is reused when there is one; otherwise a new event is made, with this
    // object as its userdata.
    if (timer_)
        api->time_restart(timer_, &tv);
    else
        timer_ = api->time_new(api, &tv, &PulsePendingWrites::onTimer, this);
}

void PulsePendingWrites::onTimer(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* userdata) {
    auto* self = static_cast<PulsePendingWrites*>(userdata);
    // The event is freed in its own callback. Setting timer_ to null makes armTimer create a new
    // one.
    api->time_free(e);
    self->timer_ = nullptr;
    // Expiring ends some writes; armTimer then waits for the next deadline, or closes the timer
    // when none is left.
    self->mirror_.update([self] {
        self->expire();
        self->armTimer();
    });
}

// Answered and never shown: the server left it undone (WirePlumber does so when another
// change comes at the same moment, and while it hangs), and reads show the server's own value
// again. Its listeners hear of that, as of any undo.
void PulsePendingWrites::expire() {
    const auto now = Steady::now();
    for (bool output : {false, true}) {
        const PendingDefault& p = defaults_[output ? 1 : 0];
        if (p.active && p.answered && p.deadline <= now) endDefault(output, true);
    }
    // Levels are forgotten after the loop, because erasing from levels_ while iterating over it
    // would invalidate the iterator.
    std::vector<AudioObjectID> ids;
    for (auto& [id, level] : levels_) {
        const PulseDevice* d = mirror_.device(id);
        // A level whose device is missing is skipped and not forgotten here.
        if (!d) continue;
        if (level.volume.active && level.volume.answered && level.volume.deadline <= now)
            drop(WriteKind::Volume, *d, level);
        if (level.mute.active && level.mute.answered && level.mute.deadline <= now) drop(WriteKind::Mute, *d, level);
        ids.push_back(id);
    }
    for (AudioObjectID id : ids) forgetLevelIfIdle(id);
}

// ---------------------------------------------------------------- reads

const std::string* PulsePendingWrites::pendingDefault(bool output) const {
    const PendingDefault& p = defaults_[output ? 1 : 0];
    return p.active ? &p.name : nullptr;
}

const pa_cvolume& PulsePendingWrites::shownVolume(const PulseDevice& d) const {
    auto it = levels_.find(d.id);
    // A pending volume with a different channel count from the device's current one is ignored,
    // and reads show the server's value.
    if (it != levels_.end() && it->second.volume.active && it->second.volume.latest.channels == d.volume.channels)
        return it->second.volume.latest;
    return d.volume;
}

bool PulsePendingWrites::shownMute(const PulseDevice& d) const {
    auto it = levels_.find(d.id);
    if (it != levels_.end() && it->second.mute.active) return it->second.mute.latest;
    return d.mute;
}

bool PulsePendingWrites::anyPending() const {
    // A volume or mute write still in flight counts as pending, even after its run ended.
    if (defaults_[0].active || defaults_[1].active) return true;
    return std::any_of(levels_.begin(), levels_.end(),
                       [](const auto& entry) { return entry.second.volume.busy() || entry.second.mute.busy(); });
}
