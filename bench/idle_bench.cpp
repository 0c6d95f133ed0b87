// The application idle with the popover closed, on a private sound server: CPU time,
// wakeups (context switches of all threads) and resident memory, against an idle
// `pactl subscribe` client of the same server over the same period.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#include "ProcStats.h"
#include "support/PulseServer.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 2 ? std::atof(argv[2]) : 30;
    std::string app = argc > 1 ? argv[1] : "";
    if (app.empty()) {
        const char* build = std::getenv("PQ_BUILD_DIR");
        app = std::string(build ? build : "build/default") + "/app/pebblequart";
    }
    PulseServer server;
    std::string error;
    if (!server.start(&error)) {
        std::cerr << "could not start a private sound server: " << error << std::endl;
        return 1;
    }
    server.loadNullSink("pq_speakers", "Speakers");
    server.loadNullSink("pq_headset", "Headset");
    server.loadRemapSource("pq_mic", "pq_speakers.monitor", "Microphone");

    TempDir dir;
    setenv("PULSE_SERVER", server.address().c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    pid_t appPid = spawn({app});
    pid_t basePid = spawn({"pactl", "subscribe"});
    if (appPid <= 0 || basePid <= 0) {
        std::cerr << "could not start " << app << " or pactl" << std::endl;
        stop(appPid);
        stop(basePid);
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));  // let start-up settle
    const ProcSample app0 = sampleProcess(appPid), base0 = sampleProcess(basePid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const ProcSample app1 = sampleProcess(appPid), base1 = sampleProcess(basePid);
    const bool alive = ::kill(appPid, 0) == 0;
    stop(appPid);
    stop(basePid);

    const double appCpu = app1.cpuSeconds - app0.cpuSeconds, baseCpu = base1.cpuSeconds - base0.cpuSeconds;
    const double appWake = double(app1.switches - app0.switches) / seconds;
    const double baseWake = double(base1.switches - base0.switches) / seconds;
    std::printf("Idle for %.0f s on a private PulseAudio, popover closed%s\n", seconds, alive ? "" : " (app exited early!)");
    std::printf("%-28s %12s %16s %14s\n", "", "CPU (ms)", "wakeups / s", "resident (MB)");
    std::printf("%-28s %12.1f %16.2f %14.1f\n", "pebblequart", appCpu * 1000, appWake, app1.residentKB / 1024.0);
    std::printf("%-28s %12.1f %16.2f %14.1f\n", "pactl subscribe (baseline)", baseCpu * 1000, baseWake,
                base1.residentKB / 1024.0);
    std::printf("wakeups vs baseline: %+.2f / s; target under 40 MB resident: %s\n", appWake - baseWake,
                app1.residentKB < 40 * 1024 ? "met" : "missed");
    return alive ? 0 : 1;
}
