/*
 * Starts and drives a private sound server for tests: PulseAudio alone, or a PipeWire stack of its
 * own D-Bus daemon, pipewire, WirePlumber and pipewire-pulse, all kept in one temporary folder by
 * the environment they are given. spawn() forks every helper into one process group and ties it to
 * the forking thread. The helpers are recorded in processes_, streams_ and feeders_, so that
 * reap() can stop them, the servers in reverse order of start. Tests query and change the server
 * through pactl and the PipeWire tools, which runCommand runs while collecting their output. On
 * PipeWire, modules that pipewire-pulse lacks are built from null sinks fed by helper processes.
 */
#include "PulseServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// The process environment, copied by buildEnvironment as the base for every child.
extern char** environ;

namespace {

// Starts from this process's environment and applies the changes: a value sets the variable and
// nullopt removes it. For example, {"PULSE_SERVER", nullopt} drops PULSE_SERVER. Entries without
// '=' are dropped, and the result is sorted by name.
std::vector<std::string> buildEnvironment(const std::map<std::string, std::optional<std::string>>& changes) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [key, value] : changes) {
        if (value)
            vars[key] = *value;
        else
            vars.erase(key);
    }
    std::vector<std::string> out;
    for (const auto& [key, value] : vars) out.push_back(key + "=" + value);
    return out;
}

// The pointers point into `strings`, which must outlive the result and must not be resized. The
// trailing nullptr ends the list, as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Polls every 10 ms without blocking. ECHILD counts as exited, because alive() may already have
// reaped the child; in that case status is left untouched.
bool waitForExit(pid_t pid, double seconds, int* status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

// Runs argv, with stdin from /dev/null, and collects its stdout and stderr. An empty argv or a
// failed pipe returns CommandResult's defaults.
CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env) {
    CommandResult result;
    if (argv.empty()) return result;
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps every pipe end out of the child except the dup2 copies at 1 and 2. Without
    // it, a stray write end would keep the reads below from ever seeing end-of-file.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

    std::vector<std::string> args = argv;
    auto argp = pointers(args);
    std::vector<std::string> envStrings = buildEnvironment(env);
    auto envp = pointers(envStrings);
    pid_t pid = -1;
    // posix_spawnp searches PATH for args[0] and returns an error number instead of setting errno,
    // which is why strerror(rc) is used.
    int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends must be closed, or the reads below never reach end-of-file.
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        result.err = std::string("cannot start ") + args[0] + ": " + std::strerror(rc);
        return result;
    }

    // Both pipes are read together, so a child that fills one pipe while the other is unread
    // cannot stall.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        // There is no timeout; an interrupted poll is retried, and any other poll error abandons
        // reading.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are included so that a closed pipe is read down to 0 and counted
            // as finished; poll ignores the slots set to -1.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal reports -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

