#include "UserDefaults.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "BoundedJson.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool isValidUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = s[i + k];
            if ((cc >> 6) != 0x2) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10ffff ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += len;
    }
    return true;
}

const char* kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(const std::string& in) {
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        for (int k = 3; k >= 0; --k) out.push_back(kBase64[(n >> (6 * k)) & 63]);
    }
    if (i < in.size()) {
        uint32_t n = uint8_t(in[i]) << 16;
        if (i + 1 < in.size()) n |= uint8_t(in[i + 1]) << 8;
        out.push_back(kBase64[(n >> 18) & 63]);
        out.push_back(kBase64[(n >> 12) & 63]);
        out.push_back(i + 1 < in.size() ? kBase64[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> base64Decode(const std::string& in) {
    std::string out;
    uint32_t buf = 0;
    int bits = 0;
    for (char c : in) {
        if (c == '=') break;
        const char* p = std::strchr(kBase64, c);
        if (!p || c == 0) return std::nullopt;
        buf = (buf << 6) | uint32_t(p - kBase64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((buf >> bits) & 0xff));
        }
    }
    return out;
}

json encode(const DefaultsValue& v) {
    return std::visit(
        [](const auto& x) -> json {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Data>) {
                if (isValidUtf8(x.bytes)) return json{{"$data", x.bytes}};
                return json{{"$data64", base64Encode(x.bytes)}};
            } else if constexpr (std::is_same_v<T, Date>) {
                return json{{"$date", x.sinceReferenceDate}};
            } else {
                return json(x);
            }
        },
        v);
}

std::optional<DefaultsValue> decode(const json& j) {
    if (j.is_boolean()) return DefaultsValue(j.get<bool>());
    if (j.is_number()) return DefaultsValue(j.get<double>());
    if (j.is_string()) return DefaultsValue(j.get<std::string>());
    if (j.is_object() && j.size() == 1) {
        if (auto it = j.find("$data"); it != j.end() && it->is_string()) return DefaultsValue(Data{it->get<std::string>()});
        if (auto it = j.find("$data64"); it != j.end() && it->is_string()) {
            if (auto bytes = base64Decode(it->get<std::string>())) return DefaultsValue(Data{*bytes});
        }
        if (auto it = j.find("$date"); it != j.end() && it->is_number()) return DefaultsValue(Date{it->get<double>()});
    }
    return std::nullopt;
}

std::string timestamp() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

// Where a link chain ends; the path itself when it is no link. A dangling chain ends at the
// name the last link points to, where a write then creates the file.
std::string followLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0) return path;
        target.resize(size_t(n));
        path = target.front() == '/' ? target : (fs::path(path).parent_path() / target).string();
    }
    return path;
}

std::string folderOf(const std::string& path) {
    const fs::path p(path);
    return p.has_parent_path() ? p.parent_path().string() : ".";
}

// Renames from to "<from>.corrupt-<time>", or "-2", "-3", ... after it when that is taken:
// never over an earlier copy. Returns the new name, or empty with errno set.
std::string renameAside(const std::string& from) {
    const std::string base = from + ".corrupt-" + timestamp();
    for (int n = 1; n < 10000; ++n) {
        const std::string to = n == 1 ? base : base + "-" + std::to_string(n);
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return {};
        // A file system without the no-replace flag: look first.
        struct stat st {};
        if (::lstat(to.c_str(), &st) == 0) continue;
        if (::rename(from.c_str(), to.c_str()) == 0) return to;
        return {};
    }
    errno = EEXIST;
    return {};
}

struct FileText {
    enum { Missing, Read, Unusable } state = Missing;
    std::string text;
    std::string reason;    // why it cannot be used
    bool regular = false;  // a regular file (at the end of any links)
    struct stat st {};     // of the file read
};

