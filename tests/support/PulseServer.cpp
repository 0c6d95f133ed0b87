#include "PulseServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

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

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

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

CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env) {
    CommandResult result;
    if (argv.empty()) return result;
    int outPipe[2], errPipe[2];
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
    int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        result.err = std::string("cannot start ") + args[0] + ": " + std::strerror(rc);
        return result;
    }

    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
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
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

PulseServer::PulseServer() : PulseServer(Options{}) {}

PulseServer::PulseServer(Options options) : options_(std::move(options)) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pq-pulse.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) dir_ = buf.data();
    std::filesystem::create_directories(dir_ + "/runtime");
    std::filesystem::create_directories(dir_ + "/state");
}

PulseServer::~PulseServer() {
    stop();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

bool PulseServer::spawn(std::string* error) {
    std::vector<std::string> args = {
        "pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1", "--realtime=no",
        "--high-priority=no", "--log-target=file:" + logPath(), "-L",
        "module-native-protocol-unix socket=" + socketPath() + " auth-anonymous=1 auth-cookie-enabled=0"};
    if (options_.alwaysSink) {
        args.push_back("-L");
        args.push_back("module-always-sink");
    }
    for (const auto& line : options_.startupModules) {
        args.push_back("-L");
        args.push_back(line);
    }
    auto argp = pointers(args);
    std::vector<std::string> envStrings = buildEnvironment({{"PULSE_RUNTIME_PATH", dir_ + "/runtime"},
                                                            {"PULSE_STATE_PATH", dir_ + "/state"},
                                                            {"PULSE_COOKIE", dir_ + "/cookie"},
                                                            {"PULSE_SERVER", std::nullopt},
                                                            // Off the session bus: servers of parallel
                                                            // tests would fight over one bus name.
                                                            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                                            {"DISPLAY", std::nullopt}});
    auto envp = pointers(envStrings);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "pulseaudio", &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        if (error) *error = std::string("cannot start pulseaudio: ") + std::strerror(rc);
        return false;
    }
    pid_ = pid;
    return true;
}

bool PulseServer::start(std::string* error) {
    if (running()) return true;
    if (dir_.empty()) {
        if (error) *error = "no folder for the server";
        return false;
    }
    if (!spawn(error)) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            if (error) *error = "pulseaudio exited at start:\n" + logTail();
            return false;
        }
        if (pactl({"info"}).ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (error) *error = "pulseaudio did not answer:\n" + logTail();
    reap(true);
    return false;
}

void PulseServer::reap(bool force) {
    if (pid_ <= 0) return;
    int status = 0;
    if (!force) {
        ::kill(pid_, SIGTERM);
        if (waitForExit(pid_, 5.0, &status)) {
            pid_ = -1;
            return;
        }
    }
    ::kill(pid_, SIGKILL);
    waitForExit(pid_, 10.0, &status);
    pid_ = -1;
}

void PulseServer::stop() { reap(false); }

void PulseServer::kill() { reap(true); }

bool PulseServer::restart(bool crash, std::string* error) {
    reap(crash);
    return start(error);
}

std::string PulseServer::logTail(size_t lines) const {
    std::ifstream in(logPath());
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    std::string out;
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) out += all[i] + "\n";
    return out;
}

CommandResult PulseServer::pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, {{"PULSE_SERVER", address()}, {"PULSE_COOKIE", dir_ + "/cookie"}});
}

nlohmann::json PulseServer::pactlJson(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"-f", "json"};
    argv.insert(argv.end(), args.begin(), args.end());
    CommandResult r = pactl(argv);
    if (!r.ok()) return nullptr;
    return nlohmann::json::parse(r.out, nullptr, false);
}

std::optional<uint32_t> PulseServer::loadModule(const std::string& name, const std::string& arguments) const {
    std::vector<std::string> args = {"load-module", name};
    if (!arguments.empty()) args.push_back(arguments);
    CommandResult r = pactl(args);
    if (!r.ok()) return std::nullopt;
    try {
        return uint32_t(std::stoul(r.out));
    } catch (...) {
        return std::nullopt;
    }
}

bool PulseServer::unloadModule(uint32_t index) const { return pactl({"unload-module", std::to_string(index)}).ok(); }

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
    return "'" + inner + "'";
}

std::optional<uint32_t> PulseServer::loadNullSink(const std::string& name, const std::string& description,
                                                  const std::map<std::string, std::string>& properties) const {
    auto props = properties;
    props["device.description"] = description;
    return loadModule("module-null-sink",
                      "sink_name=" + quoteArgument(name) + " sink_properties=" + propertiesArgument(props));
}

std::optional<uint32_t> PulseServer::loadNullSource(const std::string& name, const std::string& description) const {
    return loadModule("module-null-source",
                      "source_name=" + quoteArgument(name) + " description=" + quoteArgument(description));
}

std::optional<uint32_t> PulseServer::loadSineSource(const std::string& name, int frequency) const {
    return loadModule("module-sine-source",
                      "source_name=" + quoteArgument(name) + " frequency=" + std::to_string(frequency));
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