namespace {

using Clock = std::chrono::steady_clock;

// Polls `ready` every few milliseconds until it holds or `seconds` pass.
template <class Predicate>
bool waitFor(Predicate ready, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // ready() is checked before the deadline, so even a zero timeout tests it once.
        if (ready()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The program's path as the shell would find it; the forked child must not search PATH
// itself (that allocates, which a child of a threaded process may not).
std::string findProgram(const std::string& name) {
    // A name containing '/' is used as given, relative or absolute.
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty PATH element stands for the current directory; an empty result means not found,
        // which spawn() reports as -1.
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// In a freshly forked child: join the server's process group, die with the thread that
// forked us, and run with default signal handling.
void tieChildToParent(pid_t parent, pid_t group) {
    // With group 0, as for the first child, this makes the child a group leader; if joining fails,
    // the child leads a group of its own.
    if (setpgid(0, group) != 0) setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the parent died before the line above
    sigset_t none;
    sigemptyset(&none);
    // The signal mask inherited from the forking thread is cleared, so the program can receive
    // SIGTERM and the other signals.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // An ignored SIGPIPE would survive execve; the default lets a writer whose reader is gone die.
    signal(SIGPIPE, SIG_DFL);
}

// True only when a connect succeeds, that is, when something listens at the path. A path that does
// not fit sun_path together with its terminator fails.
bool socketAnswers(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Creates the parent folders first; write errors are not reported.
void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// waitpid with WNOHANG returns 0 while the child runs. A child that has finished is reaped here,
// and any later waitpid gets ECHILD.
bool alive(pid_t pid) {
    int status = 0;
    return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
}

// The PipeWire configuration of one private stack. The daemon keeps its stock configuration;
// pipewire-pulse gets a complete one of its own (socket, the server's own modules); WirePlumber
// keeps its stock policy but leaves the machine's sound cards, cameras and Bluetooth alone.
void writePipeWireConfiguration(const std::string& dir, const std::vector<std::string>& serverModules) {
    std::string commands;
    for (const auto& line : serverModules) {
        std::string quoted;
        for (char c : line) {
            // Backslashes and double quotes are escaped for the quoted args string: a="b" becomes
            // a=\"b\".
            if (c == '\\' || c == '"') quoted += '\\';
            quoted += c;
        }
        commands += "    { cmd = \"load-module\" args = \"" + quoted + "\" }\n";
    }
    writeFile(dir + "/pipewire-pulse.conf",
              "context.properties = { }\n"
              "context.spa-libs = {\n"
              "    audio.convert.* = audioconvert/libspa-audioconvert\n"
              "    support.*       = support/libspa-support\n"
              "}\n"
              "context.modules = [\n"
              "    { name = libpipewire-module-protocol-native }\n"
              "    { name = libpipewire-module-client-node }\n"
              "    { name = libpipewire-module-adapter }\n"
              "    { name = libpipewire-module-metadata }\n"
              "    { name = libpipewire-module-protocol-pulse args = { } }\n"
              "]\n"
              "pulse.cmd = [\n" +
                  commands +
                  "]\n"
                  "pulse.properties = {\n"
                  "    server.address = [ \"unix:" +
                  dir + "/pulse.sock\" ]\n" +
                  "}\n");
    // Before the stock 90-enable-all, which reads these.
    writeFile(dir + "/config/wireplumber/main.lua.d/51-private-server.lua",
              "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n");
    // Bluetooth devices are kept out in the same way.
    writeFile(dir + "/config/wireplumber/bluetooth.lua.d/51-private-server.lua", "bluez_monitor.enabled = false\n");
    // A session bus of its own that activates no services.
    writeFile(dir + "/bus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n"
              "  <type>session</type>\n"
              "  <listen>unix:path=" +
                  dir + "/bus</listen>\n" +
                  "  <auth>EXTERNAL</auth>\n"
                  "  <policy context=\"default\">\n"
                  "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                  "    <allow eavesdrop=\"true\"/>\n"
                  "    <allow own=\"*\"/>\n"
                  "  </policy>\n"
                  "</busconfig>\n");
}

// Loaded at start when options_.alwaysSink is set; otherwise waitForSessionManager loads it
// briefly as a probe.
constexpr const char* kAlwaysSink = "module-always-sink";

}  // namespace

// An unset or empty variable, or "pulseaudio", gives PulseAudio and "pipewire" gives PipeWire;
// anything else gives nullopt, which start() rejects.
std::optional<PulseServer::Kind> PulseServer::kindFromEnvironment() {
    const char* value = std::getenv("PQ_SOUND_SERVER");
    if (!value || !*value || std::string(value) == "pulseaudio") return Kind::PulseAudio;
    if (std::string(value) == "pipewire") return Kind::PipeWire;
    return std::nullopt;
}

const char* PulseServer::name(Kind kind) { return kind == Kind::PipeWire ? "pipewire" : "pulseaudio"; }

PulseServer::PulseServer() : PulseServer(Options{}) {}

// A fresh folder under TMPDIR, or /tmp, holds everything of this server. If mkdtemp fails, dir_
// stays empty and start() refuses to run.
PulseServer::PulseServer(Options options) : options_(std::move(options)) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pq-pulse.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) dir_ = buf.data();
    for (const char* sub : {"/runtime", "/state", "/config"}) std::filesystem::create_directories(dir_ + sub);
    // The runtime folder is kept to its owner.
    chmod((dir_ + "/runtime").c_str(), 0700);
}

// The processes are stopped before their folder is removed.
PulseServer::~PulseServer() {
    stop();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

// Everything the child needs (program path, argv, envp, file descriptors) is prepared before fork,
// so the child only calls dup2 and execve. stdinFd -1 means /dev/null. Returns -1 when the program
// is not found or fork fails.
pid_t PulseServer::spawn(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env, const std::string& logFile,
                         int stdinFd) {
    const std::string program = findProgram(argv.at(0));
    if (program.empty()) return -1;
    std::vector<std::string> args = argv;
    auto argp = pointers(args);
    std::vector<std::string> envStrings = buildEnvironment(env);
    auto envp = pointers(envStrings);
    const int in = stdinFd >= 0 ? stdinFd : open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        tieChildToParent(parent, group_);
        dup2(in, 0);
        dup2(log, 1);
        dup2(log, 2);
        execve(program.c_str(), argp.data(), envp.data());
        // Reached only if execve fails.
        _exit(127);
    }
    // A caller's stdinFd stays open; the caller closes it.
    if (stdinFd < 0) close(in);
    close(log);
    if (pid < 0) return -1;
    // The parent sets the group too, so the child is in it whichever side runs first. The first
    // child becomes the group leader, and group_ records it.
    if (setpgid(pid, group_ ? group_ : pid) != 0) setpgid(pid, pid);
    if (!group_) group_ = pid;
    return pid;
}

// Returns true at once while the server is running. A failed start kills whatever part of the
// stack did start.
bool PulseServer::start(std::string* error) {
    if (running()) return true;
    if (dir_.empty()) {
        if (error) *error = "no folder for the server";
        return false;
    }
    if (!kindFromEnvironment()) {
        if (error) *error = "PQ_SOUND_SERVER must be pulseaudio or pipewire";
        return false;
    }
    const bool ok = isPipeWire() ? startPipeWire(error) : startPulseAudio(error);
    if (!ok) reap(true);
    return ok;
}

// Starts the native protocol on socketPath() with anonymous access, then adds module-always-sink
// if asked and each startup module line, each after its own -L.
bool PulseServer::startPulseAudio(std::string* error) {
    std::vector<std::string> args = {
        "pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1", "--realtime=no",
        "--high-priority=no", "--log-target=file:" + logPath(), "-L",
        "module-native-protocol-unix socket=" + socketPath() + " auth-anonymous=1 auth-cookie-enabled=0"};
    if (options_.alwaysSink) {
        args.push_back("-L");
        args.push_back(kAlwaysSink);
    }
    for (const auto& line : options_.startupModules) {
        args.push_back("-L");
        args.push_back(line);
    }
    pid_ = spawn(args,
                 {{"PULSE_RUNTIME_PATH", dir_ + "/runtime"},
                  {"PULSE_STATE_PATH", dir_ + "/state"},
                  {"PULSE_COOKIE", dir_ + "/cookie"},
                  {"PULSE_SERVER", std::nullopt},
                  // Off the session bus: servers of parallel tests would fight over one bus name.
                  {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                  {"DISPLAY", std::nullopt}},
                 dir_ + "/pulseaudio.out");
    if (pid_ < 0) {
        if (error) *error = "cannot start pulseaudio";
        return false;
    }
    // Only the daemon itself is tracked; waitForPulseProtocol checks that it stays alive.
    processes_ = {pid_};
    return waitForPulseProtocol(error);
}

std::map<std::string, std::optional<std::string>> PulseServer::pipeWireEnvironment() const {
    // Everything the stack reads or writes stays in the server's folder: WirePlumber otherwise
    // keeps the defaults it saw in the user's home, and they would leak between runs.
    return {{"XDG_RUNTIME_DIR", dir_ + "/runtime"},
            {"PIPEWIRE_RUNTIME_DIR", dir_ + "/runtime"},
            {"XDG_STATE_HOME", dir_ + "/state"},
            {"XDG_CONFIG_HOME", dir_ + "/config"},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_ + "/bus"},
            {"PIPEWIRE_REMOTE", std::nullopt},
            {"PIPEWIRE_CONFIG_DIR", std::nullopt},
            {"PULSE_SERVER", std::nullopt},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt}};
}

// Each step waits for the socket the next one needs: the bus before pipewire, and pipewire-0
// before WirePlumber and pipewire-pulse. Startup modules load only once the pulse protocol
// answers. On any failure, start() reaps the processes already launched.
bool PulseServer::startPipeWire(std::string* error) {
    std::vector<std::string> serverModules;
    if (options_.alwaysSink) serverModules.push_back(kAlwaysSink);
    writePipeWireConfiguration(dir_, serverModules);
    const auto env = pipeWireEnvironment();
    auto fail = [&](const std::string& what) {
        if (error) *error = what + "\n" + logTail();
        return false;
    };
    processes_.clear();
    // Only started processes are recorded, so reap() signals nothing that never ran.
    auto launch = [&](const std::vector<std::string>& argv, const std::string& log) {
        const pid_t pid = spawn(argv, env, dir_ + "/" + log);
        if (pid > 0) processes_.push_back(pid);
        return pid;
    };
    if (launch({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + dir_ + "/bus.conf"}, "dbus.log") < 0)
        return fail("cannot start dbus-daemon");
    if (!waitFor([&] { return socketAnswers(dir_ + "/bus"); }, 10.0)) return fail("the session bus did not start");
    if (launch({"pipewire"}, "pipewire.log") < 0) return fail("cannot start pipewire");
    if (!waitFor([&] { return socketAnswers(dir_ + "/runtime/pipewire-0"); }, 10.0))
        return fail("pipewire did not start");
    sessionManager_ = launch({"wireplumber"}, "wireplumber.log");
    if (sessionManager_ < 0) return fail("cannot start wireplumber");
    pid_ = launch({"pipewire-pulse", "-c", dir_ + "/pipewire-pulse.conf"}, "server.log");
    if (pid_ < 0) return fail("cannot start pipewire-pulse");
    return waitForPulseProtocol(error) && loadStartupModules(error) && waitForSessionManager(error);
}

namespace {
// The value of `key=` in a module's arguments, unquoted; nullopt when it is not given.
std::optional<std::string> argumentOf(const std::string& arguments, const std::string& key) {
    // Walks space-separated key=value pairs. Quotes may be single or double, and a backslash
    // inside quotes takes the next character as it is. For example, looking up frequency in
    // source_name="my src" frequency=880 yields "880". The first pair with that key wins.
    size_t at = 0;
    while (at < arguments.size()) {
        while (at < arguments.size() && arguments[at] == ' ') ++at;
        const size_t eq = arguments.find('=', at);
        if (eq == std::string::npos) return std::nullopt;
        const std::string name = arguments.substr(at, eq - at);
        std::string value;
        size_t i = eq + 1;
        char quote = 0;
        for (; i < arguments.size(); ++i) {
            const char c = arguments[i];
            if (quote && c == '\\' && i + 1 < arguments.size()) {
                value += arguments[++i];
            } else if (quote && c == quote) {
                quote = 0;
            } else if (!quote && (c == '"' || c == '\'')) {
                quote = c;
            } else if (!quote && c == ' ') {
                break;
            } else {
                value += c;
            }
        }
        if (name == key) return value;
        at = i;
    }
    return std::nullopt;
}
}  // namespace

bool PulseServer::loadStartupModules(std::string* error) {
    // pipewire-pulse has neither a sine nor a null source: those become what loadSineSource and
    // loadNullSource make there. Each is loaded and present before start() returns, as
    // PulseAudio's are; a program connecting meanwhile sees them arrive, as it does on a
    // desktop where PipeWire's devices appear after its pulse server answers.
    for (const auto& line : options_.startupModules) {
        // The module name runs up to the first space; the rest, if any, are its arguments.
        const auto space = line.find(' ');
        const std::string module = line.substr(0, space);
        const std::string arguments = space == std::string::npos ? "" : line.substr(space + 1);
        std::optional<uint32_t> index;
        if (module == "module-sine-source") {
            const auto frequency = argumentOf(arguments, "frequency");
            // Defaults to the name sine_input and 440 Hz when the line omits them.
            index = loadSineSource(argumentOf(arguments, "source_name").value_or("sine_input"),
                                   frequency ? std::stoi(*frequency) : 440);
        } else if (module == "module-null-source") {
            const auto name = argumentOf(arguments, "source_name").value_or("source.null");
            index = loadNullSource(name, argumentOf(arguments, "description").value_or(name));
        } else {
            index = loadModule(module, arguments);
        }
        // A module that fails to load stops the start and returns the server logs.
        if (!index) {
            if (error) *error = "cannot load the startup module " + line + ":\n" + logTail();
            return false;
        }
    }
    return true;
}

// Up to 15 seconds, every 25 ms. A tracked process that has exited fails at once with the logs; a
// successful `pactl info` means the protocol answers.
bool PulseServer::waitForPulseProtocol(std::string* error) {
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
        for (pid_t pid : processes_) {
            if (!alive(pid)) {
                if (error) *error = std::string(name(kind())) + " exited at start:\n" + logTail();
                return false;
            }
        }
        if (pactl({"info"}).ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (error) *error = std::string(name(kind())) + " did not answer:\n" + logTail();
    return false;
}

bool PulseServer::waitForSessionManager(std::string* error) {
    // WirePlumber is at work once it has written a default sink that exists (pipewire-pulse
    // alone names one too, so its own answer shows nothing). With no sink at all, the dummy
    // sink of a module-always-sink of ours gives it one to pick (the server's own module
    // cannot be unloaded).
    std::optional<uint32_t> probe;
    // The probe is loaded only when no always-sink was asked for; its index is remembered so it
    // can be unloaded.
    if (!options_.alwaysSink && !(probe = loadModule(kAlwaysSink))) {
        if (error) *error = std::string("cannot load ") + kAlwaysSink + ":\n" + logTail();
        return false;
    }
    auto picked = [&] {
        // The metadata value is read from between value:' and the next quote and parsed as JSON.
        // For example, value:'{"name":"auto_null"}' yields auto_null, which must exist as a sink.
        const CommandResult r = pipeWireTool({"pw-metadata", "-n", "default", "0", "default.audio.sink"});
        const std::string key = "key:'default.audio.sink' value:'";
        const size_t at = r.out.find(key);
        if (!r.ok() || at == std::string::npos) return false;
        const size_t end = r.out.find('\'', at + key.size());
        const auto value = nlohmann::json::parse(r.out.substr(at + key.size(), end - at - key.size()), nullptr, false);
        return value.is_object() && !sink(value.value("name", "")).is_null();
    };
    if (!waitFor(picked, 15.0)) {
        if (error) *error = "WirePlumber picked no default sink:\n" + logTail();
        return false;
    }
    // The probe sink is unloaded, and then must actually be gone within 10 seconds.
    if (probe && (!unloadModule(*probe) || !waitFor([&] { return sink("auto_null").is_null(); }, 10.0))) {
        if (error) *error = "the dummy sink stayed:\n" + logTail();
        return false;
    }
    return true;
}

// Signals every process before waiting, so they shut down together. Each gets 5 seconds, then
// SIGKILL and up to 10 more. The list is emptied either way.
void PulseServer::stopProcesses(std::vector<pid_t>& feeders, bool force) {
    for (pid_t pid : feeders) ::kill(pid, force ? SIGKILL : SIGTERM);
    for (pid_t pid : feeders) {
        int status = 0;
        if (!waitForExit(pid, 5.0, &status)) {
            ::kill(pid, SIGKILL);
            waitForExit(pid, 10.0, &status);
        }
    }
    feeders.clear();
}

bool PulseServer::freeze(pid_t pid) {
    // SIGSTOP is recorded, so thaw() or reap() can continue the process.
    if (pid <= 0 || ::kill(pid, SIGSTOP) != 0) return false;
    frozen_.push_back(pid);
    return true;
}

bool PulseServer::thaw() {
    bool any = false;
    // Returns true when any SIGCONT was delivered; the list is cleared either way.
    for (pid_t pid : frozen_) any = ::kill(pid, SIGCONT) == 0 || any;
    frozen_.clear();
    return any;
}

std::optional<pid_t> PulseServer::playPassthrough(const std::string& sink) {
    // /dev/zero becomes pacat's stdin, so the stream plays silence until it is stopped.
    const int zeros = open("/dev/zero", O_RDONLY | O_CLOEXEC);
    if (zeros < 0) return std::nullopt;
    auto env = isPipeWire() ? pipeWireEnvironment() : std::map<std::string, std::optional<std::string>>{};
    env["PULSE_SERVER"] = address();
    const pid_t pid = spawn({"pacat", "--playback", "--passthrough", "--device=" + sink}, env,
                            dir_ + "/stream.log", zeros);
    // The child has its own copy of the descriptor.
    close(zeros);
    if (pid <= 0) return std::nullopt;
    streams_.push_back(pid);
    // pacat connects a moment after it starts; callers measure what the stream changes.
    const std::string process = std::to_string(pid);
    bool exited = false;
    // The stream counts as connected once a sink-input carries this pid as application.process.id.
    // An exited pacat ends the wait early.
    auto listed = [&] {
        const auto inputs = pactlJson({"list", "sink-inputs"});
        for (const auto& input : inputs.is_array() ? inputs : nlohmann::json::array())
            if (input.value("properties", nlohmann::json::object()).value("application.process.id", "") == process)
                return true;
        exited = !alive(pid);  // reaped here if so
        return exited;
    };
    // On failure the pid leaves streams_, and a pacat that is still running is killed.
    if (!waitFor(listed, 10.0) || exited) {
        std::erase(streams_, pid);
        if (!exited) {
            std::vector<pid_t> one{pid};
            stopProcesses(one, true);
        }
        return std::nullopt;
    }
    return pid;
}

void PulseServer::reap(bool force) {
    // A clean stop needs what is frozen running; a crash kills it where it stands, so that it
    // carries out nothing more.
    if (!force) thaw();
    // Streams and feeders are killed outright in every case.
    stopProcesses(streams_, true);
    for (auto& [module, feeders] : feeders_) stopProcesses(feeders, true);
    feeders_.clear();
    // The last started first: the protocol server before what it needs.
    std::vector<pid_t> order(processes_.rbegin(), processes_.rend());
    stopProcesses(order, force);
    // The next spawn() starts a new process group.
    group_ = 0;
    processes_.clear();
    frozen_.clear();
    pid_ = -1;
    sessionManager_ = -1;
}

void PulseServer::stop() { reap(false); }

void PulseServer::kill() { reap(true); }

// With crash set, the server is killed where it stands without thawing; otherwise it is stopped
// cleanly. Either way it then starts afresh.
bool PulseServer::restart(bool crash, std::string* error) {
    reap(crash);
    return start(error);
}

std::string PulseServer::logTail(size_t lines) const {
    auto tail = [&](const std::string& path) {
        std::ifstream in(path);
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);) all.push_back(line);
        std::string out;
        // The last `lines` lines: for 5 lines and lines=2, indices 3 and 4.
        for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) out += all[i] + "\n";
        return out;
    };
    // PulseAudio has one log; PipeWire's four logs each get a header.
    if (!isPipeWire()) return tail(logPath());
    std::string out;
    for (const char* log : {"dbus.log", "pipewire.log", "wireplumber.log", "server.log"})
        out += std::string("== ") + log + "\n" + tail(dir_ + "/" + log);
    return out;
}

