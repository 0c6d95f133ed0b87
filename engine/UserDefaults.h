#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "Clock.h"

struct stat;

// Raw bytes; kept apart from text so both round-trip.
struct Data {
    std::string bytes;
    bool operator==(const Data&) const = default;
};
struct Date {
    double sinceReferenceDate = 0;  // seconds since 2001-01-01T00:00:00Z
    bool operator==(const Date&) const = default;
};
using DefaultsValue = std::variant<bool, double, std::string, Data, Date>;

// Typed settings in one JSON file, rewritten whole and atomically on every change.
// An empty path keeps the values in memory only.
//
// Edits made to the file elsewhere (by hand, by another copy) are kept: before each write,
// a file that changed since it was last read or written is read again, and every key this
// program has not changed since then takes the file's value, or goes when the file has none.
//
// Only a regular file of at most maxFileBytes, nested at most bounded_json::kMaxDepth deep,
// is read; anything else at the path is moved aside under a name of its own. While that
// move fails the file is never written: settings live in memory and the move is tried again
// before each write. A settings file that is a symbolic link is written at its target.
class UserDefaults {
public:
    explicit UserDefaults(std::string path = {});

    static constexpr std::size_t maxFileBytes = 16 * 1024 * 1024;

    // $XDG_CONFIG_HOME/pebblequart/defaults.json, or ~/.config/pebblequart/defaults.json.
    static std::string standardPath();

    std::optional<DefaultsValue> value(const std::string& key) const;
    bool boolForKey(const std::string& key) const;  // absent or not a Boolean/number: false
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<double> numberForKey(const std::string& key) const;
    std::optional<Data> dataForKey(const std::string& key) const;
    std::optional<Date> dateForKey(const std::string& key) const;

    // Each returns whether the file was written (always true in memory).
    bool set(const std::string& key, DefaultsValue value);
    bool setBool(const std::string& key, bool v) { return set(key, v); }
    bool setString(const std::string& key, std::string v) { return set(key, std::move(v)); }
    bool setNumber(const std::string& key, double v) { return set(key, v); }
    bool setData(const std::string& key, std::string bytes) { return set(key, Data{std::move(bytes)}); }
    bool setDate(const std::string& key, TimePoint t) { return set(key, Date{toReferenceSeconds(t)}); }
    bool remove(const std::string& key);

    // Copies the value stored under key to a key of its own ("<key>.unreadable", then
    // "<key>.unreadable.2", ...), says so on standard output as "<what> ... could not be
    // read", and returns that key; the copy reaches the file with the next write. Values of a
    // form this build cannot read are kept this way by set and remove themselves, and so are
    // values of another type than the one set replaces them with (a number and a Boolean
    // read as each other).
    std::optional<std::string> keepBeforeReplacing(const std::string& key, const std::string& what);

    const std::string& path() const { return path_; }
    // Test hook: makes the next writes fail after the temporary file is half written.
    void setWriteFailureForTesting(bool fail) { failWrites_ = fail; }

private:
    // What tells that the file changed: which file it is, its size and both of its times.
    struct Stamp {
        bool exists = false;
        unsigned long long device = 0, inode = 0;
        long long size = 0, modified = 0, changed = 0;  // times in nanoseconds
        bool operator==(const Stamp&) const = default;
    };
    static Stamp stampOf(const struct stat& st);
    using Values = std::map<std::string, DefaultsValue>;
    using Kept = std::map<std::string, std::string>;
    enum class FileState { missing, read, unusable };

    void load();
    FileState readFile(Values& values, Kept& kept);
    bool takeOutsideEdits();  // false while an unusable file there cannot be moved aside
    void removeStaleTemporaries(const std::string& target) const;
    int moveUnreadableAside();  // 0, or the errno of the failed move
    bool save();
    void noteStamp(const Stamp& stamp);

    std::string path_;
    Values values_;
    // Values of a form this build does not know: their exact bytes, written back untouched.
    Kept unknown_;
    // What could not be read and could not be moved aside yet, why, and what we did instead.
    std::string unreadable_;
    std::string unreadableReason_;
    std::string unreadableOutcome_;
    bool failWrites_ = false;
    bool unsaved_ = false;  // the last write failed: the file lags behind memory
    // The file as last read or written, and whether a change within the same tick of its
    // clock could hide behind equal times.
    Stamp stamp_;
    bool stampRacy_ = false;
    std::set<std::string> changed_;    // keys changed here since the file was last read or written
    std::set<std::string> keptAside_;  // keys whose present value already has its copy
};
