/*
 * Maps device property strings to a transport code, percent-encodes paths into file URLs, and
 * finds themed icon files in the XDG icon folders, with ThemedIconFinder doing those lookups off
 * the caller's thread. The finder keeps one map from each name asked for to its last found file.
 * url(), check() and refresh() add jobs to a queue under the mutex, and the first job starts
 * run(). run() pops jobs, drops the lock for disk work and for the changed callback, and writes
 * results back under the lock. stop() sets a flag that turns queue() into a no-op and makes run()
 * return.
 */
#include "PulseProperties.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include <pthread.h>

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool contains(const std::string& haystack, const char* needle) { return haystack.find(needle) != std::string::npos; }

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

// Checks run in a fixed order on lowercased values, and the first match wins. Bus "usb" with
// active port "hdmi-output" gives kTransportUSB, never HDMI. A driver "module-null-sink.c" with no
// earlier match gives kTransportVirtual, and no match at all gives nullopt.
std::optional<uint32_t> transportFromTraits(const DeviceTraits& t) {
    const std::string bus = lower(t.bus), api = lower(t.api), port = lower(t.activePort),
                      profile = lower(t.profile), driver = lower(t.driver), factory = lower(t.factory),
                      cls = lower(t.deviceClass);
    if (bus == "usb") return kTransportUSB;
    if (bus == "bluetooth" || startsWith(api, "bluez")) return kTransportBluetooth;
    if (contains(port, "hdmi") || contains(port, "displayport") || contains(profile, "hdmi") ||
        contains(profile, "displayport"))
        return kTransportHDMI;
    if (bus == "pci" || bus == "isa" || bus == "platform" || lower(t.formFactor) == "internal") return kTransportBuiltIn;
    if (bus == "network" || contains(driver, "raop") || contains(driver, "tunnel") || contains(api, "raop") ||
        contains(factory, "raop") || contains(factory, "tunnel"))
        return kTransportAirPlay;
    if (contains(driver, "null") || contains(driver, "combine") || contains(driver, "remap") ||
        contains(driver, "sine") || contains(driver, "loopback") || contains(driver, "virtual") ||
        contains(factory, "null") || lower(t.virtualNode) == "true" || cls == "abstract" || cls == "filter")
        return kTransportVirtual;
    return std::nullopt;
}

// Works byte by byte, so a UTF-8 character becomes one %XX per byte: bytes 0xC3 0xA9 give
// "%C3%A9", and a space gives "%20".
std::string percentEncoded(const std::string& text, std::string_view alsoPlain) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           alsoPlain.find(char(c)) != std::string_view::npos;
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string fileURL(const std::string& path) { return "file://" + percentEncoded(path, "/-_.~"); }

namespace {

// Rejects empty names, names over 200 bytes, a leading '.' and any byte outside letters, digits
// and "-_.+". A name therefore holds no '/' and can't be "." or "..".
bool validIconName(const std::string& name) {
    if (name.empty() || name[0] == '.' || name.size() > 200) return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '+';
    });
}

// Data folders in search order: XDG_DATA_HOME (or else $HOME/.local/share), then each entry of
// XDG_DATA_DIRS, or "/usr/local/share:/usr/share" when that is unset or empty.
std::vector<std::string> dataDirs() {
    std::vector<std::string> dirs;
    const char* home = std::getenv("HOME");
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && *dataHome)
        dirs.emplace_back(dataHome);
    else if (home && *home)
        dirs.push_back(std::string(home) + "/.local/share");
    const char* env = std::getenv("XDG_DATA_DIRS");
    std::string list = env && *env ? env : "/usr/local/share:/usr/share";
    size_t start = 0;
    // Splits on ':' and skips empty pieces, so "a::b:" yields "a" and "b". The <= lets the piece
    // after the last ':' be read.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) dirs.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return dirs;
}

// Larger is better: scalable icons first, then the largest size folder.
int sizeScore(const fs::path& file) {
    int best = 0;
    for (const auto& part : file) {
        std::string s = part.string();
        if (s == "scalable") return 100000;
        // atoi reads leading digits only, and only a part with an 'x' counts. "48x48" scores 48,
        // while "apps" and a bare "48" score 0. "scalable" anywhere beats every size.
        int n = std::atoi(s.c_str());
        if (n > 0 && s.find('x') != std::string::npos) best = std::max(best, n);
    }
    return best;
}

std::optional<fs::path> findInTheme(const fs::path& themeDir, const std::string& name) {
    std::error_code ec;
    std::optional<fs::path> best;
    int bestScore = -1;
    // Any iteration error ends the walk, keeping what was found so far; unreadable folders are
    // skipped instead of ending it.
    for (fs::recursive_directory_iterator it(themeDir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.stem() != name) continue;
        const std::string ext = p.extension().string();
        if (ext != ".svg" && ext != ".png" && ext != ".xpm") continue;
        std::error_code fileEc;
        if (!fs::is_regular_file(p, fileEc)) continue;
        // Scored on the path below the theme folder, so size-like folders above it don't count.
        // The strict > keeps the first file met among equal scores.
        int score = sizeScore(p.lexically_relative(themeDir));
        if (score > bestScore) {
            bestScore = score;
            best = p;
        }
    }
    return best;
}

}  // namespace