std::string PulseServer::driverFor(const std::string& module) const {
    // On PulseAudio, "module-null-sink" gives "module-null-sink.c".
    return isPipeWire() ? "PipeWire" : module + ".c";
}

CommandResult PulseServer::pipeWireTool(const std::vector<std::string>& argv) const {
    return runCommand(argv, pipeWireEnvironment());
}

bool PulseServer::feedSine(const std::string& source, int frequency, std::vector<pid_t>& feeders, std::string* error) {
    // One second of the sine, whole periods for any whole frequency, written in a loop into the
    // pipe a player reads; the pipe's capacity paces the writer to the graph's clock.
    constexpr int kRate = 48000;
    // 48000 samples at amplitude 0.5. A second holds `frequency` whole periods, 440 at 440 Hz, so
    // looping it has no jump.
    std::vector<float> second(kRate);
    for (int i = 0; i < kRate; ++i)
        second[size_t(i)] = float(0.5 * std::sin(2.0 * M_PI * frequency * double(i) / kRate));
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // Always processing, so a capture hears the sine from its first buffer.
    const std::string feed = "pq-feed-" + source;
    // pw-cat plays mono 48 kHz floats from the pipe's read end as its stdin, as the node
    // pq-feed-<source>.
    const pid_t player = spawn({"pw-cat", "--playback", "--target=0", "--format=f32", "--rate=" + std::to_string(kRate),
                                "--channels=1", "-P", "{ node.name=\"" + feed + "\" node.always-process=true }", "-"},
                               pipeWireEnvironment(), dir_ + "/feed.log", fds[0]);
    const pid_t parent = getpid();
    // The writer is forked only when the player started.
    const pid_t writer = player > 0 ? fork() : -1;
    if (writer == 0) {
        tieChildToParent(parent, group_);
        const char* data = reinterpret_cast<const char*>(second.data());
        const size_t size = second.size() * sizeof(float);
        for (;;) {
            for (size_t done = 0; done < size;) {
                const ssize_t n = write(fds[1], data + done, size - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) _exit(0);  // the player is gone
                done += size_t(n);
            }
        }
    }
    // Each end is now held only by its process, so the writer gets an error when the player exits.
    close(fds[0]);
    close(fds[1]);
    if (player > 0) feeders.push_back(player);
    if (writer > 0) {
        setpgid(writer, group_);
        feeders.push_back(writer);
    }
    // Whatever did start is already in `feeders`, so the caller can stop it.
    if (player < 0 || writer < 0) {
        if (error) *error = "cannot start the sine's player";
        return false;
    }
    // The player's port appears a moment after it starts.
    if (!waitFor([&] { return pipeWireTool({"pw-link", feed + ":output_MONO", source + ":input_MONO"}).ok(); }, 10.0)) {
        if (error) *error = "cannot link the sine's player to " + source;
        return false;
    }
    return true;
}

