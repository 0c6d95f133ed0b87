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

// A private PulseAudio server for one test binary: its own folder, socket, state and log.
// Nothing from the session's sound server is touched. Stopped and removed on destruction.
class PulseServer {
public:
    struct Options {
        // Loads module-always-sink, as scripts/pulse-server does (a dummy "auto_null" sink
        // whenever no other sink exists).
        bool alwaysSink = false;
        // Further "-L" module lines given to the server at start.
        std::vector<std::string> startupModules;
    };

    PulseServer();
    explicit PulseServer(Options options);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Starts the server and waits until it answers (bounded); false with the log's tail in
    // `error` when it does not come up. Starting a running server does nothing.
    bool start(std::string* error = nullptr);
    // Asks the server to quit, then kills it if it lingers; waits until it is gone.
    void stop();
    // Kills the server at once, as a crash would (the socket file stays behind).
    void kill();
    // Stops (or kills) and starts again on the same socket.
    bool restart(bool crash = false, std::string* error = nullptr);
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    const std::string& dir() const { return dir_; }
    std::string socketPath() const { return dir_ + "/pulse.sock"; }
    std::string address() const { return "unix:" + socketPath(); }  // for PULSE_SERVER
    std::string logPath() const { return dir_ + "/server.log"; }
    std::string logTail(size_t lines = 20) const;

    // pactl against this server.
    CommandResult pactl(const std::vector<std::string>& args) const;
    // pactl -f json ...; null when pactl fails or prints no JSON.
    nlohmann::json pactlJson(const std::vector<std::string>& args) const;

    // Loads a module; its index, or nullopt (the log says why).
    std::optional<uint32_t> loadModule(const std::string& name, const std::string& arguments = {}) const;
    bool unloadModule(uint32_t index) const;

    // A null sink named `name`, described as `description`, with further sink properties.
    std::optional<uint32_t> loadNullSink(const std::string& name, const std::string& description,
                                         const std::map<std::string, std::string>& properties = {}) const;
    // A null source (a silent live input); this module takes no further properties.
    std::optional<uint32_t> loadNullSource(const std::string& name, const std::string& description) const;
    // A steady sine input (module-sine-source, amplitude 0.5) at `frequency` Hz, described
    // by the server as "Sine source at <frequency> Hz".
    std::optional<uint32_t> loadSineSource(const std::string& name, int frequency = 440) const;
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
    bool spawn(std::string* error);
    void reap(bool force);

    Options options_;
    std::string dir_;
    pid_t pid_ = -1;
};
