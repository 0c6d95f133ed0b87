/*
 * Test doubles for the engine's Analytics and NotificationCenter interfaces that only append each
 * call to public vectors, which tests read directly for assertions. RecordingAnalytics::clear
 * empties both of its lists between test phases.
 */
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "engine/Analytics.h"
#include "engine/NotificationCenter.h"

class RecordingAnalytics : public Analytics {
public:
    struct Event {
        std::string name;
        AnalyticsParams params;
    };
    /* Each call appends, so repeated events with the same name stay as separate entries, in call
       order. */
    void logEvent(const std::string& name, const AnalyticsParams& params) override { events.push_back({name, params}); }
    void setUserProperty(const std::string& name, const std::string& value) override {
        userProperties.emplace_back(name, value);
    }
    std::vector<std::string> eventNames() const {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.name);
        return out;
    }
    void clear() {
        events.clear();
        userProperties.clear();
    }
    std::vector<Event> events;
    std::vector<std::pair<std::string, std::string>> userProperties;
};

class RecordingNotificationCenter : public NotificationCenter {
public:
    struct Posted {
        std::string identifier, title, body;
    };
    void post(const std::string& identifier, const std::string& title, const std::string& body) override {
        posted.push_back({identifier, title, body});
    }
    void remove(const std::vector<std::string>& identifiers) override {
        removed.insert(removed.end(), identifiers.begin(), identifiers.end());
    }
    /* Answers before returning, so the callback runs inside the caller's own call. The error text
       is passed only when grant is false, e.g. grant = false gives done(false, "denied"). */
    void requestAuthorization(std::function<void(bool, std::optional<std::string>)> done) override {
        ++authorizationRequests;
        done(grant, grant ? std::nullopt : std::optional<std::string>(error));
    }
    std::vector<Posted> posted;
    std::vector<std::string> removed;
    int authorizationRequests = 0;
    /* Set to false, and optionally change error, before the code under test asks, to play a
       refused permission. */
    bool grant = true;
    std::string error = "denied";
};