bool PulseServer::waitForSignal(const std::string& source, double seconds) {
    // parec records the source into a file. The file is reread from its start on each poll, and
    // the source is heard once any sample exceeds 0.01 in magnitude. The recorder is then stopped
    // and the file removed.
    const std::string file = dir_ + "/probe-" + source + ".raw";
    const pid_t recorder =
        spawn({"parec", "--raw", "--format=float32le", "--channels=1", "--rate=48000", "--latency-msec=20",
               "--device=" + source, file},
              {{"PULSE_SERVER", address()}}, dir_ + "/probe.log");
    if (recorder < 0) return false;
    const bool heard = waitFor(
        [&] {
            std::ifstream in(file, std::ios::binary);
            for (float sample; in.read(reinterpret_cast<char*>(&sample), sizeof sample);)
                if (std::fabs(sample) > 0.01f) return true;
            return false;
        },
        seconds);
    std::vector<pid_t> done = {recorder};
    stopProcesses(done, false);
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return heard;
}

CommandResult PulseServer::pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Each call reaches this server through its address and cookie, not whatever the environment
    // names.
    return runCommand(argv, {{"PULSE_SERVER", address()}, {"PULSE_COOKIE", dir_ + "/cookie"}});
}

nlohmann::json PulseServer::pactlJson(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"-f", "json"};
    argv.insert(argv.end(), args.begin(), args.end());
    CommandResult r = pactl(argv);
    // A failed pactl gives null. Output that is not JSON gives a discarded value, which is neither
    // an array nor an object, so callers' is_array or is_object checks reject it.
    if (!r.ok()) return nullptr;
    return nlohmann::json::parse(r.out, nullptr, false);
}