// Only a regular file of bounded size is opened and read, and opening never waits (a named
// pipe without a writer), so nothing at the path can hang or exhaust start-up.
FileText readBounded(const std::string& path) {
    FileText out;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return out;
        out.state = FileText::Unusable;
        out.reason = std::strerror(errno);
        return out;
    }
    out.state = FileText::Unusable;
    out.regular = S_ISREG(st.st_mode);
    const int fd = out.regular ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY) : -1;
    if (out.regular && fd < 0) {
        out.reason = std::strerror(errno);
        return out;
    }
    if (fd >= 0 && ::fstat(fd, &st) == 0) out.regular = S_ISREG(st.st_mode);  // swapped since the look
    out.st = st;
    const std::string tooLarge = "larger than " + std::to_string(UserDefaults::maxFileBytes) + " bytes";
    if (!out.regular) {
        out.reason = "not a regular file";
    } else if (size_t(st.st_size) > UserDefaults::maxFileBytes) {
        out.reason = tooLarge;
    } else {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) out.reason = std::strerror(errno);
            if (n <= 0) break;
            out.text.append(buffer, size_t(n));
            if (out.text.size() > UserDefaults::maxFileBytes) {
                out.reason = tooLarge;
                break;
            }
        }
        if (out.reason.empty()) out.state = FileText::Read;
    }
    if (fd >= 0) ::close(fd);
    if (out.state != FileText::Read) out.text.clear();
    return out;
}

long long nanoseconds(const timespec& t) { return (long long)t.tv_sec * 1000000000LL + t.tv_nsec; }

}  // namespace

UserDefaults::Stamp UserDefaults::stampOf(const struct stat& st) {
    Stamp s;
    s.exists = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modified = nanoseconds(st.st_mtim);
    s.changed = nanoseconds(st.st_ctim);
    return s;
}

namespace {

// Whether a stored value can be read as the type of the value that replaces it.
bool readsAs(const DefaultsValue& stored, const DefaultsValue& next) {
    const auto isFlagOrNumber = [](const DefaultsValue& v) {
        return std::holds_alternative<bool>(v) || std::holds_alternative<double>(v);
    };
    return stored.index() == next.index() || (isFlagOrNumber(stored) && isFlagOrNumber(next));
}

template <class Stored>
bool holds(const Stored& s, const std::string& key) {
    return s.values.count(key) || s.unknown.count(key);
}

template <class Stored>
bool sameValue(const Stored& a, const Stored& b, const std::string& key) {
    const auto av = a.values.find(key), bv = b.values.find(key);
    if ((av == a.values.end()) != (bv == b.values.end())) return false;
    if (av != a.values.end()) return av->second == bv->second;
    const auto au = a.unknown.find(key), bu = b.unknown.find(key);
    if ((au == a.unknown.end()) != (bu == b.unknown.end())) return false;
    return au == a.unknown.end() || au->second == bu->second;
}

// What a line calls the value stored under key when whoever writes next cannot read it.
template <class Stored>
std::optional<std::string> unreadableAs(const Stored& stored, const std::string& key, const UserDefaults::Reader& reader,
                                        const DefaultsValue* next) {
    if (stored.unknown.count(key)) return "Stored value";
    const auto it = stored.values.find(key);
    if (it == stored.values.end()) return std::nullopt;
    if (reader.reads && !reader.reads(it->second)) return reader.what;
    if (next && !readsAs(it->second, *next)) return "Stored value";
    return std::nullopt;
}

using Steady = std::chrono::steady_clock;
constexpr auto kLockWait = std::chrono::seconds(1);
constexpr int kSaveTries = 20;

// Held by a save against other copies of the program: an flock on "<file>.lock", which the
// kernel lets go should the holder die. The holder removes the file as it lets go; a waiter
// that then holds a removed file takes the new one instead.
class SaveLock {
public:
    enum Outcome { held, busy, unavailable };
    explicit SaveLock(std::string path) : path_(std::move(path)) {}
    ~SaveLock() {
        if (fd_ < 0) return;
        ::unlink(path_.c_str());
        ::close(fd_);
    }
    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;

    Outcome take(Steady::duration bound) {
        const auto deadline = Steady::now() + bound;
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
            if (fd < 0) return unavailable;
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                struct stat mine {}, named {};
                if (::fstat(fd, &mine) == 0 && ::stat(path_.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
                    mine.st_ino == named.st_ino) {
                    fd_ = fd;
                    return held;
                }
                ::close(fd);  // removed by its holder meanwhile
            } else {
                const int error = errno;
                ::close(fd);
                if (error != EWOULDBLOCK && error != EINTR) return unavailable;
                if (Steady::now() >= deadline) return busy;
                std::this_thread::sleep_for(pause);
                pause = std::min(pause * 2, std::chrono::milliseconds(16));
            }
            if (Steady::now() >= deadline) return busy;
        }
    }

private:
    std::string path_;
    int fd_ = -1;
};

