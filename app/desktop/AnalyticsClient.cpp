/*
 * Records analytics events as compact JSON lines. logEvent, under one mutex, assigns a session,
 * appends the line to a size-bounded log file and, when an accepted endpoint is set, queues it for
 * upload. flush sends the oldest queued lines, at most batchSize, as one {"events":[...]} body,
 * and removes them only on a 2xx answer. It is driven by the timer that configure starts and by a
 * queued call from logEvent once a batch fills, both on the client's thread. Nothing is logged
 * until configure has run and collection is switched on.
 */
#include "AnalyticsClient.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>
#include <iostream>

namespace {
// Uploads that keep failing must not grow memory without end.
constexpr size_t kMaxPendingUploads = 1000;

// Plain http is accepted only for these exact host strings; any other local address counts as
// remote.
bool isLoopback(const QUrl& url) {
    const QString host = url.host();
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("::1");
}

// The string and int64 alternatives are checked in turn, and anything else is read as bool.
QJsonValue toJson(const AnalyticsValue& value) {
    if (auto s = std::get_if<std::string>(&value)) return QString::fromStdString(*s);
    if (auto i = std::get_if<int64_t>(&value)) return static_cast<qint64>(*i);
    return std::get<bool>(value);
}
}  // namespace

std::optional<AnalyticsOptions> AnalyticsOptions::fromFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("cannot open %1").arg(path);
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    // A parse error leaves doc null, so it is reported the same way as valid JSON that is not an
    // object.
    if (!doc.isObject()) {
        if (error) *error = QStringLiteral("%1 is not a JSON object").arg(path);
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    AnalyticsOptions options;
    if (o.value("log_path").isString()) options.logPath = o.value("log_path").toString();
    // Sizes under 1024 bytes are ignored, and the 1 MiB default stays.
    if (o.value("max_log_bytes").isDouble() && o.value("max_log_bytes").toDouble() >= 1024)
        options.maxLogBytes = static_cast<qint64>(o.value("max_log_bytes").toDouble());
    if (o.value("endpoint").isString()) options.endpoint = QUrl(o.value("endpoint").toString());
    // A zero or negative batch_size keeps the default of 20; the same rule applies to the interval
    // below.
    if (o.value("batch_size").isDouble() && o.value("batch_size").toInt() >= 1) options.batchSize = o.value("batch_size").toInt();
    if (o.value("flush_interval_seconds").isDouble() && o.value("flush_interval_seconds").toInt() >= 1)
        options.flushIntervalSeconds = o.value("flush_interval_seconds").toInt();
    return options;
}

QString AnalyticsOptions::defaultLogPath() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty()) state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/pebblequart/analytics.jsonl");
}

AnalyticsClient::AnalyticsClient(QObject* parent) : QObject(parent) {}

AnalyticsClient::~AnalyticsClient() = default;

void AnalyticsClient::configure(const AnalyticsOptions& options) {
    // Zero means no endpoint, so no timer. It is computed under the lock but acted on only after
    // the lock is released.
    int flushMs = 0;
    {
        std::lock_guard lock(mutex_);
        options_ = options;
        if (options_.logPath.isEmpty()) options_.logPath = AnalyticsOptions::defaultLogPath();
        const QUrl& endpoint = options_.endpoint;
        if (!endpoint.isEmpty()) {
            const bool secure = endpoint.scheme() == QLatin1String("https") ||
                                (endpoint.scheme() == QLatin1String("http") && isLoopback(endpoint));
            if (!endpoint.isValid() || !secure) {
                // Events must not travel in the clear.
                std::cout << "Analytics endpoint ignored (not https): " << endpoint.toString().toStdString()
                          << std::endl;
                options_.endpoint.clear();
            }
        }
        // Set even when the endpoint was dropped, because events still go to the local log.
        configured_ = true;
        if (!options_.endpoint.isEmpty()) flushMs = options_.flushIntervalSeconds * 1000;
    }
    if (flushMs == 0) return;
    // Timers belong to the client's own thread.
    QMetaObject::invokeMethod(
        this,
        [this, flushMs] {
            // The timer is made on the first configure that has an endpoint; later calls only
            // restart it with the new interval.
            if (!flushTimer_) {
                flushTimer_ = new QTimer(this);
                connect(flushTimer_, &QTimer::timeout, this, &AnalyticsClient::flush);
            }
            flushTimer_->start(flushMs);
        },
        Qt::QueuedConnection);
}

void AnalyticsClient::setAnalyticsCollectionEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
}

void AnalyticsClient::setSessionTimeoutInterval(double seconds) {
    std::lock_guard lock(mutex_);
    timeout_ = seconds;
}

void AnalyticsClient::setUserProperty(const std::string& name, const std::string& value) {
    std::lock_guard lock(mutex_);
    userProperties_[name] = value;
}

void AnalyticsClient::setNowForTesting(std::optional<double> secondsSinceEpoch) {
    std::lock_guard lock(mutex_);
    nowForTesting_ = secondsSinceEpoch;
}

