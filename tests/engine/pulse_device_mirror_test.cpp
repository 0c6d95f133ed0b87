// The sound-server layer's mirror and its pending writes, answered by a server made of
// records here, for what no private server shows, or shows only by chance: devices with
// ports whose active port comes and goes (an HDMI output whose monitor is switched off, an
// analog input with nothing in its jack), and the order in which a server answers writes.
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include <deque>
#include <functional>
#include <memory>

#include "engine/pulse/PulseDeviceMirror.h"
#include "engine/pulse/PulseRequests.h"
#include "support/ManualMainQueue.h"

namespace {

// One sink or source record with a single port, owning what the record points to.
struct Record {
    explicit Record(bool output, uint32_t index, const char* name) : output(output) {
        props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_DEVICE_DESCRIPTION, name);
        pa_cvolume_set(&sink.volume, 2, PA_VOLUME_NORM);
        source.volume = sink.volume;
        sink.name = source.name = name;
        sink.index = source.index = index;
        sink.proplist = source.proplist = props;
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
    std::string name() const { return sink.name; }
    uint32_t index() const { return sink.index; }
    int& mute() { return output ? sink.mute : source.mute; }

    bool output;
    pa_proplist* props = nullptr;
    pa_sink_info sink{};
    pa_source_info source{};
    pa_sink_port_info sinkPort{};
    pa_source_port_info sourcePort{};
    pa_sink_port_info* sinkPorts[1]{};
    pa_source_port_info* sourcePorts[1]{};
};

// A sound server made of records. It answers the mirror's requests in the order they came,
// when the test says so; it carries out, ignores or refuses writes, and announces the
// changes it makes as a server does, with events the mirror asks records for in turn.
class RecordServer : public PulseRequests {
public:
    enum class Writes { CarryOut, Ignore, Refuse };

    explicit RecordServer(PulseDeviceMirror& mirror) : mirror_(mirror) {}

    Record& add(bool output, uint32_t index, const char* name) {
        records_.push_back(std::make_unique<Record>(output, index, name));
        records_.back()->port(std::nullopt);
        return *records_.back();
    }
    // The mirror connects and is whole.
    void connect() {
        mirror_.sync(*this, nullptr);
        answerAll();
    }
    void announce(const Record& r) {
        mirror_.onEvent(pa_subscription_event_type_t((r.output ? PA_SUBSCRIPTION_EVENT_SINK : PA_SUBSCRIPTION_EVENT_SOURCE) |
                                                     PA_SUBSCRIPTION_EVENT_CHANGE),
                        r.index());
    }
    // Answers what was asked so far; returns how many.
    size_t answer() {
        auto now = std::exchange(pending_, {});
        for (auto& a : now) a();
        return now.size();
    }
    void answerAll() {
        while (answer() > 0) {
        }
    }

    std::string defaultSink, defaultSource;
    Writes writes = Writes::CarryOut;
    std::vector<std::string> sent;  // the writes, as they were sent