std::optional<uint32_t> PulseServer::loadModule(const std::string& name, const std::string& arguments) const {
    std::vector<std::string> args = {"load-module", name};
    if (!arguments.empty()) args.push_back(arguments);
    CommandResult r = pactl(args);
    if (!r.ok()) return std::nullopt;
    try {
        // pactl prints the new module's index; any parse failure gives nullopt.
        return uint32_t(std::stoul(r.out));
    } catch (...) {
        return std::nullopt;
    }
}

bool PulseServer::unloadModule(uint32_t index) {
    const bool ok = pactl({"unload-module", std::to_string(index)}).ok();
    // Feeders tied to the module are stopped even when the unload fails.
    if (auto feeders = feeders_.find(index); feeders != feeders_.end()) {
        stopProcesses(feeders->second, true);
        feeders_.erase(feeders);
    }
    return ok;
}

// Wraps the value in double quotes and escapes backslashes and both kinds of quote: a"b becomes
// "a\"b".
std::string PulseServer::quoteArgument(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '\\' || c == '"' || c == '\'') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string PulseServer::propertiesArgument(const std::map<std::string, std::string>& properties) {
    // The module keeps the backslashes of a properties value and hands it to the
    // property-list parser, which unescapes each quoted value itself.
    std::string inner;
    for (const auto& [key, value] : properties) {
        if (!inner.empty()) inner += ' ';
        inner += key + "=" + quoteArgument(value);
    }
    // {device.description: My Sink} gives 'device.description="My Sink"'.
    return "'" + inner + "'";
}

