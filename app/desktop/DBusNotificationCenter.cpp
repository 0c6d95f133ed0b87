/*
 * Sends desktop notifications over D-Bus without blocking. post holds notifications until a
 * GetCapabilities answer says whether bodies are read as markup, and send then issues Notify
 * asynchronously. Notify replies map the server's numbers to our identifiers in identifiers_.
 * onActionInvoked uses that map to hand clicks to the delegate, and onNotificationClosed clears
 * entries from it. A remove that arrives before Notify's reply is noted in removedBeforeReply_, so
 * the notification is closed as soon as its number is known.
 */
#include "DBusNotificationCenter.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

DBusNotificationCenter::DBusNotificationCenter(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(bus) {
    // Signals are subscribed once for every notification on the bus; onActionInvoked filters out
    // those that are not ours.
    bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    bus_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                 SLOT(onNotificationClosed(uint, uint)));
}

void DBusNotificationCenter::setDelegate(ResponseHandler handler) { delegate_ = std::move(handler); }

void DBusNotificationCenter::post(const std::string& identifier, const std::string& title, const std::string& body) {
    if (capabilitiesKnown_) {
        send({identifier, title, body});
        return;
    }
    held_.push_back({identifier, title, body});
    // Only one capability query is started for any number of held posts. The callback does
    // nothing, because askCapabilities itself drains the held list.
    if (capabilityQueries_ == 0) askCapabilities([](std::optional<QString>) {});
}

void DBusNotificationCenter::askCapabilities(std::function<void(std::optional<QString>)> done) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    ++capabilityQueries_;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, done = std::move(done)] {
        watcher->deleteLater();
        --capabilityQueries_;
        QDBusPendingReply<QStringList> reply = *watcher;
        std::optional<QString> error;
        if (reply.isError()) {
            error = reply.error().name() + QStringLiteral(": ") + reply.error().message();
            // On error, markup is assumed so bodies are escaped, and capabilitiesKnown_ stays
            // false so the next post asks again.
            bodyMarkup_ = true;
            capabilitiesKnown_ = false;
        } else {
            bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
            capabilitiesKnown_ = true;
        }
        // Without an answer there may still be a server that shows them, and reads markup:
        // they go out escaped, and the next post asks again.
        std::vector<Held> held;
        // Emptied before sending, so held_ only gathers posts that arrive after this answer.
        held.swap(held_);
        for (const Held& notification : held) send(notification);
        done(error);
    });
}

void DBusNotificationCenter::send(const Held& notification) {
    const std::string& identifier = notification.identifier;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    // A server that reads markup in bodies must not take a device's name for markup.
    QString bodyText = QString::fromStdString(notification.body);
    // For example, a device named "A & B" is sent as "A &amp; B" to a server that reads markup.
    if (bodyMarkup_) bodyText = bodyText.toHtmlEscaped();
    const QStringList actions{QString::fromLatin1(defaultActionIdentifier), QStringLiteral("Open")};
    call << QStringLiteral("Pebblequart") << uint(0) << QStringLiteral("audio-input-microphone")
         << QString::fromStdString(notification.title) << bodyText << actions
         << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("pebblequart")}} << int(-1);
    // A multiset, because the same identifier can be posted again before the first reply arrives.
    awaitingReply_.insert(identifier);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, identifier] {
        watcher->deleteLater();
        QDBusPendingReply<uint> reply = *watcher;
        if (auto it = awaitingReply_.find(identifier); it != awaitingReply_.end()) awaitingReply_.erase(it);
        const bool removed = removedBeforeReply_.count(identifier) > 0;
        // The removal mark is cleared only when the last outstanding reply for that identifier
        // arrives, so a remove covers every post of it that is still in flight.
        if (removed && awaitingReply_.count(identifier) == 0) removedBeforeReply_.erase(identifier);
        if (reply.isError()) {
            // A server number of 0 reports a failed Notify.
            emit posted(QString::fromStdString(identifier), 0);
            return;
        }
        const uint id = reply.value();
        if (removed) {
            // Removed while waiting, so it is closed at once instead of being recorded.
            close(id);
        } else {
            identifiers_[id] = identifier;
        }
        emit posted(QString::fromStdString(identifier), id);
    });
}

void DBusNotificationCenter::remove(const std::vector<std::string>& identifiers) {
    for (const std::string& identifier : identifiers) {
        // Held notifications are dropped before they are ever sent.
        std::erase_if(held_, [&](const Held& h) { return h.identifier == identifier; });
        for (auto it = identifiers_.begin(); it != identifiers_.end();) {
            if (it->second == identifier) {
                close(it->first);
                it = identifiers_.erase(it);
            } else {
                ++it;
            }
        }
        // Posted but not yet answered, so the reply handler will close it.
        if (awaitingReply_.count(identifier)) removedBeforeReply_.insert(identifier);
    }
}

void DBusNotificationCenter::close(uint id) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"));
    call << id;
    bus_.asyncCall(call);
}

void DBusNotificationCenter::requestAuthorization(std::function<void(bool, std::optional<std::string>)> done) {
    askCapabilities([done = std::move(done)](std::optional<QString> error) {
        if (error) done(false, error->toStdString());
        else done(true, std::nullopt);
    });
}

void DBusNotificationCenter::onActionInvoked(uint id, const QString& actionKey) {
    auto it = identifiers_.find(id);
    if (it == identifiers_.end()) return;  // not one of ours
    const NotificationResponse response{it->second, actionKey.toStdString()};
    if (delegate_) delegate_(response);
}

// Once the server or the user closes a notification, its number is forgotten, so a late action for
// it is ignored.
void DBusNotificationCenter::onNotificationClosed(uint id, uint) { identifiers_.erase(id); }
