#pragma once
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The outcome of a finished child process.
struct CommandResult {
    int exitCode = -1;  // -1 when it could not be started or was killed by a signal
    std::string out;
    std::string err;
    bool ok() const { return exitCode == 0; }
};

// Runs argv[0] (looked up in PATH) with the current environment plus `env` (a value of
// std::nullopt removes the variable), waits for it and captures both output streams.
CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env = {});

// A private sound server for one test binary, answering the PulseAudio protocol on its own
// socket: PulseAudio itself, or a PipeWire stack (its own D-Bus session bus, pipewire,
// wireplumber and pipewire-pulse) as most desktops run today. Everything lives in its own
// folder (socket, runtime, state, config, logs); nothing from the session's sound server is
// touched. What it starts is stopped on destruction, and killed with the thread that started
// it if the test binary dies first.
class PulseServer {
public:
    enum class Kind { PulseAudio, PipeWire };
    // PQ_SOUND_SERVER: "pulseaudio" (or unset) or "pipewire"; nullopt for anything else.
    static std::optional<Kind> kindFromEnvironment();
    static const char* name(Kind kind);

    struct Options {
        Kind kind = kindFromEnvironment().value_or(Kind::PulseAudio);
        // Loads module-always-sink, as scripts/pulse-server does (a dummy "auto_null" sink
        // whenever no other sink exists).
        bool alwaysSink = false;
        // Further modules ("name arguments") loaded at start, before start() returns. On
        // PipeWire, module-sine-source and module-null-source become what loadSineSource and
        // loadNullSource make there.
        std::vector<std::string> startupModules;
    };

    PulseServer();
    explicit PulseServer(Options options);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    Kind kind() const { return options_.kind; }
    bool isPipeWire() const { return options_.kind == Kind::PipeWire; }

    // Starts the server and waits (bounded) until it answers and, on PipeWire, until its
    // session manager picks defaults; false with the logs' tails in `error` when it does not
    // come up. Starting a running server does nothing.
    bool start(std::string* error = nullptr);
    // Asks everything started to quit, then kills what lingers; waits until all is gone.
    void stop();
    // Kills everything at once, as a crash would (the socket file stays behind).
    void kill();
    // Stops (or kills) and starts again on the same socket, with the same saved state.
    bool restart(bool crash = false, std::string* error = nullptr);
    bool running() const { return pid_ > 0; }
    // The process answering the PulseAudio protocol (pulseaudio or pipewire-pulse).
    pid_t pid() const { return pid_; }

    // Freezes (SIGSTOP) or thaws (SIGCONT) the protocol server, or on PipeWire the session
    // manager (WirePlumber), which carries out default-device changes there. What is frozen
    // is thawed before it is stopped, and killed frozen. False when there is no such process.
    bool freezeServer() { return freeze(pid_); }
    bool freezeSessionManager() { return freeze(sessionManager_); }
    bool thaw();

    // A playback stream of silence on `sink`, marked as passed through (as a video player
    // passing coded sound to an HDMI receiver): PulseAudio then ignores volume writes to the
    // sink. Returns once the server lists the stream (nullopt if it is not listed within 10 s):
    // the stream's pid, stopped with the server.
    std::optional<pid_t> playPassthrough(const std::string& sink);

    const std::string& dir() const { return dir_; }
    std::string socketPath() const { return dir_ + "/pulse.sock"; }
    std::string address() const { return "unix:" + socketPath(); }  // for PULSE_SERVER
    std::string logPath() const { return dir_ + "/server.log"; }
    // The last lines of each log (on PipeWire one per program).
    std::string logTail(size_t lines = 20) const;

    // The driver the server names for devices of `module` (e.g. "module-combine-sink"):
    // PulseAudio gives the module's source file, PipeWire its own name for every device.
    std::string driverFor(const std::string& module) const;

    // pactl against this server.
    CommandResult pactl(const std::vector<std::string>& args) const;
    // pactl -f json ...; null when pactl fails or prints no JSON.
    nlohmann::json pactlJson(const std::vector<std::string>& args) const;

    // Loads a module; its index, or nullopt (the log says why).
    std::optional<uint32_t> loadModule(const std::string& name, const std::string& arguments = {}) const;
    bool unloadModule(uint32_t index);

    // A null sink named `name`, described as `description`, with further sink properties.
    std::optional<uint32_t> loadNullSink(const std::string& name, const std::string& description,
                                         const std::map<std::string, std::string>& properties = {}) const;
    // A null source (a silent live input). PipeWire has no module-null-source: there it is a
    // null sink made a virtual source.
    std::optional<uint32_t> loadNullSource(const std::string& name, const std::string& description) const;
    // A steady mono sine input of amplitude 0.5 at `frequency` Hz, described as "Sine source at
    // <frequency> Hz", delivering the sine once this returns. PulseAudio has module-sine-source;
    // on PipeWire a virtual source is fed by a playback stream of ours that always runs. The
    // index unloads it on both.
    std::optional<uint32_t> loadSineSource(const std::string& name, int frequency = 440);
    // A source remapped from `master` (any source, a monitor too), with properties.
    std::optional<uint32_t> loadRemapSource(const std::string& name, const std::string& master,
                                            const std::string& description,
                                            const std::map<std::string, std::string>& properties = {}) const;

    // pactl's view: "list sinks", "list sources", "info"; one element by name (null when absent).
    nlohmann::json sinks() const;
    nlohmann::json sources() const;
    nlohmann::json info() const;
    nlohmann::json sink(const std::string& name) const;
    nlohmann::json source(const std::string& name) const;
    // The description as pactl's text output shows it (its JSON output cannot carry
    // non-ASCII text); nullopt when there is no such sink or source.
    std::optional<std::string> sinkDescription(const std::string& name) const;
    std::optional<std::string> sourceDescription(const std::string& name) const;
    std::string defaultSink() const;
    std::string defaultSource() const;

    // Quotes a value for the module-argument syntax ("...", with \ and " escaped).
    static std::string quoteArgument(const std::string& value);
    // A module's properties argument: 'key="value" ...' with every value escaped.
    static std::string propertiesArgument(const std::map<std::string, std::string>& properties);

private:
    bool startPulseAudio(std::string* error);
    bool startPipeWire(std::string* error);
    bool waitForPulseProtocol(std::string* error);
    bool loadStartupModules(std::string* error);
    bool waitForSessionManager(std::string* error);
    pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env,
                const std::string& logFile, int stdinFd = -1);
    std::map<std::string, std::optional<std::string>> pipeWireEnvironment() const;
    CommandResult pipeWireTool(const std::vector<std::string>& argv) const;
    bool feedSine(const std::string& source, int frequency, std::vector<pid_t>& feeders, std::string* error);
    bool waitForSignal(const std::string& source, double seconds);
    void reap(bool force);
    bool freeze(pid_t pid);
    void stopProcesses(std::vector<pid_t>& feeders, bool force);

    Options options_;
    std::string dir_;
    pid_t pid_ = -1;               // the protocol server
    std::vector<pid_t> processes_;  // everything of the server, in start order
    pid_t group_ = 0;               // the process group all of them share
    pid_t sessionManager_ = -1;     // WirePlumber
    std::vector<pid_t> frozen_;
    std::vector<pid_t> streams_;
    std::map<uint32_t, std::vector<pid_t>> feeders_;  // a sine source's module -> its feeding processes
};