std::optional<uint32_t> PulseServer::loadNullSink(const std::string& name, const std::string& description,
                                                  const std::map<std::string, std::string>& properties) const {
    auto props = properties;
    // The description overrides any device.description among the given properties.
    props["device.description"] = description;
    return loadModule("module-null-sink",
                      "sink_name=" + quoteArgument(name) + " sink_properties=" + propertiesArgument(props));
}

std::optional<uint32_t> PulseServer::loadNullSource(const std::string& name, const std::string& description) const {
    // On PipeWire, a null sink with media.class Audio/Source/Virtual serves as the source.
    if (isPipeWire())
        return loadModule("module-null-sink", "sink_name=" + quoteArgument(name) +
                                                  " media.class=Audio/Source/Virtual sink_properties=" +
                                                  propertiesArgument({{"device.description", description}}));
    return loadModule("module-null-source",
                      "source_name=" + quoteArgument(name) + " description=" + quoteArgument(description));
}

std::optional<uint32_t> PulseServer::loadSineSource(const std::string& name, int frequency) {
    if (!isPipeWire())
        return loadModule("module-sine-source",
                          "source_name=" + quoteArgument(name) + " frequency=" + std::to_string(frequency));
    // On PipeWire, a mono 48 kHz float virtual source is kept running and fed by feedSine, and the
    // method returns only once waitForSignal hears the sine.
    const std::string description = "Sine source at " + std::to_string(frequency) + " Hz";
    auto module = loadModule("module-null-sink", "sink_name=" + quoteArgument(name) +
                                                     " media.class=Audio/Source/Virtual channels=1 rate=48000"
                                                     " format=float32le sink_properties=" +
                                                     propertiesArgument({{"device.description", description},
                                                                         // kept running, as the
                                                                         // player feeding it
                                                                         {"node.always-process", "true"},
                                                                         {"node.pause-on-idle", "false"},
                                                                         {"session.suspend-timeout-seconds", "0"}}));
    if (!module) return std::nullopt;
    std::vector<pid_t> feeders;
    // Any failure stops the feeders and unloads the module, leaving nothing behind.
    if (!feedSine(name, frequency, feeders, nullptr) || !waitForSignal(name, 15.0)) {
        stopProcesses(feeders, true);
        unloadModule(*module);
        return std::nullopt;
    }
    // The feeders are keyed by module index, so unloadModule stops them with it.
    feeders_[*module] = std::move(feeders);
    return module;
}