    bool serverInfo(pa_server_info_cb_t cb, void* userdata) override {
        pending_.push_back([this, cb, userdata] {
            pa_server_info info{};
            info.server_name = "pulseaudio";
            info.default_sink_name = defaultSink.c_str();
            info.default_source_name = defaultSource.c_str();
            cb(nullptr, &info, userdata);
        });
        return true;
    }
    bool sinkList(pa_sink_info_cb_t cb, void* userdata) override { return list(true, cb, userdata); }
    bool sourceList(pa_source_info_cb_t cb, void* userdata) override { return list(false, cb, userdata); }
    bool sink(uint32_t index, pa_sink_info_cb_t cb, void* userdata) override { return one(true, index, cb, userdata); }
    bool source(uint32_t index, pa_source_info_cb_t cb, void* userdata) override {
        return one(false, index, cb, userdata);
    }
    bool setDefault(bool output, const std::string& name, pa_context_success_cb_t cb, void* userdata) override {
        sent.push_back((output ? "default sink " : "default source ") + name);
        return write(cb, userdata, [this, output, name] {
            (output ? defaultSink : defaultSource) = name;
            mirror_.onEvent(pa_subscription_event_type_t(PA_SUBSCRIPTION_EVENT_SERVER | PA_SUBSCRIPTION_EVENT_CHANGE),
                            PA_INVALID_INDEX);
        });
    }
    bool setVolume(bool output, uint32_t index, const pa_cvolume& volume, pa_context_success_cb_t cb,
                   void* userdata) override {
        sent.push_back("volume " + std::to_string(pa_cvolume_max(&volume)));
        return write(cb, userdata, [this, output, index, volume] {
            if (Record* r = find(output, index)) {
                r->sink.volume = r->source.volume = volume;
                announce(*r);
            }
        });
    }
    bool setMute(bool output, uint32_t index, bool mute, pa_context_success_cb_t cb, void* userdata) override {
        sent.push_back(std::string("mute ") + (mute ? "1" : "0"));
        return write(cb, userdata, [this, output, index, mute] {
            if (Record* r = find(output, index)) {
                r->mute() = mute;
                announce(*r);
            }
        });
    }

private:
    Record* find(bool output, uint32_t index) {
        for (auto& r : records_)
            if (r->output == output && r->index() == index) return r.get();
        return nullptr;
    }
    template <class Callback>
    bool list(bool output, Callback cb, void* userdata) {
        pending_.push_back([this, output, cb, userdata] {
            for (auto& r : records_)
                if (r->output == output) deliver(*r, cb, userdata);
            cb(nullptr, nullptr, 1, userdata);
        });
        return true;
    }
    template <class Callback>
    bool one(bool output, uint32_t index, Callback cb, void* userdata) {
        pending_.push_back([this, output, index, cb, userdata] {
            if (Record* r = find(output, index)) {
                deliver(*r, cb, userdata);
                cb(nullptr, nullptr, 1, userdata);
            } else {
                cb(nullptr, nullptr, -1, userdata);
            }
        });
        return true;
    }
    static void deliver(Record& r, pa_sink_info_cb_t cb, void* userdata) { cb(nullptr, &r.sink, 0, userdata); }
    static void deliver(Record& r, pa_source_info_cb_t cb, void* userdata) { cb(nullptr, &r.source, 0, userdata); }
    // PulseAudio makes the change, announces it, then answers.
    bool write(pa_context_success_cb_t cb, void* userdata, std::function<void()> carryOut) {
        pending_.push_back([this, cb, userdata, carryOut = std::move(carryOut)] {
            if (writes == Writes::CarryOut) carryOut();
            cb(nullptr, writes == Writes::Refuse ? 0 : 1, userdata);
        });
        return true;
    }

    PulseDeviceMirror& mirror_;
    std::vector<std::unique_ptr<Record>> records_;
    std::deque<std::function<void()>> pending_;
};

std::vector<std::string> presentNames(const PulseDeviceMirror& mirror) {
    std::lock_guard lock(mirror.mutex());
    std::vector<std::string> names;
    for (AudioObjectID id : mirror.presentIDs()) names.push_back(mirror.device(id)->name);
    return names;
}

AudioObjectID idOf(const PulseDeviceMirror& mirror, bool output, const std::string& name) {
    std::lock_guard lock(mirror.mutex());
    const PulseDevice* d = mirror.findByName(output, name);
    return d ? d->id : 0;
}

// A mirror on a record server, with one device of each direction and what its write
// listeners hear.
struct MirrorWorld {
    explicit MirrorWorld(bool output = true) : output(output) {
        server.add(output, 1, "pq_a");
        server.add(output, 2, "pq_b");
        server.add(output, 3, "pq_c");
        (output ? server.defaultSink : server.defaultSource) = "pq_a";
        server.connect();
        queue.drain();
    }
    AudioObjectID id(const char* name) const { return idOf(mirror, output, name); }
    // Every write of `address` on `object` from now on, told as "settled <value>" or "undone <value>".
    void hear(AudioObjectID object, const PropertyAddress& address) {
        listening.push_back(mirror.listeners().addWrite(object, address, [this](const WriteOutcome& o) {
            std::string value = "-";
            if (o.value) value = std::to_string(std::get<uint32_t>(*o.value));
            outcomes.push_back((o.settled() ? "settled " : "undone ") + value);
        }));
    }
    std::string shownMute(AudioObjectID id) {
        std::lock_guard lock(mirror.mutex());
        return mirror.shownMute(*mirror.device(id)) ? "1" : "0";
    }

