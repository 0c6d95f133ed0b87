// Enforcement pass and device listing at 10, 100 and 1000 devices on simulated hardware.
#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>

#include "BenchReport.h"
#include "engine/pulse/PulseHardware.h"
#include "support/EngineFixture.h"
#include "support/PulseServer.h"

namespace {

// n present outputs; a stored order whose first n-1 entries are absent and whose last one is
// present and already the default, so a pass walks the whole list and switches nothing.
std::unique_ptr<EngineWorld> worldWith(int n) {
    // For n = 3, the world has outputs uid-0, uid-1 and uid-2 with uid-2 as the default, and the
    // stored order is gone-0, gone-1, uid-2.
    auto w = std::make_unique<EngineWorld>();
    std::vector<SavedDevice> order;
    AudioObjectID last = 0;
    for (int i = 0; i < n; ++i) {
        last = w->addOutput("Device " + std::to_string(i), "uid-" + std::to_string(i));
        if (i + 1 < n) order.push_back(saved("Gone " + std::to_string(i), "gone-" + std::to_string(i)));
    }
    order.push_back(saved("Device", "uid-" + std::to_string(n - 1)));
    w->hardware.setDefaultDevice(kPropDefaultOutput, last);
    w->defaults.setBool("ForceOutputEnabled", true);
    w->store().saveOutputOrder(order);
    // Runs the work queued during setup before timing starts, so it is not counted in the first
    // iterations.
    w->queue.drain();
    return w;
}

void BM_GetDevices(benchmark::State& state) {
    auto w = worldWith(int(state.range(0)));
    // DoNotOptimize keeps the listing's result from being discarded as unused.
    for (auto _ : state) benchmark::DoNotOptimize(w->audio.getDevices(kScopeOutput));
}

void BM_EnforcementPass(benchmark::State& state) {
    auto w = worldWith(int(state.range(0)));
    // Stops whatever the pass prints to std::cout from being timed along with it.
    QuietStdout quiet;
    for (auto _ : state) w->audio.enforceOutputDevice();
}

// The same pass on a real server: every read comes from the layer's mirror.
PulseServer* server = nullptr;
// The server and its sinks persist across this benchmark's arguments, so moving from 10 to 50
// loads only the 40 missing sinks. main deletes the server at the end.
int sinksLoaded = 0;

void BM_EnforcementPassPulse(benchmark::State& state) {
    const int n = int(state.range(0));
    if (!server) {
        server = new PulseServer();
        std::string error;
        if (!server->start(&error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    for (; sinksLoaded < n; ++sinksLoaded)
        server->loadModule("module-null-sink", "sink_name=pq_s" + std::to_string(sinksLoaded));
    const std::string last = "pq_s" + std::to_string(n - 1);
    // Makes the sink the stored order names already the default, so the pass should find nothing
    // to switch.
    server->pactl({"set-default-sink", last});

    TempDir dir;
    ManualMainQueue queue;
    FakeClock clock;
    UserDefaults defaults(dir.file("defaults.json"));
    RecordingAnalytics analytics;
    RecordingNotificationCenter notifications;
    PulseHardware::Options options;
    options.server = server->address();
    PulseHardware hw(queue, options);
    hw.settle();
    AudioManager audio(hw, queue, clock, defaults, analytics, notifications);
    std::vector<SavedDevice> order;
    for (int i = 0; i + 1 < n; ++i) order.push_back(saved("Gone", "gone-" + std::to_string(i)));
    order.push_back(saved("Last", last));
    DeviceManager(defaults).saveOutputOrder(order);
    defaults.setBool("ForceOutputEnabled", true);
    // Compares the number of sinks the layer lists against n, and reports both that count and
    // pactl's count when the layer lists fewer.
    if (audio.getDevices(kScopeOutput).size() < size_t(n)) {
        const std::string why = "the layer lists " + std::to_string(audio.getDevices(kScopeOutput).size()) + " of " +
                                std::to_string(n) + " sinks (pactl: " + std::to_string(server->sinks().size()) + ")";
        state.SkipWithError(why.c_str());
    }
    QuietStdout quiet;
    for (auto _ : state) audio.enforceOutputDevice();
    // A posted notification is taken to mean the pass switched the default, so the run did not
    // measure the intended no-switch pass.
    if (!notifications.posted.empty()) state.SkipWithError("the pass switched the default");
}

BENCHMARK(BM_GetDevices)->Arg(10)->Arg(100)->Arg(1000);
// PulseAudio runs out of file descriptors near 60 null sinks (its own rlimit), so the real
// server is measured at 10 and 50.
BENCHMARK(BM_EnforcementPassPulse)->Arg(10)->Arg(50);
// Registered separately as the simulated baseline for the Pulse ratio at 50 in main.
BENCHMARK(BM_EnforcementPass)->Arg(50);
BENCHMARK(BM_EnforcementPass)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nEnforcement on simulated hardware (ratios from this run)\n");
    std::printf("%8s  %14s  %18s  %22s\n", "devices", "pass (us)", "pass / listing", "per device vs n=10");
    // This is the nanoseconds per device at n = 10. If the pass takes 2000 ns at 10 devices, per10
    // is 200. A 30000 ns pass at 100 devices then prints 30000 / 100 / 200 = 1.5.
    const double per10 = reporter.get("BM_EnforcementPass/10") / 10;
    for (int n : {10, 100, 1000}) {
        const double pass = reporter.get("BM_EnforcementPass/" + std::to_string(n));
        const double list = reporter.get("BM_GetDevices/" + std::to_string(n));
        // Times come back in nanoseconds, so dividing by 1000 prints microseconds. get answers 0
        // for a run that is missing or failed, and each ratio then prints 0 instead of dividing by
        // zero.
        std::printf("%8d  %14.1f  %18.2f  %22.2f\n", n, pass / 1000, list > 0 ? pass / list : 0,
                    per10 > 0 ? pass / n / per10 : 0);
    }
    std::printf("\nEnforcement on a private PulseAudio (ratios against the simulated pass)\n");
    std::printf("%8s  %14s  %18s\n", "devices", "pass (us)", "pulse / simulated");
    for (int n : {10, 50}) {
        const double pulse = reporter.get("BM_EnforcementPassPulse/" + std::to_string(n));
        const double sim = reporter.get("BM_EnforcementPass/" + std::to_string(n));
        std::printf("%8d  %14.1f  %18.2f\n", n, pulse / 1000, sim > 0 ? pulse / sim : 0);
    }
    // server is still null if the Pulse benchmark never ran, and deleting null does nothing.
    delete server;
    benchmark::Shutdown();
    return 0;
}
