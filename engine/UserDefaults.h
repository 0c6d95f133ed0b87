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
// Values keep the form the file spelled them in (an integer stays an integer). A save holds
// "<file>.lock" against other copies, and replaces the file only if it is still the one the
// save was made from: one written meanwhile is put back and the save is made again.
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

    // How the writer of a key reads what is stored there, and what it calls such a value in
    // the line that says it was kept ("Stored list").
    struct Reader {
        std::function<bool(const DefaultsValue&)> reads;
        std::string what;
    };

    // Each returns whether the file was written (always true in memory). A value stored under
    // the key that cannot be read (a form this build does not know, another type than the
    // one that replaces it, or one the reader refuses) is first copied to a key of its own
    // ("<key>.unreadable", then "<key>.unreadable.2", ...) with a line saying so
    // ("<what> ... could not be read"); so is one another program stores there while the
    // change is being saved. The copy is made from what the file holds, not from memory.
    bool set(const std::string& key, DefaultsValue value, Reader reader = {});
    bool setBool(const std::string& key, bool v) { return set(key, v); }
    bool setString(const std::string& key, std::string v) { return set(key, std::move(v)); }
    bool setNumber(const std::string& key, double v) { return set(key, v); }
    bool setData(const std::string& key, std::string bytes) { return set(key, Data{std::move(bytes)}); }
    bool setDate(const std::string& key, TimePoint t) { return set(key, Date{toReferenceSeconds(t)}); }
    bool remove(const std::string& key);

    const std::string& path() const { return path_; }
    // Test hook: makes the next writes fail after the temporary file is half written.
    void setWriteFailureForTesting(bool fail) { failWrites_ = fail; }
    // Test hook: runs just before a save replaces the file, once its last look found the file
    // unchanged.
    void setBeforeReplaceForTesting(std::function<void()> hook) { beforeReplace_ = std::move(hook); }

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
    // Settings as a file holds them, or as this program would write them.
    struct Stored {
        Values values;
        Kept unknown;  // values of a form this build does not know: their exact bytes
        Kept spelled;  // known values as the file spelled them, written back so while unchanged
    };
    enum class FileState { missing, read, unusable };
    enum class Saved { yes, no, again };

    void load();
    FileState readFile(Stored& into);
    // Takes what was changed in the file since it was last read or written. The key about to
    // be replaced is taken too, so that what is kept of it is what the file holds, but it is
    // not counted among the edits kept. False while an unusable file cannot be moved aside.
    bool takeOutsideEdits(const std::string& replacing = {});
    bool refresh(const std::string& replacing);
    void keepAside(const std::string& key, const Stored& from, const std::string& what);
    void removeStaleTemporaries(const std::string& target) const;
    int moveUnreadableAside();  // 0, or the errno of the failed move
    bool save();
    Saved saveOnce();
    bool stillAsRead(const std::string& name) const;
    std::string text() const;
    void noteStamp(const Stamp& stamp);

    std::string path_;
    Stored mine_;
    // The file as last read or written, to tell what another program stored there since.
    Stored file_;
    std::string fileText_;
    // What could not be read and could not be moved aside yet, why, and what we did instead.
    std::string unreadable_;
    std::string unreadableReason_;
    std::string unreadableOutcome_;
    bool failWrites_ = false;
    std::function<void()> beforeReplace_;
    bool unsaved_ = false;  // the last write failed: the file lags behind memory
    // The file as last read or written, and whether a change within the same tick of its
    // clock could hide behind equal times.
    Stamp stamp_;
    bool stampRacy_ = false;
    // Keys changed here since the file was last read or written, with how their writer reads them.
    std::map<std::string, Reader> changed_;
};