// After an exchange found that `from` holds a file written elsewhere after the save looked,
// puts it back in place of ours (`discard`), or of any file written even later, which then
// goes back instead. What is left at `from` is removed.
void putBack(const std::string& from, const std::string& to, ino_t discard) {
    for (int round = 0; round < 8; ++round) {
        struct stat st {};
        if (::lstat(from.c_str(), &st) != 0) return;
        const ino_t putting = st.st_ino;
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) {
            ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);  // gone meanwhile
            return;
        }
        if (::lstat(from.c_str(), &st) != 0) return;
        if (st.st_ino == discard) break;
        discard = putting;
    }
    ::unlink(from.c_str());
}

}  // namespace

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) { load(); }

std::string UserDefaults::standardPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config && *config == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : ".") + "/.config";
    }
    return base + "/pebblequart/defaults.json";
}

void UserDefaults::removeStaleTemporaries(const std::string& target) const {
    // A process killed mid-save leaves its temporary file; the real file is untouched.
    const std::string prefix = fs::path(target).filename().string() + ".tmp-";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folderOf(target), ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix)) continue;
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        if (pid > 0 && pid != ::getpid() && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH) fs::remove(entry.path(), ec);
    }
    // And its lock, which nobody holds then.
    struct stat st {};
    if (::lstat((path_ + ".lock").c_str(), &st) == 0) SaveLock(path_ + ".lock").take(Steady::duration::zero());
}

void UserDefaults::load() {
    if (path_.empty()) return;
    removeStaleTemporaries(followLinks(path_));
    if (readFile(mine_) != FileState::unusable) {
        file_ = mine_;
        return;
    }
    // Never lose what the user had: keep it beside the new file.
    unreadableOutcome_ = "started from empty settings";
    if (const int error = moveUnreadableAside()) {
        std::cout << "Settings file " << path_ << " could not be read (" << unreadableReason_
                  << ") and could not be moved aside (" << std::strerror(error)
                  << "); running on settings in memory, and the file is not written until it can be moved" << std::endl;
    }
}

UserDefaults::FileState UserDefaults::readFile(Stored& into) {
    stamp_ = {};
    stampRacy_ = false;
    fileText_.clear();
    FileText file = readBounded(path_);
    if (file.state == FileText::Missing) return FileState::missing;
    std::optional<json> root;
    if (file.state == FileText::Read) {
        if (!bounded_json::nestsWithin(file.text))
            file.reason = "nested deeper than " + std::to_string(bounded_json::kMaxDepth) + " levels";
        else if (root = bounded_json::parse(file.text); !root || !root->is_object())
            file.reason = "not a JSON object";
    }
    if (!file.reason.empty()) {
        // A regular file is moved within its own folder (a link to it stays); anything else
        // only by the name we use.
        unreadable_ = file.regular ? followLinks(path_) : path_;
        unreadableReason_ = file.reason;
        return FileState::unusable;
    }
    for (const auto& [key, raw] : bounded_json::objectMembers(file.text)) {
        const auto it = root->find(key);
        if (it == root->end()) continue;
        if (auto v = decode(*it)) {
            into.values[key] = *v;
            into.spelled[key] = std::string(raw);
            into.unknown.erase(key);
        } else {
            into.unknown[key] = std::string(raw);
            into.values.erase(key);
            into.spelled.erase(key);
        }
    }
    noteStamp(stampOf(file.st));
    fileText_ = std::move(file.text);
    return FileState::read;
}

void UserDefaults::noteStamp(const Stamp& stamp) {
    stamp_ = stamp;
    // Times move in ticks of the kernel's clock (seconds on some file systems): an edit
    // within the same tick as this one, in place and of the same size, leaves an equal
    // stamp. Until the file is older than any tick, it is read again before the next write.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    stampRacy_ = nanoseconds(now) - std::max(stamp.modified, stamp.changed) < 2'000'000'000LL;
}

