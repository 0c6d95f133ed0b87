/*
 * Posts and withdraws desktop notifications through the freedesktop Notifications service over
 * D-Bus. The server assigns numeric ids that arrive asynchronously, so identifiers_ maps each
 * server id back to the caller's identifier. A remove() that arrives before the Notify reply is
 * recorded in removedBeforeReply_, and the reply handler then closes the new notification at once.
 * ActionInvoked signals for known ids are passed to the delegate, and NotificationClosed drops the
 * mapping.
 */
#include "DBusNotificationCenter.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

DBusNotificationCenter::DBusNotificationCenter(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(bus) {
    bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    bus_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                 SLOT(onNotificationClosed(uint, uint)));
}

void DBusNotificationCenter::setDelegate(ResponseHandler handler) { delegate_ = std::move(handler); }

void DBusNotificationCenter::post(const std::string& identifier, const std::string& title, const std::string& body) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    // A server that reads markup in bodies must not take a device's name for markup.
    QString bodyText = QString::fromStdString(body);
    // bodyMarkup_ is set only by requestAuthorization's reply, so escaping applies to posts made
    // after it has answered.
    if (bodyMarkup_) bodyText = bodyText.toHtmlEscaped();
    const QStringList actions{QString::fromLatin1(defaultActionIdentifier), QStringLiteral("Open")};
    // These are the Notify arguments in order: app name, replaces id (0 asks for a new
    // notification), icon, summary, body, actions given as key/label pairs, hints, and expire
    // timeout (-1 leaves it to the server).
    call << QStringLiteral("Pebblequart") << uint(0) << QStringLiteral("audio-input-microphone")
         << QString::fromStdString(title) << bodyText << actions
         << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("pebblequart")}} << int(-1);
    awaitingReply_.insert(identifier);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, identifier] {
        watcher->deleteLater();
        QDBusPendingReply<uint> reply = *watcher;
        // One waiting entry is erased through its iterator. The removed mark is dropped only when
        // nothing more awaits a reply under this identifier, so a removal still covers other posts
        // in flight.
        if (auto it = awaitingReply_.find(identifier); it != awaitingReply_.end()) awaitingReply_.erase(it);
        const bool removed = removedBeforeReply_.count(identifier) > 0;
        if (removed && awaitingReply_.count(identifier) == 0) removedBeforeReply_.erase(identifier);
        if (reply.isError()) {
            // A failed call reports id 0 and records no mapping.
            emit posted(QString::fromStdString(identifier), 0);
            return;
        }
        const uint id = reply.value();
        if (removed) {
            // The caller withdrew this notification before its id was known, so it is closed now
            // instead of being tracked.
            close(id);
        } else {
            identifiers_[id] = identifier;
        }
        emit posted(QString::fromStdString(identifier), id);
    });
}

void DBusNotificationCenter::remove(const std::vector<std::string>& identifiers) {
    for (const std::string& identifier : identifiers) {
        for (auto it = identifiers_.begin(); it != identifiers_.end();) {
            if (it->second == identifier) {
                close(it->first);
                it = identifiers_.erase(it);
            } else {
                ++it;
            }
        }
        // The id is not known yet, so the mark lets the pending reply handler close the
        // notification once it arrives.
        if (awaitingReply_.count(identifier)) removedBeforeReply_.insert(identifier);
    }
}

void DBusNotificationCenter::close(uint id) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"));
    call << id;
    bus_.asyncCall(call);
}

void DBusNotificationCenter::requestAuthorization(std::function<void(bool, std::optional<std::string>)> done) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, done = std::move(done)] {
        watcher->deleteLater();
        QDBusPendingReply<QStringList> reply = *watcher;
        if (reply.isError()) {
            const QDBusError error = reply.error();
            done(false, (error.name() + QStringLiteral(": ") + error.message()).toStdString());
            return;
        }
        // Success means only that the server answered; its capabilities decide whether later
        // bodies are HTML-escaped.
        bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
        done(true, std::nullopt);
    });
}

void DBusNotificationCenter::onActionInvoked(uint id, const QString& actionKey) {
    auto it = identifiers_.find(id);
    if (it == identifiers_.end()) return;  // not one of ours
    const NotificationResponse response{it->second, actionKey.toStdString()};
    if (delegate_) delegate_(response);
}

// Once the mapping is gone, later actions on this id are ignored as not ours.
void DBusNotificationCenter::onNotificationClosed(uint id, uint) { identifiers_.erase(id); }
