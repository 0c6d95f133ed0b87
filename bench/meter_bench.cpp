// The level meter's cost while the bar is shown: CPU share of one core of this process
// (capture on the layer's thread, smoothing at 60 Hz on the Qt loop), against parec
// recording the same source in the same format over the same period.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "ProcStats.h"
#include "common/QtMainQueue.h"
#include "engine/AudioLevelMonitor.h"
#include "engine/pulse/PulseHardware.h"
#include "support/PulseServer.h"

extern char** environ;

namespace {

// Sums user and system CPU time over all of this process's threads, so the capture thread and the
// Qt loop are both counted, along with anything else the process runs.
double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    QCoreApplication app(argc, argv);
    PulseServer server;
    std::string error;
    if (!server.start(&error)) {
        std::cerr << "could not start a private sound server: " << error << std::endl;
        return 1;
    }
    server.loadSineSource("pq_sine");
    // Makes the sine source the server's default as well as the device parec is told to record.
    server.pactl({"set-default-source", "pq_sine"});

    // Baseline: parec on the same source, mono float32, 1024-frame fragments.
    std::vector<std::string> args = {"parec",        "--server=" + server.address(), "--device=pq_sine",
                                     "--channels=1", "--format=float32le",           "--latency=4096",
                                     "--raw"};
    // posix_spawnp wants mutable, null-terminated argv; these pointers point into `args`, which
    // must outlive the spawn.
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // parec writes raw samples to stdout, so it goes to /dev/null.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t parec = -1;
    posix_spawnp(&parec, "parec", &actions, nullptr, argp.data(), environ);
    posix_spawn_file_actions_destroy(&actions);

    QtMainQueue queue;
    PulseHardware::Options options;
    options.server = server.address();
    PulseHardware hw(queue, options);
    AudioLevelMonitor monitor(hw, queue);
    monitor.start();

    float highest = 0;
    // The peak level is printed at the end, as a sign that capture actually delivered levels.
    auto observer = monitor.observeLevel([&](float level) { highest = std::max(highest, level); });
    double cpu0 = 0;
    ProcSample parec0;
    // Both readings start here and stop at the same quit, so the meter and parec share one window:
    // with seconds=10, from 2000 ms to 12000 ms.
    QTimer::singleShot(2000, [&] {  // past the capture's start
        cpu0 = processCpuSeconds();
        parec0 = sampleProcess(parec);
    });
    QTimer::singleShot(int(2000 + seconds * 1000), [&] { app.quit(); });
    app.exec();
    // The whole process's CPU, including the Qt loop's own work and PulseHardware, counts as the
    // meter's cost.
    const double meterCpu = processCpuSeconds() - cpu0;
    const double parecCpu = sampleProcess(parec).cpuSeconds - parec0.cpuSeconds;
    monitor.stop();
    ::kill(parec, SIGTERM);
    int status = 0;
    ::waitpid(parec, &status, 0);

    std::printf("Level meter on a sine source for %.0f s (ratios from this run)\n", seconds);
    std::printf("%-26s %14s\n", "", "% of one core");
    // Percent of one core, e.g. 0.05 s of CPU over 10 s gives 0.50.
    std::printf("%-26s %14.2f\n", "Pebblequart meter", 100 * meterCpu / seconds);
    std::printf("%-26s %14.2f\n", "parec (baseline)", 100 * parecCpu / seconds);
    // The ratio prints 0 when parec used no measurable CPU.
    std::printf("meter / parec: %.2f; highest level seen %.2f; target under 1%% and no more than parec: %s\n",
                parecCpu > 0 ? meterCpu / parecCpu : 0, highest,
                meterCpu / seconds < 0.01 && meterCpu <= parecCpu ? "met" : "missed");
    return 0;
}