bool UserDefaults::takeOutsideEdits(const std::string& replacing) {
    struct stat st {};
    const Stamp now = ::stat(path_.c_str(), &st) == 0 ? stampOf(st) : Stamp{};
    if (now == stamp_ && !stampRacy_) return true;
    Stored file;
    switch (readFile(file)) {
    case FileState::unusable:
        file_ = {};
        unreadableOutcome_ = "kept the settings in memory";
        if (const int error = moveUnreadableAside()) {
            std::cout << "Settings file " << path_ << " could not be read (" << unreadableReason_
                      << ") and could not be moved aside (" << std::strerror(error)
                      << "); the file is not written until it can be moved" << std::endl;
            return false;
        }
        return true;
    case FileState::missing:  // taken away: every key goes that was not set here since
    case FileState::read:
        break;
    }
    std::set<std::string> keys;
    const auto addKeys = [&keys](const auto& map) {
        for (const auto& entry : map) keys.insert(entry.first);
    };
    addKeys(mine_.values);
    addKeys(mine_.unknown);
    addKeys(file.values);
    addKeys(file.unknown);
    bool tookEdits = false;
    for (const std::string& key : keys) {
        if (changed_.count(key)) continue;  // ours is newer
        if (const auto spelled = file.spelled.find(key); spelled != file.spelled.end())
            mine_.spelled[key] = spelled->second;
        else
            mine_.spelled.erase(key);
        if (sameValue(file, mine_, key)) continue;
        tookEdits = tookEdits || key != replacing;
        mine_.values.erase(key);
        mine_.unknown.erase(key);
        if (const auto value = file.values.find(key); value != file.values.end()) mine_.values[key] = value->second;
        if (const auto raw = file.unknown.find(key); raw != file.unknown.end()) mine_.unknown[key] = raw->second;
    }
    // A key changed here keeps our value. Should another program have stored there since a
    // value that ours cannot read, that value is kept first, as one read at start would be.
    std::vector<std::pair<std::string, std::string>> overwritten;
    for (const auto& [key, reader] : changed_) {
        if (sameValue(file, file_, key)) continue;
        const auto mine = mine_.values.find(key);
        if (auto what = unreadableAs(file, key, reader, mine == mine_.values.end() ? nullptr : &mine->second))
            overwritten.emplace_back(key, *what);
    }
    for (const auto& [key, what] : overwritten) keepAside(key, file, what);
    file_ = std::move(file);
    if (tookEdits)
        std::cout << "Settings file " << path_ << " was changed elsewhere; kept those changes along with this program's"
                  << std::endl;
    return true;
}

// Said once at start; until the unreadable file is safe, memory is all there is.
bool UserDefaults::refresh(const std::string& replacing) {
    if (!unreadable_.empty() && moveUnreadableAside() != 0) return false;
    return takeOutsideEdits(replacing);
}

int UserDefaults::moveUnreadableAside() {
    struct stat st {};
    if (::lstat(unreadable_.c_str(), &st) != 0 && errno == ENOENT) {
        unreadable_.clear();  // gone meanwhile: nothing left to keep
        return 0;
    }
    const std::string aside = renameAside(unreadable_);
    if (aside.empty()) return errno;
    std::cout << "Settings file " << path_ << " could not be read (" << unreadableReason_ << "); kept it as " << aside
              << " and " << unreadableOutcome_ << std::endl;
    unreadable_.clear();
    return 0;
}

std::string UserDefaults::text() const {
    std::string text = "{";
    bool first = true;
    auto member = [&](const std::string& key, const std::string& value) {
        text += first ? "\n  " : ",\n  ";
        first = false;
        text += json(key).dump();
        text += ": ";
        text += value;
    };
    auto known = mine_.values.begin();
    auto kept = mine_.unknown.begin();
    while (known != mine_.values.end() || kept != mine_.unknown.end()) {
        if (kept == mine_.unknown.end() || (known != mine_.values.end() && known->first < kept->first)) {
            const auto spelled = mine_.spelled.find(known->first);
            member(known->first, spelled != mine_.spelled.end() ? spelled->second : encode(known->second).dump());
            ++known;
        } else {
            member(kept->first, kept->second);  // byte for byte as read
            ++kept;
        }
    }
    text += first ? "}\n" : "\n}\n";
    return text;
}

