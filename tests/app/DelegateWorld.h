/*
 * Builds a whole AppDelegate test setup: the engine fixture, recording fakes, a login item and an
 * info dictionary, all handed to the delegate through its Services. Member order does the setup.
 * XDG_CONFIG_HOME is saved, then pointed at a folder in the engine's temporary directory before
 * the login item is built. The destructor tears the delegate down before putting the variable
 * back.
 */
#pragma once
// An AppDelegate wired to the real settings file, the real autostart entry (under a
// temporary XDG config folder), the engine on simulated hardware, and recording stand-ins
// for what the desktop shows (notifications, the launcher badge, alerts, analytics).
#include <QDir>
#include <QJsonObject>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AlertPresenter.h"
#include "app/AppDelegate.h"
#include "app/InfoDictionary.h"
#include "app/desktop/AnalyticsClient.h"
#include "app/desktop/LauncherBadge.h"
#include "app/desktop/LoginItem.h"
#include "app/desktop/UserNotificationCenter.h"
#include "support/EngineFixture.h"

class RecordingAnalyticsService : public AnalyticsService {
public:
    void configure(const AnalyticsOptions&) override {}
    void setAnalyticsCollectionEnabled(bool) override {}
    void setSessionTimeoutInterval(double) override {}
    // Only events are recorded, in call order; every other analytics call is dropped.
    void logEvent(const std::string& name, const AnalyticsParams& params) override { events.push_back({name, params}); }
    void setUserProperty(const std::string&, const std::string&) override {}
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.name);
        return out;
    }
    std::vector<RecordingAnalytics::Event> events;
};

class RecordingUserNotificationCenter : public UserNotificationCenter {
public:
    void post(const std::string& identifier, const std::string& title, const std::string& body) override {
        posted.push_back({identifier, title, body});
    }
    void remove(const std::vector<std::string>& identifiers) override {
        removed.insert(removed.end(), identifiers.begin(), identifiers.end());
    }
    // Answers at once, inside the call, with granted and no error.
    void requestAuthorization(std::function<void(bool, std::optional<std::string>)> done) override { done(true, {}); }
    void setDelegate(ResponseHandler handler) override { delegate = std::move(handler); }
    std::vector<RecordingNotificationCenter::Posted> posted;
    std::vector<std::string> removed;
    ResponseHandler delegate;
};

class RecordingBadge : public LauncherBadge {
public:
    void setBadgeLabel(const std::string& label) override { labels.push_back(label); }
    std::vector<std::string> labels;
};

class ScriptedAlerts : public AlertPresenter {
public:
    int runModal(const Alert& alert) override {
        shown.push_back(alert);
        // Every alert gets the same answer: 0 unless the test sets another.
        return answer;
    }
    int answer = 0;
    std::vector<Alert> shown;
};

struct DelegateWorld {
    EngineWorld engine;
    // Read before configHomeSet changes it, so the destructor can restore the value the run
    // started with.
    QByteArray savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    QString configHome = QString::fromStdString(engine.dir.file("config"));
    // Runs during member initialization, after configHome and before loginItem. The folder exists
    // and the variable points at it by the time standardEntryPath() is called below.
    bool configHomeSet = [this] {
        QDir().mkpath(configHome);
        qputenv("XDG_CONFIG_HOME", configHome.toUtf8());
        return true;
    }();
    RecordingAnalyticsService analytics;
    RecordingUserNotificationCenter notifications;
    RecordingBadge badge;
    ScriptedAlerts alerts;
    LoginItem loginItem{LoginItem::standardEntryPath(), QStringLiteral("/usr/bin/pebblequart")};
    InfoDictionary info{QJsonObject{{"CFBundleShortVersionString", "3.0"},
                                    {"CFBundleVersion", "30"},
                                    {"SupportURL", "https://pebblequart.com/support"},
                                    {"SUFeedURL", "https://127.0.0.1:1/appcast.xml"}}};
    std::unique_ptr<AppDelegate> delegate;
    // Where the tray says its icon is; absent: the tray tells nothing.
    std::optional<QRect> trayGeometry;

    explicit DelegateWorld(std::function<std::shared_ptr<SoftwareUpdater>(AppDelegate&)> makeUpdater = {},
                           std::optional<InfoDictionary> customInfo = std::nullopt) {
        // A custom dictionary replaces the default before its address goes into services.
        if (customInfo) info = *customInfo;
        AppDelegate::Services services;
        services.defaults = &engine.defaults;
        services.mainQueue = &engine.queue;
        services.clock = &engine.clock;
        services.analytics = &analytics;
        services.notifications = &notifications;
        services.launcherBadge = &badge;
        services.info = &info;
        services.loginItems = &loginItem;
        services.alerts = &alerts;
        services.makeSoftwareUpdater = std::move(makeUpdater);
        // Reads trayGeometry on each call, so a test can set or clear it after construction.
        services.statusButtonGeometry = [this] { return trayGeometry; };
        delegate = std::make_unique<AppDelegate>(services);
    }
    ~DelegateWorld() {
        // The delegate goes first, while the temporary config home is still set and the fakes it
        // points at still exist.
        delegate.reset();
        qputenv("XDG_CONFIG_HOME", savedConfigHome);
    }
    QString entryPath() const { return configHome + QStringLiteral("/autostart/pebblequart.desktop"); }
};
