/*
 * Declares the interface through which usage events and user properties are reported, plus an
 * implementation that drops them all.
 */
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <variant>

using AnalyticsValue = std::variant<std::string, int64_t, bool>;
using AnalyticsParams = std::map<std::string, AnalyticsValue>;

// Usage events; nothing is expected back.
class Analytics {
public:
    virtual ~Analytics() = default;
    virtual void logEvent(const std::string& name, const AnalyticsParams& params = {}) = 0;
    virtual void setUserProperty(const std::string& name, const std::string& value) = 0;
};

// Drops every event and property, for use where no reporting is wanted.
class NullAnalytics : public Analytics {
public:
    void logEvent(const std::string&, const AnalyticsParams&) override {}
    void setUserProperty(const std::string&, const std::string&) override {}
};
