/*
 * Registers as the watcher on the given connection; handleMessage then drives the flow. A
 * RegisterStatusNotifierItem call records the item's service and path, replies, emits
 * StatusNotifierItemRegistered and starts readItem. readItem chains two asynchronous calls,
 * properties GetAll and then, if the item names a menu, dbusmenu GetLayout, and sets itemRead_
 * only when the last of them finishes. Only one item is tracked: a later registration replaces it.
 */
#pragma once
// The watcher and host side of a status-notifier panel, for a started copy of the program: it
// lists every item that registers and reads the item's properties and its menu's layout, as
// panels do when an item appears, and clicks the item. Answers come on the owner's event loop.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>
#include <utility>

class StandInPanel : public QDBusVirtualObject {
public:
    explicit StandInPanel(QDBusConnection bus) : bus_(std::move(bus)) {}
    ~StandInPanel() override {
        bus_.unregisterService(watcherName());
        bus_.unregisterObject(watcherPath());
    }
    // The object is registered before the name is claimed, so calls arriving as soon as the name
    // appears find it; false if either fails, e.g. another watcher already owns the name.
    bool start() { return bus_.registerVirtualObject(watcherPath(), this) && bus_.registerService(watcherName()); }

    // The item registered, and the panel has read its properties and menu.
    bool itemRead() const { return itemRead_; }
    // Forgets the item of a program that has ended.
    void reset() {
        // itemPath_ is kept, but the next registration overwrites it.
        item_.clear();
        itemRead_ = false;
    }
    // A left click on the icon.
    void click() { bus_.asyncCall(callItem(itemInterface(), QStringLiteral("Activate"), {0, 0})); }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        if (member == QLatin1String("RegisterStatusNotifierItem") && message.arguments().size() == 1) {
            const QString argument = message.arguments().at(0).toString();
            // Items register with a bus name or an object path. A path means the caller's own
            // unique name is the service; a name means the default path /StatusNotifierItem.
            const bool byPath = argument.startsWith(QLatin1Char('/'));
            item_ = byPath ? message.service() : argument;
            itemPath_ = byPath ? argument : QStringLiteral("/StatusNotifierItem");
            connection.send(message.createReply());
            QDBusMessage listed =
                QDBusMessage::createSignal(watcherPath(), watcherName(), QStringLiteral("StatusNotifierItemRegistered"));
            // The signal's argument joins service and path, e.g. ":1.42" + "/StatusNotifierItem"
            // gives ":1.42/StatusNotifierItem".
            listed << item_ + itemPath_;
            connection.send(listed);
            readItem();
            return true;
        }
        // Host registration is acknowledged but not recorded.
        if (member == QLatin1String("RegisterStatusNotifierHost")) {
            connection.send(message.createReply());
            return true;
        }
        if (message.interface() != QLatin1String("org.freedesktop.DBus.Properties")) return false;
        // Built on each call from the current item; the interface argument of Get and GetAll is
        // not checked.
        const QVariantMap all{
            {QStringLiteral("RegisteredStatusNotifierItems"), item_.isEmpty() ? QStringList() : QStringList{item_ + itemPath_}},
            {QStringLiteral("IsStatusNotifierHostRegistered"), true},
            {QStringLiteral("ProtocolVersion"), 0}};
        QVariant answer;
        if (member == QLatin1String("GetAll"))
            answer = QVariant::fromValue(all);
        else if (member == QLatin1String("Get"))
            answer = QVariant::fromValue(QDBusVariant(all.value(message.arguments().value(1).toString())));
        else
            return false;
        connection.send(message.createReply(answer));
        return true;
    }

private:
    static QString watcherName() { return QStringLiteral("org.kde.StatusNotifierWatcher"); }
    static QString watcherPath() { return QStringLiteral("/StatusNotifierWatcher"); }
    static QString itemInterface() { return QStringLiteral("org.kde.StatusNotifierItem"); }

    QDBusMessage callItem(const QString& interface, const QString& member, const QVariantList& args,
                          const QString& path = {}) const {
        // An empty path falls back to the registered item's path; the layout call passes the
        // menu's path instead.
        QDBusMessage m = QDBusMessage::createMethodCall(item_, path.isEmpty() ? itemPath_ : path, interface, member);
        m.setArguments(args);
        return m;
    }
    void readItem() {
        auto* properties = new QDBusPendingCallWatcher(bus_.asyncCall(
            callItem(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"), {itemInterface()})));
        // The lambdas capture this, so the panel must outlive any reply still pending.
        QObject::connect(properties, &QDBusPendingCallWatcher::finished, [this](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            // An error reply leaves all empty, so menu is empty and the item counts as read
            // without a menu.
            const QVariantMap all = qdbus_cast<QVariantMap>(call->reply().arguments().value(0));
            const QString menu = qdbus_cast<QDBusObjectPath>(all.value(QStringLiteral("Menu"))).path();
            if (menu.isEmpty()) {
                itemRead_ = true;
                return;
            }
            auto* layout = new QDBusPendingCallWatcher(bus_.asyncCall(callItem(
                QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"), {0, -1, QStringList()}, menu)));
            QObject::connect(layout, &QDBusPendingCallWatcher::finished, [this](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                // Set when the call completes, whether or not the layout reply was an error.
                itemRead_ = true;
            });
        });
    }

    QDBusConnection bus_;
    QString item_, itemPath_;
    bool itemRead_ = false;
};