std::optional<uint32_t> PulseServer::loadRemapSource(const std::string& name, const std::string& master,
                                                     const std::string& description,
                                                     const std::map<std::string, std::string>& properties) const {
    auto props = properties;
    props["device.description"] = description;
    return loadModule("module-remap-source", "source_name=" + quoteArgument(name) + " master=" +
                                                 quoteArgument(master) +
                                                 " source_properties=" + propertiesArgument(props));
}

nlohmann::json PulseServer::sinks() const { return pactlJson({"list", "sinks"}); }
nlohmann::json PulseServer::sources() const { return pactlJson({"list", "sources"}); }
nlohmann::json PulseServer::info() const { return pactlJson({"info"}); }

namespace {
// Returns the first item whose name matches, or null when the list is not an array or nothing
// matches.
nlohmann::json findByName(const nlohmann::json& list, const std::string& name) {
    if (!list.is_array()) return nullptr;
    for (const auto& item : list)
        if (item.value("name", "") == name) return item;
    return nullptr;
}
}  // namespace

nlohmann::json PulseServer::sink(const std::string& name) const { return findByName(sinks(), name); }
nlohmann::json PulseServer::source(const std::string& name) const { return findByName(sources(), name); }

std::string PulseServer::defaultSink() const {
    auto i = info();
    // Empty when pactl fails.
    return i.is_object() ? i.value("default_sink_name", "") : "";
}