    bool output;
    ManualMainQueue queue;
    PulseDeviceMirror mirror{queue, nullptr};
    RecordServer server{mirror};
    std::vector<std::string> outcomes;
    std::vector<Registration> listening;
};

}  // namespace

TEST(PulseMirror, ADeviceWhoseActivePortIsUnavailableIsPresentOnlyWhileItIsAvailable) {
    for (bool output : {true, false}) {
        SCOPED_TRACE(output ? "sink" : "source");
        ManualMainQueue queue;
        PulseDeviceMirror mirror(queue, nullptr);
        RecordServer server(mirror);
        server.add(output, 1, "pq_plain");
        Record& jack = server.add(output, 2, "pq_jack");
        jack.port(PA_PORT_AVAILABLE_YES);
        server.connect();
        int listChanges = 0;
        Registration listening = mirror.listeners().addProperty(kAudioObjectSystemObject, {kPropDevices, kScopeGlobal, 0},
                                                                [&] { ++listChanges; });
        queue.drain();
        ASSERT_EQ(presentNames(mirror), (std::vector<std::string>{"pq_plain", "pq_jack"}));
        const AudioObjectID jackID = idOf(mirror, output, "pq_jack");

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
            server.announce(jack);
            server.answerAll();
            queue.drain();
            EXPECT_EQ(presentNames(mirror), step.present ? (std::vector<std::string>{"pq_plain", "pq_jack"})
                                                         : (std::vector<std::string>{"pq_plain"}));
            // Its leaving and its return are changes of the list (enforcement runs on them);
            // a record that changes nothing of it is none.
            EXPECT_EQ(listChanges, step.present != present ? 1 : 0);
            present = step.present;
            std::lock_guard lock(mirror.mutex());
            const PulseDevice* d = mirror.device(jackID);
            ASSERT_NE(d, nullptr) << "the same device throughout";
            EXPECT_EQ(d->present, step.present);
        }
    }
}

// Writes of a default that follow each other before the server shows the first end
// together, once it shows one: in order, each settled when it wrote what the server shows.
TEST(PulseWrites, EveryDefaultWriteEndsOnceInOrderWithTheDefaultTheServerShows) {
    using Writes = RecordServer::Writes;
    struct Case {
        const char* label;
        std::vector<const char*> written;
        Writes server;
        std::vector<const char*> outcomes;  // by device name
        bool heard;                         // the default's listeners hear reads go back
    } cases[] = {
        {"carried out", {"pq_b"}, Writes::CarryOut, {"settled pq_b"}, false},
        {"a second one before the first was shown", {"pq_b", "pq_c"}, Writes::CarryOut,
         {"undone pq_c", "settled pq_c"}, false},
        {"back to the default before the first was shown", {"pq_b", "pq_a"}, Writes::CarryOut,
         {"undone pq_a", "settled pq_a"}, false},
        {"the same twice", {"pq_b", "pq_b"}, Writes::CarryOut, {"settled pq_b", "settled pq_b"}, false},
        {"refused", {"pq_b", "pq_c"}, Writes::Refuse, {"undone pq_a", "undone pq_a"}, true},
    };
    for (bool output : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (output ? ", output" : ", input"));
            MirrorWorld w(output);
            const PropertyAddress address{output ? kPropDefaultOutput : kPropDefaultInput, kScopeGlobal, 0};
            w.hear(kAudioObjectSystemObject, address);
            int heard = 0;
            Registration listening =
                w.mirror.listeners().addProperty(kAudioObjectSystemObject, address, [&] { ++heard; });
            w.server.writes = c.server;
            for (const char* name : c.written) {
                const AudioObjectID id = w.id(name);
                ASSERT_EQ(w.mirror.writes().writeDefault(output, id), kAudioNoError);
                std::lock_guard lock(w.mirror.mutex());
                EXPECT_EQ(w.mirror.shownDefault(output), id) << "reads show the write at once";
            }
            w.server.answerAll();
            w.queue.drain();
            std::vector<std::string> expected;
            for (std::string o : c.outcomes) {
                const auto space = o.find(' ');
                expected.push_back(o.substr(0, space + 1) + std::to_string(w.id(o.substr(space + 1).c_str())));
            }
            EXPECT_EQ(w.outcomes, expected);
            if (c.heard) {
                EXPECT_EQ(heard, 1);
            }
            const AudioObjectID shown = w.id(c.server == Writes::Refuse ? "pq_a" : c.written.back());
            std::lock_guard lock(w.mirror.mutex());
            EXPECT_FALSE(w.mirror.anyPending());
            EXPECT_EQ(w.mirror.shownDefault(output), shown);
        }
    }
}

