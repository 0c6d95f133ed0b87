// Enforcement pass and device listing at 10, 100 and 1000 devices on simulated hardware.
#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>

#include "BenchReport.h"
#include "support/EngineFixture.h"

namespace {

// n present outputs; a stored order whose first n-1 entries are absent and whose last one is
// present and already the default, so a pass walks the whole list and switches nothing.
std::unique_ptr<EngineWorld> worldWith(int n) {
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
    w->queue.drain();
    return w;
}

void BM_GetDevices(benchmark::State& state) {
    auto w = worldWith(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(w->audio.getDevices(kScopeOutput));
}

void BM_EnforcementPass(benchmark::State& state) {
    auto w = worldWith(int(state.range(0)));
    QuietStdout quiet;
    for (auto _ : state) w->audio.enforceOutputDevice();
}

BENCHMARK(BM_GetDevices)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_EnforcementPass)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nEnforcement on simulated hardware (ratios from this run)\n");
    std::printf("%8s  %14s  %18s  %22s\n", "devices", "pass (us)", "pass / listing", "per device vs n=10");
    const double per10 = reporter.get("BM_EnforcementPass/10") / 10;
    for (int n : {10, 100, 1000}) {
        const double pass = reporter.get("BM_EnforcementPass/" + std::to_string(n));
        const double list = reporter.get("BM_GetDevices/" + std::to_string(n));
        std::printf("%8d  %14.1f  %18.2f  %22.2f\n", n, pass / 1000, list > 0 ? pass / list : 0,
                    per10 > 0 ? pass / n / per10 : 0);
    }
    benchmark::Shutdown();
    return 0;
}