std::string PulseServer::defaultSource() const {
    auto i = info();
    return i.is_object() ? i.value("default_source_name", "") : "";
}

namespace {
// In `pactl list sinks|sources`, the text between "Description: " and the "Driver:" line
// of the block named `name`.
std::optional<std::string> describedIn(const std::string& text, const std::string& name) {
    // The whole line, tab and newline included, is matched, so that a name which is a prefix of
    // another cannot match it.
    const std::string nameLine = "\tName: " + name + "\n";
    size_t at = text.find(nameLine);
    if (at == std::string::npos) return std::nullopt;
    const std::string key = "\tDescription: ";
    size_t start = text.find(key, at);
    if (start == std::string::npos) return std::nullopt;
    start += key.size();
    size_t end = text.find("\n\tDriver: ", start);
    if (end == std::string::npos) return std::nullopt;
    return text.substr(start, end - start);
}
}  // namespace

std::optional<std::string> PulseServer::sinkDescription(const std::string& name) const {
    auto r = pactl({"list", "sinks"});
    return r.ok() ? describedIn(r.out, name) : std::nullopt;
}

std::optional<std::string> PulseServer::sourceDescription(const std::string& name) const {
    auto r = pactl({"list", "sources"});
    return r.ok() ? describedIn(r.out, name) : std::nullopt;
}