double AnalyticsClient::now() const {
    // No lock here: logEvent calls this with mutex_ already held.
    if (nowForTesting_) return *nowForTesting_;
    // Milliseconds become fractional seconds; for example, 1500 ms gives 1.5.
    return QDateTime::currentMSecsSinceEpoch() / 1000.0;
}

QString AnalyticsClient::logPath() const {
    std::lock_guard lock(mutex_);
    return options_.logPath;
}

QString AnalyticsClient::sessionId() const {
    std::lock_guard lock(mutex_);
    return sessionId_;
}

size_t AnalyticsClient::pendingUploads() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

void AnalyticsClient::logEvent(const std::string& name, const AnalyticsParams& params) {
    std::unique_lock lock(mutex_);
    if (!configured_ || !enabled_) return;
    const double t = now();
    // A new session starts on the first event and after more than timeout_ seconds of quiet. With
    // the default 1800, events at t=0 and t=1801 get different sessions, while t=0 and t=1800
    // share one.
    if (sessionId_.isEmpty() || t - lastEventAt_ > timeout_)
        sessionId_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
    lastEventAt_ = t;

    QJsonObject paramsJson;
    for (const auto& [key, value] : params) paramsJson.insert(QString::fromStdString(key), toJson(value));
    QJsonObject properties;
    for (const auto& [key, value] : userProperties_)
        properties.insert(QString::fromStdString(key), QString::fromStdString(value));
    const QJsonObject record{{"time", t},
                             {"session", sessionId_},
                             {"name", QString::fromStdString(name)},
                             {"params", paramsJson},
                             {"user_properties", properties}};
    const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact);
    // Every event reaches the log, whether or not an endpoint is set.
    append(line);

    if (options_.endpoint.isEmpty()) return;
    pending_.push_back(line);
    // Example: with 1000 queued and 3 in flight, a new event evicts the oldest, which was in
    // flight. inFlight_ becomes 2, so a later success removes only the two still at the front.
    while (pending_.size() > kMaxPendingUploads) {
        pending_.pop_front();
        if (inFlight_ > 0) --inFlight_;  // already gone: the answer must not drop newer ones
    }
    // The call is queued, so the upload starts on the client's thread after this lock is released.
    if (pending_.size() >= static_cast<size_t>(options_.batchSize))
        QMetaObject::invokeMethod(this, &AnalyticsClient::flush, Qt::QueuedConnection);
}

void AnalyticsClient::append(const QByteArray& line) {
    const QString& path = options_.logPath;
    QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    // The +1 counts the newline. With the 1 MiB limit, a 100-byte line on a 1048500-byte log
    // rotates first, since 1048500 + 101 > 1048576.
    if (info.exists() && info.size() + line.size() + 1 > options_.maxLogBytes) {
        const QString old = path + QStringLiteral(".1");
        // Only one old generation is kept: the previous ".1" file is deleted before the current
        // log takes its name.
        QFile::remove(old);
        QFile::rename(path, old);
    }
    QFile file(path);
    // If the log cannot be opened, the line is dropped without an error.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    file.write(line);
    file.write("\n");
}

void AnalyticsClient::flush() {
    QByteArray body;
    size_t count = 0;
    QUrl endpoint;
    {
        std::lock_guard lock(mutex_);
        // One upload at a time: a flush during an upload does nothing, and the reply handler may
        // start the next one.
        if (uploading_ || pending_.empty() || options_.endpoint.isEmpty()) return;
        endpoint = options_.endpoint;
        // Example: with 45 queued and batchSize 20, the first 20 are sent. The reply then sees 25
        // ≥ 20 and flushes again, while the last 5 wait for the timer or more events.
        count = std::min(pending_.size(), static_cast<size_t>(options_.batchSize));
        body = "{\"events\":[";
        for (size_t i = 0; i < count; ++i) {
            if (i) body += ',';
            // Each queued entry is already a compact JSON object, so entries are joined without
            // re-parsing.
            body += pending_[i];
        }
        body += "]}";
        uploading_ = true;
        inFlight_ = count;
    }
    // Made lazily on the client's thread, with the client as its parent.
    if (!network_) network_ = new QNetworkAccessManager(this);
    QNetworkRequest request(endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(30000);
    QNetworkReply* reply = network_->post(request, body);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        // The status is 0 when no HTTP answer came, which fails the 2xx check.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        bool more = false;
        {
            std::lock_guard lock(mutex_);
            uploading_ = false;
            // A failed batch stays queued for the next flush.
            if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
                // Only the events this batch carried are removed from the front, since inFlight_
                // was lowered for any evicted meanwhile; events queued after the send stay.
                for (size_t i = 0; i < inFlight_ && !pending_.empty(); ++i) pending_.pop_front();
                more = pending_.size() >= static_cast<size_t>(options_.batchSize);
            }
            inFlight_ = 0;
        }
        if (more) flush();
    });
}
