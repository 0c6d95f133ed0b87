#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "Clock.h"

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
class UserDefaults {
public:
    explicit UserDefaults(std::string path = {});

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

    const std::string& path() const { return path_; }
    // Test hook: makes the next writes fail after the temporary file is half written.
    void setWriteFailureForTesting(bool fail) { failWrites_ = fail; }

private:
    void load();
    void removeStaleTemporaries() const;
    bool save();

    std::string path_;
    std::map<std::string, DefaultsValue> values_;
    // Values of a form this build does not know, written back untouched.
    std::map<std::string, std::string> unknown_;
    bool failWrites_ = false;
    bool unsaved_ = false;  // the last write failed: the file lags behind memory
};
