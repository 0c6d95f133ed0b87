/*
 * Supplies fakes that each append one text line per call to a shared CallLog, so a test can check
 * call order across services. StdoutLines captures std::cout, and RecordingShell owns one of each
 * fake and fills AppDelegate::Services. Every fake holds the log by reference, so the log must
 * outlive them. RecordingShell declares it first, which also makes it the last member destroyed.
 */
#pragma once
// Recording stand-ins for everything the application delegate talks to. Every call goes to
// one shared log, so a test sees the order across services.
#include <QJsonObject>
#include <QString>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/AlertPresenter.h"
#include "app/AppDelegate.h"
#include "app/InfoDictionary.h"
#include "app/ShellAudio.h"
#include "app/desktop/AnalyticsClient.h"
#include "app/desktop/LauncherBadge.h"
#include "app/desktop/LoginItemService.h"
#include "app/desktop/UserNotificationCenter.h"
#include "engine/UserDefaults.h"
#include "engine/hal/AudioHardware.h"
#include "support/FakeClock.h"
#include "support/ManualMainQueue.h"

using CallLog = std::vector<std::string>;

class RecordingAnalyticsService : public AnalyticsService {
public:
    explicit RecordingAnalyticsService(CallLog& log) : log_(log) {}
    struct Event {
        std::string name;
        AnalyticsParams params;
    };
    void configure(const AnalyticsOptions&) override { log_.push_back("analytics.configure"); }
    void setAnalyticsCollectionEnabled(bool on) override {
        log_.push_back(std::string("analytics.collection ") + (on ? "on" : "off"));
    }
    void setSessionTimeoutInterval(double s) override {
        // Logged as a truncated whole number: 1800.9 shows as "analytics.timeout 1800".
        log_.push_back("analytics.timeout " + std::to_string(static_cast<int>(s)));
    }
    void logEvent(const std::string& name, const AnalyticsParams& params) override {
        log_.push_back("event " + name);
        events.push_back({name, params});
    }
    void setUserProperty(const std::string& name, const std::string& value) override {
        log_.push_back("property " + name + "=" + value);
    }
    std::vector<std::string> eventNames() const {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.name);
        return out;
    }
    std::vector<Event> events;

private:
    CallLog& log_;
};

class RecordingUserNotificationCenter : public UserNotificationCenter {
public:
    explicit RecordingUserNotificationCenter(CallLog& log) : log_(log) {}
    void post(const std::string& identifier, const std::string&, const std::string&) override {
        log_.push_back("notifications.post " + identifier);
    }
    void remove(const std::vector<std::string>&) override { log_.push_back("notifications.remove"); }
    void requestAuthorization(std::function<void(bool, std::optional<std::string>)> done) override {
        log_.push_back("notifications.requestAuthorization");
        // Kept, not called: the test decides when and how authorization is answered.
        answer = std::move(done);
    }
    void setDelegate(ResponseHandler handler) override {
        log_.push_back("notifications.setDelegate");
        delegate = std::move(handler);
    }
    std::function<void(bool, std::optional<std::string>)> answer;
    ResponseHandler delegate;

private:
    CallLog& log_;
};

class RecordingShellAudio : public ShellAudio {
public:
    explicit RecordingShellAudio(CallLog& log) : log_(log) {}
    void addDevicesListener() override { record("audio.addDevicesListener"); }
    void addDefaultDeviceListener(uint32_t selector) override {
        record("audio.addDefaultDeviceListener " + fourCCString(selector));
    }
    void enforceInputDevice() override { record("audio.enforceInputDevice"); }
    void enforceOutputDevice() override { record("audio.enforceOutputDevice"); }
    void restoreAggregateDevices() override { record("audio.restoreAggregateDevices"); }
    void addConnectionListener() override { record("audio.addConnectionListener"); }
    // Not logged. kScopeInput reads inputs, and every other scope reads outputs.
    size_t deviceCount(uint32_t scope) override { return scope == kScopeInput ? inputs : outputs; }
    void stopLevelMonitor() override { record("audio.stopLevelMonitor"); }

    size_t inputs = 0, outputs = 0;
    // Called before the first recorded call, to look at the delegate at that moment.
    std::function<void()> beforeFirstCall;

private:
    void record(std::string call) {
        // std::exchange empties beforeFirstCall before running it, so it fires once even if it
        // leads to another recorded call.
        if (beforeFirstCall) std::exchange(beforeFirstCall, {})();
        log_.push_back(std::move(call));
    }
    CallLog& log_;
};