// A mute button pressed again before the server answered: one write in flight at a time,
// the latest value asked for going when it is answered, and every press told what became of it.
TEST(PulseWrites, MuteWritesGoOneAtATimeEndingOnTheLatest) {
    struct Case {
        std::vector<uint32_t> pressed;
        std::vector<std::string> sentAtOnce, sent;
        std::vector<std::string> outcomes;
    } cases[] = {
        {{1, 0}, {"mute 1"}, {"mute 1", "mute 0"}, {"undone 0", "settled 0"}},
        {{1, 0, 1}, {"mute 1"}, {"mute 1"}, {"settled 1", "undone 1", "settled 1"}},
        {{1, 0, 1, 0}, {"mute 1"}, {"mute 1", "mute 0"}, {"undone 0", "settled 0", "undone 0", "settled 0"}},
        {{0, 1}, {"mute 1"}, {"mute 1"}, {"settled 0", "settled 1"}},
    };
    for (bool output : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::PrintToString(c.pressed) + (output ? ", sink" : ", source"));
            MirrorWorld w(output);
            const AudioObjectID a = w.id("pq_a");
            const PropertyAddress address{kPropMute, output ? kScopeOutput : kScopeInput, 0};
            w.hear(a, address);
            for (uint32_t mute : c.pressed) {
                ASSERT_EQ(w.mirror.writes().writeMute(a, address, mute != 0), kAudioNoError);
                EXPECT_EQ(w.shownMute(a), std::to_string(mute));
            }
            EXPECT_EQ(w.server.sent, c.sentAtOnce);
            w.server.answerAll();
            w.queue.drain();
            EXPECT_EQ(w.server.sent, c.sent);
            EXPECT_EQ(w.shownMute(a), std::to_string(c.pressed.back()));
            EXPECT_EQ(w.outcomes, c.outcomes);
            std::lock_guard lock(w.mirror.mutex());
            EXPECT_FALSE(w.mirror.anyPending());
        }
    }
}

// A write the server answers and never carries out stays shown until the server's word on
// it; one it refuses is undone at once, and the device's listeners hear reads go back.
TEST(PulseWrites, ARefusedMuteIsUndoneAndHeard) {
    MirrorWorld w;
    const AudioObjectID a = w.id("pq_a");
    const PropertyAddress address{kPropMute, kScopeOutput, 0};
    w.hear(a, address);
    int heard = 0;
    Registration listening = w.mirror.listeners().addProperty(a, address, [&] { ++heard; });
    w.server.writes = RecordServer::Writes::Ignore;
    ASSERT_EQ(w.mirror.writes().writeMute(a, address, true), kAudioNoError);
    w.server.answerAll();
    w.queue.drain();
    EXPECT_EQ(w.shownMute(a), "1") << "answered, not shown yet";
    EXPECT_TRUE(w.outcomes.empty());

    w.server.writes = RecordServer::Writes::Refuse;
    ASSERT_EQ(w.mirror.writes().writeMute(a, address, false), kAudioNoError);
    ASSERT_EQ(w.mirror.writes().writeMute(a, address, true), kAudioNoError);
    w.server.answerAll();
    w.queue.drain();
    EXPECT_EQ(w.shownMute(a), "0");
    EXPECT_EQ(w.outcomes, (std::vector<std::string>{"undone 0", "settled 0", "undone 0"}));
    EXPECT_EQ(heard, 1);
}