// Bases go in order: the first data folder's icons, ~/.icons, then the other data folders' icons.
// Within a base hicolor comes first, then the rest by path. The first theme holding any match
// wins, even if a later one has a larger size.
std::optional<std::string> lookUpThemedIcon(const std::string& name) {
    if (!validIconName(name)) return std::nullopt;
    std::vector<fs::path> bases;
    const char* home = std::getenv("HOME");
    auto dirs = dataDirs();
    if (!dirs.empty()) bases.push_back(fs::path(dirs[0]) / "icons");
    if (home && *home) bases.push_back(fs::path(home) / ".icons");
    for (size_t i = 1; i < dirs.size(); ++i) bases.push_back(fs::path(dirs[i]) / "icons");
    for (const auto& base : bases) {
        std::error_code ec;
        if (!fs::is_directory(base, ec)) continue;
        std::vector<fs::path> themes;
        for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory(ec)) themes.push_back(it->path());
        std::sort(themes.begin(), themes.end(), [](const fs::path& a, const fs::path& b) {
            bool ah = a.filename() == "hicolor", bh = b.filename() == "hicolor";
            if (ah != bh) return ah;
            return a < b;
        });
        for (const auto& theme : themes)
            if (auto found = findInTheme(theme, name)) return found->string();
    }
    // Reached only when no theme matched: the pixmaps folder of each data folder, trying .svg,
    // .png, then .xpm.
    for (const auto& dir : dirs) {
        for (const char* ext : {".svg", ".png", ".xpm"}) {
            fs::path p = fs::path(dir) / "pixmaps" / (name + ext);
            std::error_code ec;
            if (fs::is_regular_file(p, ec)) return p.string();
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- ThemedIconFinder

ThemedIconFinder::ThemedIconFinder(Changed changed, Lookup lookup)
    : changed_(std::move(changed)), lookup_(std::move(lookup)) {}

ThemedIconFinder::~ThemedIconFinder() { stop(); }

// Clears pending jobs and sets stopping_ under the lock, so queue() adds nothing afterwards. A
// lookup in progress finishes, then run() sees stopping_ and returns without reporting.
void ThemedIconFinder::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    // Not joined when called on the finder's own thread, for example from inside the callback,
    // because a thread joining itself throws.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::optional<Url> ThemedIconFinder::url(const std::string& iconName) {
    std::lock_guard lock(mutex_);
    see(iconName);
    auto it = files_.find(iconName);
    if (!it->second) return std::nullopt;
    return Url{fileURL(*it->second)};
}

std::optional<Url> ThemedIconFinder::known(const std::string& iconName) {
    std::lock_guard lock(mutex_);
    auto it = files_.find(iconName);
    if (it == files_.end() || !it->second) return std::nullopt;
    return Url{fileURL(*it->second)};
}

void ThemedIconFinder::check(const std::vector<std::string>& iconNames) {
    std::lock_guard lock(mutex_);
    for (const std::string& name : iconNames) see(name);
}

// A new name gets a full lookup and a name with a known file gets a check. A name known to have no
// file queues nothing until refresh().
void ThemedIconFinder::see(const std::string& name) {
    auto [it, added] = files_.try_emplace(name);
    if (added)
        queue(name);
    else if (it->second)
        // Whether it is still there is for the finder's thread to see; if not, those holding
        // it hear what is found instead (or nothing).
        queue(name, true);
}

void ThemedIconFinder::refresh() {
    std::lock_guard lock(mutex_);
    for (const auto& [name, file] : files_) queue(name);
}

void ThemedIconFinder::queue(const std::string& name, bool checkOnly) {
    if (stopping_) return;
    // One job per name: a later request merges into the pending one, and a full lookup wins over a
    // check. A pending check followed by refresh() becomes a full lookup.
    auto queued = std::find_if(queue_.begin(), queue_.end(), [&](const Job& job) { return job.name == name; });
    if (queued != queue_.end()) {
        queued->checkOnly = queued->checkOnly && checkOnly;
        return;
    }
    queue_.push_back({name, checkOnly});
    // The thread starts with the first job and runs until stop().
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_all();
}

void ThemedIconFinder::run() {
    // Started from whichever thread asked first: not to be taken for it.
    pthread_setname_np(pthread_self(), "pq-icons");
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        const Job job = queue_.front();
        const std::string& name = job.name;
        queue_.pop_front();
        const std::optional<std::string> knownFile = files_[name];
        // The lock is dropped for disk work, so url() and known() never wait on it.
        lock.unlock();
        if (job.checkOnly) {
            std::error_code ec;
            // A check ends here when there is no file or it is still there; only a vanished file
            // falls through to a full lookup.
            if (!knownFile || fs::is_regular_file(*knownFile, ec)) {
                lock.lock();
                continue;
            }
        }
        std::optional<std::string> file = lookup_(name);
        lock.lock();
        // stop() may have come during the lookup; nothing is stored or reported after it.
        if (stopping_) return;
        std::optional<std::string>& known = files_[name];
        if (known == file) continue;
        // Stored before the callback, so a url() made from within it already reads the new answer.
        // An unchanged answer is neither stored nor reported.
        known = file;
        lock.unlock();
        // Called without the lock, so the callback may call back into the finder.
        changed_(name, file ? std::optional<Url>(Url{fileURL(*file)}) : std::nullopt);
        lock.lock();
    }
}