class RecordingLoginItems : public LoginItemService {
public:
    explicit RecordingLoginItems(CallLog& log) : log_(log) {}
    // Logging from a const method works because log_ is a reference.
    bool isEnabled() const override {
        log_.push_back("loginItems.isEnabled");
        return enabled;
    }
    // registerItem and unregisterItem both flip enabled and return nullopt, so a test sees the
    // state change with no real entry.
    std::optional<std::string> registerItem() override {
        log_.push_back("loginItems.register");
        enabled = true;
        return std::nullopt;
    }
    std::optional<std::string> unregisterItem() override {
        log_.push_back("loginItems.unregister");
        enabled = false;
        return std::nullopt;
    }
    bool enabled = false;

private:
    CallLog& log_;
};

class RecordingAlerts : public AlertPresenter {
public:
    explicit RecordingAlerts(CallLog& log) : log_(log) {}
    int runModal(const Alert& alert) override {
        log_.push_back("alert");
        shown.push_back(alert);
        return answer;
    }
    std::vector<Alert> shown;
    int answer = 1;  // "no"

private:
    CallLog& log_;
};

class RecordingLauncherBadge : public LauncherBadge {
public:
    explicit RecordingLauncherBadge(CallLog& log) : log_(log) {}
    void setBadgeLabel(const std::string& label) override { log_.push_back("badge " + label); }

private:
    CallLog& log_;
};

// The manual queue, with the delays and timers it is asked for written to the log.
class RecordingMainQueue : public ManualMainQueue {
public:
    explicit RecordingMainQueue(CallLog& log) : log_(log) {}
    void postAfter(double seconds, std::function<void()> task) override {
        std::ostringstream s;
        // Uses default stream formatting: 0.5 logs as "queue.postAfter 0.5" and 2.0 as
        // "queue.postAfter 2".
        s << "queue.postAfter " << seconds;
        log_.push_back(s.str());
        // Logs first, then queues the task as the plain manual queue does.
        ManualMainQueue::postAfter(seconds, std::move(task));
    }
    Registration startRepeating(double interval, std::function<void()> tick) override {
        std::ostringstream s;
        s << "queue.startRepeating " << interval;
        log_.push_back(s.str());
        return ManualMainQueue::startRepeating(interval, std::move(tick));
    }

private:
    CallLog& log_;
};

// What the code under test prints on standard output, line by line.
class StdoutLines {
public:
    // buffer_ is declared before old_, so it exists when its buffer is swapped into std::cout
    // here. Only writes through std::cout are caught, not C stdio.
    StdoutLines() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    // Puts the original buffer back; without this, std::cout would keep pointing into the
    // destroyed buffer_.
    ~StdoutLines() { std::cout.rdbuf(old_); }
    // Splits what was printed since the last take() into lines without their '\n', then empties
    // the buffer. A final line with no newline is still returned.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        std::istringstream in(buffer_.str());
        for (std::string line; std::getline(in, line);) out.push_back(line);
        buffer_.str({});
        return out;
    }

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

// Every service an application delegate takes, as recording stand-ins on one log.
struct RecordingShell {
    CallLog log;
    RecordingMainQueue queue{log};
    FakeClock clock;
    UserDefaults defaults;  // in memory
    RecordingAnalyticsService analytics{log};
    RecordingUserNotificationCenter notifications{log};
    RecordingLauncherBadge badge{log};
    RecordingShellAudio audio{log};
    RecordingLoginItems loginItems{log};
    RecordingAlerts alerts{log};
    InfoDictionary info{QJsonObject{{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "42"}}};

    // Leaves makeSoftwareUpdater and statusButtonGeometry at their defaults. The pointers point at
    // this shell's members, so the shell must outlive any delegate built from them.
    AppDelegate::Services services() {
        AppDelegate::Services s;
        s.defaults = &defaults;
        s.mainQueue = &queue;
        s.clock = &clock;
        s.analytics = &analytics;
        s.notifications = &notifications;
        s.launcherBadge = &badge;
        s.audio = &audio;
        s.info = &info;
        s.loginItems = &loginItems;
        s.alerts = &alerts;
        return s;
    }
};
