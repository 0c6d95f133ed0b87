// The shell's wiring of the engine across sound-server starts: the stored multi devices come
// back at every connection and the top-ranked one becomes the default again.
#include <QTest>

#include "app/EngineShellAudio.h"
#include "engine/AggregateDeviceManager.h"
#include "support/EngineFixture.h"

namespace {

// The engine as main() wires it, with one stored output multi device ranked first.
struct ShellAudioWorld {
    EngineWorld w;
    AggregateDeviceManager aggregates{w.defaults};
    EngineShellAudio shell{w.audio, aggregates, [] {}};
    AggregateDeviceConfig both;

    ShellAudioWorld() {
        w.addOutput("Speakers", "spk");
        w.addOutput("Headphones", "hp");
        both.id = Uuid::generate();
        both.name = "Both";
        both.ioType = "output";
        both.subDeviceUIDs = {"spk", "hp"};
        aggregates.addAggregate(both);
        w.store().saveOutputOrder(
            {SavedDevice{"Both", AudioManager::aggregateUID(both), {}, true, both.id}, saved("Speakers", "spk")});
        w.defaults.setBool("ForceOutputEnabled", true);
    }
    // The audio steps of the launch sequence.
    void launch() {
        shell.addDevicesListener();
        shell.addDefaultDeviceListener(kPropDefaultInput);
        shell.addDefaultDeviceListener(kPropDefaultOutput);
        shell.addConnectionListener();
        shell.enforceInputDevice();
        shell.enforceOutputDevice();
        shell.restoreAggregateDevices();
        w.queue.drain();
    }
    size_t multiDevices() {
        size_t n = 0;
        for (const auto& d : w.audio.getDevices(kScopeOutput)) n += d.uid == AudioManager::aggregateUID(both);
        return n;
    }
    std::string defaultOutputUID() {
        auto id = w.audio.getDefaultDevice(kPropDefaultOutput);
        return id ? w.audio.getDeviceUID(*id) : std::string();
    }
    std::vector<std::string> enforcedNames() const {
        std::vector<std::string> names;
        for (const auto& e : w.analytics.events)
            if (e.name == "device_enforced") names.push_back(std::get<std::string>(e.params.at("device_name")));
        return names;
    }
};

}  // namespace

class EngineShellAudioTest : public QObject {
    Q_OBJECT
private slots:
    void serverStartsBringBackTheMultiDeviceAsTheDefault_data() {
        QTest::addColumn<bool>("serverUpAtLaunch");
        QTest::newRow("server up at launch") << true;
        QTest::newRow("server started after the program") << false;
    }
    void serverStartsBringBackTheMultiDeviceAsTheDefault() {
        QFETCH(bool, serverUpAtLaunch);
        ShellAudioWorld s;
        if (!serverUpAtLaunch) s.w.hardware.stopServer();
        s.launch();
        if (!serverUpAtLaunch) {
            QCOMPARE(s.multiDevices(), size_t(0));
            s.w.hardware.startServer();
            s.w.queue.drain();
        }
        QCOMPARE(s.multiDevices(), size_t(1));
        QCOMPARE(s.defaultOutputUID(), AudioManager::aggregateUID(s.both));

        for (int restart = 0; restart < 2; ++restart) {
            // A while later: quick undos of one switch would count as a fight over it.
            s.w.clock.advance(AudioManager::fightQuietSeconds + 1);
            s.w.hardware.stopServer();
            s.w.queue.drain();
            QCOMPARE(s.multiDevices(), size_t(0));
            s.w.analytics.events.clear();
            s.w.hardware.startServer();
            s.w.queue.drain();
            QCOMPARE(s.multiDevices(), size_t(1));
            QCOMPARE(s.defaultOutputUID(), AudioManager::aggregateUID(s.both));
            // Restored before enforcing: one switch, straight to the multi device.
            QCOMPARE(s.enforcedNames(), std::vector<std::string>{"Both"});
        }
        QCOMPARE(s.w.hardware.counters().createAggregate, serverUpAtLaunch ? 3 : 4);
    }

    // On PipeWire the devices arrive after the connection: a member missing when the
    // connection restores brings the multi device back when it arrives.
    void aMemberArrivingAfterTheConnectionBringsTheMultiDeviceBack_data() {
        QTest::addColumn<bool>("afterARestart");
        QTest::newRow("at launch") << false;
        QTest::newRow("after a server restart") << true;
    }
    void aMemberArrivingAfterTheConnectionBringsTheMultiDeviceBack() {
        QFETCH(bool, afterARestart);
        ShellAudioWorld s;
        auto removeHeadphones = [&] { QVERIFY(s.w.hardware.removeDevice(s.w.hardware.deviceByUID("hp")->id)); };
        if (afterARestart) {
            s.launch();
            QCOMPARE(s.multiDevices(), size_t(1));
            s.w.clock.advance(AudioManager::fightQuietSeconds + 1);
            s.w.hardware.stopServer();
            s.w.queue.drain();
            s.w.hardware.startServer();
            removeHeadphones();  // before the connection's restore runs
            s.w.queue.drain();
        } else {
            removeHeadphones();
            s.launch();
        }
        QCOMPARE(s.multiDevices(), size_t(0));
        QCOMPARE(s.defaultOutputUID(), std::string("spk"));
        s.w.analytics.events.clear();

        s.w.addOutput("Headphones", "hp");
        s.w.queue.drain();
        QCOMPARE(s.multiDevices(), size_t(1));
        QCOMPARE(s.defaultOutputUID(), AudioManager::aggregateUID(s.both));
        // Made before enforcing: straight to the multi device.
        QCOMPARE(s.enforcedNames(), std::vector<std::string>{"Both"});
        // Further changes of the list make no second one.
        s.w.addOutput("Other", "other");
        s.w.queue.drain();
        QCOMPARE(s.multiDevices(), size_t(1));
        QCOMPARE(s.w.hardware.counters().createAggregate, afterARestart ? 3 : 2);
    }
};

QTEST_GUILESS_MAIN(EngineShellAudioTest)
#include "engine_shell_audio_test.moc"
