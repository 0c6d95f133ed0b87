/*
 * Because it connects under the connection name "notification-server", it has a bus identity
 * separate from the client under test. start must succeed before clients can reach it; stop, also
 * run by the destructor, unregisters and drops that named connection. handleMessage answers
 * Notify, CloseNotification, GetCapabilities and GetServerInformation, recording into the public
 * vectors. invokeAction and CloseNotification emit the NotificationClosed signal with reasons 2
 * and 3.
 */
#pragma once
// A small org.freedesktop.Notifications server for tests. It sits on its own connection to
// the session bus, so calls to it travel through the bus daemon like calls to a real one,
// records what it is asked and can play the user's click.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>
#include <vector>

class RecordingNotificationServer : public QDBusVirtualObject {
public:
    struct Notification {
        uint id;
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    explicit RecordingNotificationServer(QStringList capabilities = {"actions", "body"})
        : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notification-server"))),
          capabilities_(std::move(capabilities)) {}
    ~RecordingNotificationServer() override { stop(); }

    // The object is registered before the name is claimed, so the path answers as soon as the name
    // appears; false if either step fails, e.g. the name is already owned.
    bool start() {
        return bus_.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), this) &&
               bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    void stop() {
        // Makes a second call, an explicit stop followed by the destructor, do nothing once the
        // connection is gone.
        if (!bus_.isConnected()) return;
        bus_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
    }

    // The user clicks the notification (or one of its actions).
    void invokeAction(uint id, const QString& action) {
        // Emits ActionInvoked, then NotificationClosed with reason 2. It neither checks that id
        // was handed out nor records anything in closed.
        emitSignal(QStringLiteral("ActionInvoked"), {id, action});
        emitSignal(QStringLiteral("NotificationClosed"), {id, uint(2)});
    }

    std::vector<Notification> notified;
    std::vector<uint> closed;
    int capabilityQueries = 0;
    // GetCapabilities answers an error this many times before it answers.
    int failCapabilities = 0;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String("org.freedesktop.Notifications")) return false;
        const QList<QVariant> a = message.arguments();
        QDBusMessage reply;
        // Notify carries eight arguments (app name, replaces id, icon, summary, body, actions,
        // hints, timeout); indexes 0, 3, 4, 5 and 6 are kept. A call with any other count falls
        // through to the last branch and is not answered here.
        if (message.member() == QLatin1String("Notify") && a.size() == 8) {
            // Ids start at 7 and rise by one per Notify, e.g. first 7, then 8, so 0 is never
            // returned; the replaces id is ignored.
            const uint id = nextId_++;
            notified.push_back({id, a[0].toString(), a[3].toString(), a[4].toString(), a[5].toStringList(),
                                qdbus_cast<QVariantMap>(a[6])});
            reply = message.createReply(QVariant::fromValue(id));
        } else if (message.member() == QLatin1String("CloseNotification") && a.size() == 1) {
            closed.push_back(a[0].toUInt());
            // Reason 3 is the specification's value for a notification closed by a
            // CloseNotification call.
            emitSignal(QStringLiteral("NotificationClosed"), {a[0].toUInt(), uint(3)});
            reply = message.createReply();
        } else if (message.member() == QLatin1String("GetCapabilities")) {
            ++capabilityQueries;
            // With failCapabilities = 2, the first two queries get
            // org.freedesktop.DBus.Error.Failed and the third gets the list; capabilityQueries
            // counts all three.
            if (failCapabilities > 0) {
                --failCapabilities;
                reply = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                 QStringLiteral("capabilities unavailable"));
            } else {
                reply = message.createReply(QVariant::fromValue(capabilities_));
            }
        } else if (message.member() == QLatin1String("GetServerInformation")) {
            reply = message.createReply(QList<QVariant>{"recorder", "pebblequart-tests", "1", "1.2"});
        } else {
            // Any other member is left unanswered here by returning false.
            return false;
        }
        connection.send(reply);
        return true;
    }

private:
    void emitSignal(const QString& name, const QList<QVariant>& args) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"), name);
        signal.setArguments(args);
        bus_.send(signal);
    }

    QDBusConnection bus_;
    QStringList capabilities_;
    uint nextId_ = 7;
};
