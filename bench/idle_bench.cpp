// The settled program at rest on a private sound server, as a user who has run it before has
// it: wakeups, CPU time and resident memory over a minute, with the popover never opened and
// after it was opened and closed once, against an idle `pactl subscribe` client of the same
// server over the same minute. A stand-in panel on the session bus lists the status item and
// reads its icon and menu, as a real one does, and clicks the item to open and close the
// popover.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <thread>
#include <vector>

#include "ProcStats.h"
#include "support/PulseServer.h"
#include "support/StandInPanel.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

// Runs the bench's own event loop (the stand-in panel answers on it) until `done`, at most `ms`.
bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!overrides.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [key, value] : overrides) env.push_back(key + "=" + value);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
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

// The settings of a user who has run the program before: the first-launch question and the
// donation reminder are behind them, both directions switch by their stored lists.
std::string settledSettings() {
    const long now = long(std::time(nullptr)) - 978307200;  // seconds since 2001
    const std::string outputs =
        R"([{\"name\":\"Speakers\",\"uid\":\"pq_speakers\",\"isAggregate\":false},)"
        R"({\"name\":\"Headset\",\"uid\":\"pq_headset\",\"isAggregate\":false}])";
    const std::string inputs = R"([{\"name\":\"Microphone\",\"uid\":\"pq_mic\",\"isAggregate\":false}])";
    return "{\"hasLaunchedBefore\": true, \"LastDonationReminder\": {\"$date\": " + std::to_string(now) +
           "}, \"LastUpdateCheckDate\": {\"$date\": " + std::to_string(now) +
           "}, \"ForceInputEnabled\": true, \"ForceOutputEnabled\": true, \"OutputDeviceOrder\": {\"$data\": \"" +
           outputs + "\"}, \"DeviceOrder\": {\"$data\": \"" + inputs +
           "\"}, \"IgnoredInputDevices\": {\"$data\": \"[]\"}, \"IgnoredOutputDevices\": {\"$data\": \"[]\"}}";
}

struct Figures {
    long long wakeups = 0;
    double cpuMs = 0;
    double residentMB = 0;
    int threadsStarted = 0, threadsEnded = 0;
};

struct CaseResult {
    std::string name;
    Figures app, baseline;
    bool ok = false;
    std::string note;
    std::string whoRan;  // the program's threads that ran in the window
    double windowStart = 0;  // seconds after the program's start
    bool settled = false;
};

// Whether an event whose name begins so was logged ("popover_opened" takes in "..._detached").
bool loggedEvent(const std::string& log, const std::string& name) {
    return readFile(log).find("\"name\":\"" + name) != std::string::npos;
}

