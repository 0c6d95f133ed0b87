// The popover's reload (loadDevices: list, merge, write back) at 10, 100 and 1000 devices.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "BenchReport.h"
#include "engine/AggregateDeviceManager.h"
#include "support/EngineFixture.h"
#include "ui/ContentView.h"

namespace {

// n present inputs and outputs, all stored, plus n/10 stored entries that are offline.
struct PopoverWorld : EngineWorld {
    AggregateDeviceManager aggregates{defaults};
    std::unique_ptr<ContentView> view;
    explicit PopoverWorld(int n) {
        std::vector<SavedDevice> inputs, outputs;
        // Each index adds one present input and output. Each also stores a saved entry with the
        // same uid under the shorter names "Mic" and "Out".
        for (int i = 0; i < n; ++i) {
            addInput("Mic " + std::to_string(i), "in-" + std::to_string(i));
            addOutput("Out " + std::to_string(i), "out-" + std::to_string(i));
            inputs.push_back(saved("Mic", "in-" + std::to_string(i)));
            outputs.push_back(saved("Out", "out-" + std::to_string(i)));
        }
        // n/10 is integer division, so n=10 stores 1 offline pair and n=1000 stores 100. Each
        // stored list ends up with n + n/10 entries.
        for (int i = 0; i < n / 10; ++i) {
            inputs.push_back(saved("Gone", "gone-in-" + std::to_string(i)));
            outputs.push_back(saved("Gone", "gone-out-" + std::to_string(i)));
        }
        store().saveInputOrder(inputs);
        store().saveOutputOrder(outputs);
        // Runs what the setup left on the queue before the view is built.
        queue.drain();
        view = std::make_unique<ContentView>(audio, aggregates, defaults, analytics, appNotifications, queue, clock);
    }
};

void BM_GetDevicesBothDirections(benchmark::State& state) {
    // The world is built outside the timed loop, so only the two listings are measured; this gives
    // the reload's baseline.
    PopoverWorld w(int(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(w.audio.getDevices(kScopeInput));
        benchmark::DoNotOptimize(w.audio.getDevices(kScopeOutput));
    }
}

void BM_LoadDevices(benchmark::State& state) {
    PopoverWorld w(int(state.range(0)));
    // Keeps standard output quiet for the whole timed loop.
    QuietStdout quiet;
    for (auto _ : state) w.view->loadDevices();
}

BENCHMARK(BM_GetDevicesBothDirections)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_LoadDevices)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

int main(int argc, char** argv) {
    // Created before any benchmark, so the Qt-based view has an application object.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nPopover reload on simulated hardware (ratios from this run)\n");
    std::printf("%8s  %14s  %20s  %22s\n", "devices", "reload (us)", "reload / listing", "per device vs n=10");
    // The n=10 reload time per device. For example, 50 µs gives 5 µs, and a last column of 1.00
    // means the reload grows linearly.
    const double per10 = reporter.get("BM_LoadDevices/10") / 10;
    for (int n : {10, 100, 1000}) {
        const double reload = reporter.get("BM_LoadDevices/" + std::to_string(n));
        const double list = reporter.get("BM_GetDevicesBothDirections/" + std::to_string(n));
        // Reload time is divided by 1000 for the microseconds column. A ratio prints 0 when its
        // denominator is zero or missing.
        std::printf("%8d  %14.1f  %20.2f  %22.2f\n", n, reload / 1000, list > 0 ? reload / list : 0,
                    per10 > 0 ? reload / n / per10 : 0);
    }
    benchmark::Shutdown();
    return 0;
}