bool UserDefaults::save() {
    if (path_.empty()) {
        changed_.clear();
        return true;
    }
    std::error_code ec;
    fs::create_directories(folderOf(path_), ec);
    SaveLock lock(path_ + ".lock");
    if (lock.take(kLockWait) == SaveLock::busy)
        std::cout << "Settings file " << path_ << " was still locked by another copy after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(kLockWait).count()
                  << " ms; saving it without the lock" << std::endl;
    for (int tries = 0; tries < kSaveTries; ++tries) {
        switch (saveOnce()) {
        case Saved::yes:
            return true;
        case Saved::no:
            return false;
        case Saved::again:
            break;
        }
    }
    std::cout << "Settings file " << path_ << " could not be written: it was changed elsewhere during each of "
              << kSaveTries << " tries" << std::endl;
    return false;
}

// Whether the file at name is still the one read or written last, as the save found it.
// Its change time is left out: moving a file changes it.
bool UserDefaults::stillAsRead(const std::string& name) const {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const Stamp now = stampOf(st);
    if (now.device != stamp_.device || now.inode != stamp_.inode) return false;
    if (!stampRacy_) return now.size == stamp_.size && now.modified == stamp_.modified;
    const FileText file = readBounded(name);
    return file.state == FileText::Read && file.text == fileText_;
}

UserDefaults::Saved UserDefaults::saveOnce() {
    if (!refresh({})) return Saved::no;
    const auto encoded = [this]() -> std::optional<std::string> {
        try {
            return this->text();
        } catch (const json::exception& e) {
            std::cout << "Settings could not be encoded: " << e.what() << std::endl;
            return std::nullopt;
        }
    };
    const auto made = encoded();
    if (!made) return Saved::no;
    std::string text = *made;

    // Through a link, the file is replaced where it lives and the link stays.
    const std::string target = followLinks(path_);
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        std::cout << "Settings file " << path_ << " could not be written: " << target << " is not a regular file"
                  << std::endl;
        return Saved::no;
    }
    const std::string folder = folderOf(target);
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string tmp = target + ".tmp-" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::cout << "Settings file " << path_ << " could not be written: " << std::strerror(errno) << std::endl;
        return Saved::no;
    }
    const auto discard = [&] {
        ::close(fd);
        ::unlink(tmp.c_str());
    };
    size_t toWrite = failWrites_ ? text.size() / 2 : text.size();
    size_t done = 0;
    bool ok = true;
    while (done < toWrite) {
        ssize_t n = ::write(fd, text.data() + done, toWrite - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += size_t(n);
    }
    if (failWrites_) ok = false;
    if (ok && ::fsync(fd) != 0) ok = false;
    if (!ok) {
        const int error = errno;
        discard();
        std::cout << "Settings file " << path_ << " could not be written: "
                  << (failWrites_ ? "simulated failure" : std::strerror(error)) << std::endl;
        return Saved::no;
    }
    // What another program wrote meanwhile is taken, and the file made again with it.
    if (!takeOutsideEdits()) {
        discard();
        return Saved::no;
    }
    if (encoded() != text) {
        discard();
        return Saved::again;
    }
    if (beforeReplace_) beforeReplace_();
    // The file is replaced only if it is still the one looked at: the exchange leaves the file
    // it replaced at tmp, where it is checked, and goes back if it was written meanwhile.
    int replaced;
    if (stamp_.exists) {
        replaced = ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
        if (replaced == 0 && !stillAsRead(tmp)) {
            struct stat ours {};
            ::fstat(fd, &ours);
            ::close(fd);
            putBack(tmp, target, ours.st_ino);
            stamp_ = {};  // read it again
            return Saved::again;
        }
        if (replaced == 0) ::unlink(tmp.c_str());
        if (replaced != 0 && errno == ENOENT) {
            discard();  // taken away meanwhile
            stamp_ = {};
            return Saved::again;
        }
    } else {
        replaced = ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (replaced != 0 && errno == EEXIST) {
            discard();  // made meanwhile
            return Saved::again;
        }
    }
    // A file system that cannot exchange replaces outright, just after the look above.
    if (replaced != 0 && (errno == EINVAL || errno == ENOSYS)) replaced = ::rename(tmp.c_str(), target.c_str());
    if (replaced != 0) {
        const int error = errno;
        discard();
        std::cout << "Settings file " << path_ << " could not be written: " << std::strerror(error) << std::endl;
        return Saved::no;
    }
    // Our own file as renamed; should another replace it at once, the next write sees theirs.
    if (::fstat(fd, &st) == 0) noteStamp(stampOf(st));
    ::close(fd);
    file_ = mine_;
    fileText_ = std::move(text);
    changed_.clear();
    // Make the rename itself durable.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return Saved::yes;
}