CaseResult runCase(const std::string& name, bool openPopover, const std::string& program, const PulseServer& server,
                   StandInPanel& panel, double seconds) {
    CaseResult result;
    result.name = name;
    TempDir home;
    for (const char* d : {"config/pebblequart", "state", "data", "cache", "runtime", "tmp"})
        std::filesystem::create_directories(home.file(d));
    ::chmod(home.file("runtime").c_str(), 0700);
    writeFile(home.file("config/pebblequart/defaults.json"), settledSettings());
    std::map<std::string, std::string> env = {
        {"PULSE_SERVER", server.address()},       {"XDG_CONFIG_HOME", home.file("config")},
        {"XDG_STATE_HOME", home.file("state")},   {"XDG_DATA_HOME", home.file("data")},
        {"XDG_CACHE_HOME", home.file("cache")},   {"XDG_RUNTIME_DIR", home.file("runtime")},
        {"TMPDIR", home.file("tmp")}};
    if (!std::getenv("DISPLAY")) env["QT_QPA_PLATFORM"] = "offscreen";
    const std::string log = home.file("state/pebblequart/analytics.jsonl");

    panel.reset();
    QElapsedTimer sinceStart;
    sinceStart.start();
    pid_t appPid = spawn({program}, env);
    const pid_t basePid = spawn({"pactl", "subscribe"}, {{"PULSE_SERVER", server.address()}});
    auto finish = [&](const std::string& note) {
        result.note = note;
        stop(appPid);
        stop(basePid);
        return result;
    };
    if (appPid <= 0 || basePid <= 0) return finish("could not start " + program + " or pactl");
    if (!waitFor([&] { return panel.itemRead(); }, 60000)) return finish("the status item never came to the panel");
    if (openPopover) {
        panel.click();
        if (!waitFor([&] { return loggedEvent(log, "popover_opened"); }, 30000))
            return finish("the popover did not open");
        waitFor([] { return false; }, 1000);  // shown for a moment, as a user glances at it
        panel.click();
        if (!waitFor([&] { return loggedEvent(log, "popover_closed"); }, 30000))
            return finish("the popover did not close");
    }

    // Settled: no thread of the program has run for 5 s (at most 60 s of waiting), which takes
    // in the status item's check of its listing 4 s after it registers.
    ThreadWakeups quiet(appPid);
    quiet.start();
    QElapsedTimer lastRun;
    lastRun.start();
    long long seen = 0;
    result.settled = waitFor(
        [&] {
            quiet.sample();
            if (quiet.wakeups() != seen) {
                seen = quiet.wakeups();
                lastRun.restart();
            }
            return lastRun.elapsed() >= 5000;
        },
        60000);

    ThreadWakeups app(appPid), base(basePid);
    result.windowStart = sinceStart.elapsed() / 1000.0;
    app.start();
    base.start();
    QElapsedTimer window;
    window.start();
    // The stand-in panel keeps answering meanwhile, as a real one would.
    QElapsedTimer sampled;
    sampled.start();
    waitFor(
        [&] {
            if (sampled.elapsed() >= 100) {
                sampled.restart();
                app.sample(window.elapsed() / 1000.0);
                base.sample(window.elapsed() / 1000.0);
            }
            return window.elapsed() >= seconds * 1000;
        },
        int(seconds * 1000) + 1000);
    app.sample(window.elapsed() / 1000.0);
    base.sample(window.elapsed() / 1000.0);
    result.whoRan = app.whoRan();
    const bool alive = ::waitpid(appPid, nullptr, WNOHANG) == 0;
    auto figures = [](const ThreadWakeups& w, pid_t pid) {
        return Figures{w.wakeups(), w.cpuSeconds() * 1000, sampleProcess(pid).residentKB / 1024.0, w.threadsStarted(),
                       w.threadsEnded()};
    };
    result.app = figures(app, appPid);
    result.baseline = figures(base, basePid);
    result.ok = alive;
    if (!alive) appPid = -1;  // reaped: its number may be another's by now
    return finish(alive ? "" : "the program ended during the window");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qt(argc, argv);
    const double seconds = argc > 2 ? std::atof(argv[2]) : 60;
    std::string program = argc > 1 ? argv[1] : "";
    if (program.empty()) {
        const char* build = std::getenv("PQ_BUILD_DIR");
        program = std::string(build ? build : "build/default") + "/app/pebblequart";
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::cerr << "no session bus: run under scripts/test-env" << std::endl;
        return 1;
    }
    StandInPanel panel(bus);
    if (!panel.start()) {
        std::cerr << "could not own the status notifier watcher's name on the session bus" << std::endl;
        return 1;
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

    std::vector<CaseResult> results;
    results.push_back(runCase("popover never opened", false, program, server, panel, seconds));
    results.push_back(runCase("popover opened and closed once", true, program, server, panel, seconds));

    std::printf("Settled program idle for %.0f s on a private PulseAudio, a stand-in panel on the bus%s\n", seconds,
                std::getenv("DISPLAY") ? "" : ", no display");
    std::printf("%-34s %9s %10s %14s %17s\n", "", "wakeups", "CPU (ms)", "resident (MB)", "threads +/-");
    bool allMet = true;
    for (const CaseResult& r : results) {
        std::printf("%s%s\n", r.name.c_str(), r.ok && !r.settled ? " (never quiet for 5 s before the window)" : "");
        if (!r.ok) {
            std::printf("  failed: %s\n", r.note.c_str());
            allMet = false;
            continue;
        }
        for (const auto& [label, f] : {std::pair{"  pebblequart", r.app}, std::pair{"  pactl subscribe (baseline)", r.baseline}})
            std::printf("%-34s %9lld %10.2f %14.1f %13d/%d\n", label, f.wakeups, f.cpuMs, f.residentMB, f.threadsStarted,
                        f.threadsEnded);
        if (!r.whoRan.empty())
            std::printf("  threads that ran (seconds into the window, which began %.1f s after start):\n%s",
                        r.windowStart, r.whoRan.c_str());
        std::printf("  wakeups beyond the baseline: %lld; resident / baseline: %.2f\n", r.app.wakeups - r.baseline.wakeups,
                    r.baseline.residentMB > 0 ? r.app.residentMB / r.baseline.residentMB : 0.0);
        allMet = allMet && r.app.wakeups == 0 && r.app.residentMB < 40;
    }
    std::printf("targets (no wakeup in %.0f s, under 40 MB resident): %s\n", seconds, allMet ? "met" : "missed");
    return std::all_of(results.begin(), results.end(), [](const CaseResult& r) { return r.ok; }) ? 0 : 1;
}
