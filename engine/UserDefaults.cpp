#include "UserDefaults.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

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

void UserDefaults::removeStaleTemporaries() const {
    // A process killed mid-save leaves its temporary file; the real file is untouched.
    const fs::path target(path_);
    const std::string prefix = target.filename().string() + ".tmp-";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(target.has_parent_path() ? target.parent_path() : ".", ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix)) continue;
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        if (pid > 0 && pid != ::getpid() && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH) fs::remove(entry.path(), ec);
    }
}

void UserDefaults::load() {
    if (path_.empty()) return;
    removeStaleTemporaries();
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;  // no file yet: empty settings
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    json root = json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        // Never lose what the user had: keep the unreadable file beside the new one.
        std::string aside = path_ + ".corrupt-" + timestamp();
        std::error_code ec;
        fs::rename(path_, aside, ec);
        if (ec)
            std::cout << "Settings file " << path_ << " could not be read and could not be moved aside ("
                      << ec.message() << "); starting from empty settings" << std::endl;
        else
            std::cout << "Settings file " << path_ << " could not be read; kept it as " << aside
                      << " and started from empty settings" << std::endl;
        return;
    }
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (auto v = decode(it.value()))
            values_[it.key()] = *v;
        else
            unknown_[it.key()] = it.value().dump();
    }
}

bool UserDefaults::save() {
    if (path_.empty()) return true;
    json root = json::object();
    for (const auto& [k, raw] : unknown_) root[k] = json::parse(raw, nullptr, false);
    for (const auto& [k, v] : values_) root[k] = encode(v);
    std::string text;
    try {
        text = root.dump(2);
    } catch (const json::exception& e) {
        std::cout << "Settings could not be encoded: " << e.what() << std::endl;
        return false;
    }
    text.push_back('\n');

    const fs::path target(path_);
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    const std::string tmp = path_ + ".tmp-" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::cout << "Settings file " << path_ << " could not be written: " << std::strerror(errno) << std::endl;
        return false;
    }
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
    int savedErrno = errno;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path_.c_str()) != 0) {
        if (ok) savedErrno = errno;
        ::unlink(tmp.c_str());
        std::cout << "Settings file " << path_ << " could not be written: "
                  << (failWrites_ ? "simulated failure" : std::strerror(savedErrno)) << std::endl;
        return false;
    }
    // Make the rename itself durable.
    if (target.has_parent_path()) {
        int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return true;
}

std::optional<DefaultsValue> UserDefaults::value(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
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

bool UserDefaults::set(const std::string& key, DefaultsValue v) {
    // Lists are written back on every reload; an unchanged value costs no file write.
    if (auto it = values_.find(key); it != values_.end() && it->second == v && !unsaved_) return true;
    unknown_.erase(key);
    values_[key] = std::move(v);
    unsaved_ = !save();
    return !unsaved_;
}

bool UserDefaults::remove(const std::string& key) {
    bool had = values_.erase(key) + unknown_.erase(key) > 0;
    if (!had && !unsaved_) return true;
    unsaved_ = !save();
    return !unsaved_;
}