void UserDefaults::keepAside(const std::string& key, const Stored& from, const std::string& what) {
    std::string backup = key + ".unreadable";
    for (int n = 2; holds(mine_, backup); ++n) backup = key + ".unreadable." + std::to_string(n);
    if (const auto known = from.values.find(key); known != from.values.end()) {
        mine_.values[backup] = known->second;
        if (const auto spelled = from.spelled.find(key); spelled != from.spelled.end())
            mine_.spelled[backup] = spelled->second;
    } else {
        mine_.unknown[backup] = from.unknown.at(key);
    }
    changed_[backup] = {};
    std::cout << what << " \"" << key << "\" could not be read; kept it under \"" << backup << "\" before replacing it"
              << std::endl;
}

std::optional<DefaultsValue> UserDefaults::value(const std::string& key) const {
    auto it = mine_.values.find(key);
    if (it == mine_.values.end()) return std::nullopt;
    return it->second;
}

bool UserDefaults::boolForKey(const std::string& key) const {
    auto v = value(key);
    if (!v) return false;
    if (auto* b = std::get_if<bool>(&*v)) return *b;
    if (auto* d = std::get_if<double>(&*v)) return *d != 0;
    if (auto* s = std::get_if<std::string>(&*v)) return *s == "YES" || *s == "true" || *s == "1";
    return false;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    if (auto* s = std::get_if<std::string>(&*v)) return *s;
    return std::nullopt;
}

std::optional<double> UserDefaults::numberForKey(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    if (auto* d = std::get_if<double>(&*v)) return *d;
    if (auto* b = std::get_if<bool>(&*v)) return *b ? 1.0 : 0.0;
    return std::nullopt;
}

std::optional<Data> UserDefaults::dataForKey(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    if (auto* d = std::get_if<Data>(&*v)) return *d;
    return std::nullopt;
}

std::optional<Date> UserDefaults::dateForKey(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    if (auto* d = std::get_if<Date>(&*v)) return *d;
    return std::nullopt;
}

bool UserDefaults::set(const std::string& key, DefaultsValue v, Reader reader) {
    // Lists are written back on every reload; an unchanged value costs no file write.
    const auto it = mine_.values.find(key);
    if (it != mine_.values.end() && it->second == v && !unsaved_) return true;
    // What is replaced is what the file holds now, which another program may have written.
    if (!path_.empty()) refresh(key);
    if (auto what = unreadableAs(mine_, key, reader, &v)) keepAside(key, mine_, *what);
    mine_.unknown.erase(key);
    mine_.spelled.erase(key);
    mine_.values[key] = std::move(v);
    changed_[key] = std::move(reader);
    unsaved_ = !save();
    return !unsaved_;
}

bool UserDefaults::remove(const std::string& key) {
    if (!holds(mine_, key) && !unsaved_) return true;
    if (!path_.empty()) refresh(key);
    if (auto what = unreadableAs(mine_, key, {}, nullptr)) keepAside(key, mine_, *what);
    const bool had = mine_.values.erase(key) + mine_.unknown.erase(key) > 0;
    mine_.spelled.erase(key);
    if (had) changed_[key] = {};
    if (!had && !unsaved_) return true;
    unsaved_ = !save();
    return !unsaved_;
}
