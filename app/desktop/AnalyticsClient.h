#pragma once
#include <QObject>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "engine/Analytics.h"

class QNetworkAccessManager;
class QTimer;

// How the analytics client is set up (resources/analytics.json).
struct AnalyticsOptions {
    QString logPath;              // JSON-lines log; empty: $XDG_STATE_HOME/pebblequart/analytics.jsonl
    qint64 maxLogBytes = 1 << 20; // past this the log is rotated to one ".1" file
    QUrl endpoint;                // https only; empty: events stay local
    int batchSize = 20;           // events per upload
    int flushIntervalSeconds = 60;

    // Reads the JSON options; absent when the file is missing or is not such an object.
    // Unknown keys are ignored; a malformed value keeps its default.
    static std::optional<AnalyticsOptions> fromFile(const QString& path, QString* error = nullptr);
    static QString defaultLogPath();
};

// The analytics client as the shell configures it; the engine only sees `Analytics`.
class AnalyticsService : public Analytics {
public:
    virtual void configure(const AnalyticsOptions& options) = 0;
    virtual void setAnalyticsCollectionEnabled(bool enabled) = 0;
    virtual void setSessionTimeoutInterval(double seconds) = 0;
};

// Appends each event with the user properties and a session identifier to a bounded local
// log and, when an endpoint is configured, uploads them in batches. Nothing is collected
// before configure() and collection are both done. Thread-safe; uploads run on the thread
// the client lives on.
class AnalyticsClient : public QObject, public AnalyticsService {
    Q_OBJECT
public:
    explicit AnalyticsClient(QObject* parent = nullptr);
    ~AnalyticsClient() override;

    void configure(const AnalyticsOptions& options) override;
    void setAnalyticsCollectionEnabled(bool enabled) override;
    void setSessionTimeoutInterval(double seconds) override;
    void logEvent(const std::string& name, const AnalyticsParams& params = {}) override;
    void setUserProperty(const std::string& name, const std::string& value) override;

    QString logPath() const;
    QString sessionId() const;
    // Events waiting for upload (only when an endpoint is configured).
    size_t pendingUploads() const;
    // Test hook: the time used for the inactivity timeout, seconds since the epoch.
    void setNowForTesting(std::optional<double> secondsSinceEpoch);

public slots:
    void flush();

private:
    double now() const;
    void append(const QByteArray& line);

    mutable std::mutex mutex_;
    bool configured_ = false;
    bool enabled_ = false;
    double timeout_ = 1800;
    AnalyticsOptions options_;
    std::map<std::string, std::string> userProperties_;
    QString sessionId_;
    double lastEventAt_ = 0;
    std::optional<double> nowForTesting_;
    std::deque<QByteArray> pending_;
    size_t inFlight_ = 0;  // the first pending events, sent and not yet answered
    bool uploading_ = false;
    QNetworkAccessManager* network_ = nullptr;
    QTimer* flushTimer_ = nullptr;
};
