#pragma once
#include <QDBusConnection>
#include <QObject>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "UserNotificationCenter.h"

// Desktop notifications over org.freedesktop.Notifications on the session bus. Calls never
// block the main thread: identifiers are matched to the server's numbers when it answers.
class DBusNotificationCenter : public QObject, public UserNotificationCenter {
    Q_OBJECT
public:
    explicit DBusNotificationCenter(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // Held until the server's capabilities are known, so a body is never sent unescaped to a
    // server that reads markup.
    void post(const std::string& identifier, const std::string& title, const std::string& body) override;
    void remove(const std::vector<std::string>& identifiers) override;
    // Granted when the notification service answers; an error when there is none.
    void requestAuthorization(std::function<void(bool, std::optional<std::string>)> done) override;
    void setDelegate(ResponseHandler handler) override;

    static constexpr const char* service = "org.freedesktop.Notifications";
    static constexpr const char* path = "/org/freedesktop/Notifications";
    static constexpr const char* interface = "org.freedesktop.Notifications";

signals:
    // A reply to Notify arrived (or failed); for tests and diagnostics.
    void posted(const QString& identifier, uint serverId);

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Held {
        std::string identifier, title, body;
    };
    // Asks the server what it can do; answers the error's text when it cannot be asked.
    void askCapabilities(std::function<void(std::optional<QString> error)> done);
    void send(const Held& notification);
    void close(uint id);

    QDBusConnection bus_;
    ResponseHandler delegate_;
    std::map<uint, std::string> identifiers_;      // server number -> our identifier
    std::multiset<std::string> awaitingReply_;     // posted, no number yet
    std::set<std::string> removedBeforeReply_;
    std::vector<Held> held_;                       // waiting for the capabilities
    int capabilityQueries_ = 0;                    // in flight
    bool capabilitiesKnown_ = false;
    // Until a server says it reads no markup (<b>, <a>, ...) in bodies, it might.
    bool bodyMarkup_ = true;
};
