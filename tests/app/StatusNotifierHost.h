#pragma once
// The panel side of the status item protocol, on a bus daemon of the test's own: a watcher
// that records the items registering and talks to them and their menus as a panel in another
// process would.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "ShellFakes.h"
#include "app/AppDelegate.h"
#include "app/DBusMenu.h"

inline const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

// A bus daemon of the test's own, so that no other test's program sees our watcher.
class PrivateBus {
public:
    PrivateBus() {
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {"--session", "--nofork", "--print-address=1", "--address=unix:dir=" + dir_.path()});
        if (daemon_.waitForStarted(5000) && daemon_.waitForReadyRead(5000))
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
        daemon_.terminate();
        daemon_.waitForFinished(5000);
    }
    QString address() const { return address_; }
    QDBusConnection connect(const QString& name) {
        names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

class StandInWatcher : public QDBusVirtualObject {
public:
    explicit StandInWatcher(QDBusConnection bus) : bus_(std::move(bus)) {}
    ~StandInWatcher() override { stop(); }
    bool start() {
        return bus_.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), this) && bus_.registerService(kWatcher);
    }
    void stop() {
        bus_.unregisterService(kWatcher);
        bus_.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("RegisterStatusNotifierItem") || message.arguments().size() != 1) return false;
        registered << message.arguments().at(0).toString();
        connection.send(message.createReply());
        return true;
    }

    // Calls the item without blocking: the item lives in this same thread.
    QDBusPendingCall call(const QString& member, const QVariantList& args = {},
                          const QString& interface = QStringLiteral("org.kde.StatusNotifierItem"),
                          const QString& path = QStringLiteral("/StatusNotifierItem")) {
        QDBusMessage m = QDBusMessage::createMethodCall(registered.last(), path, interface, member);
        m.setArguments(args);
        return bus_.asyncCall(m);
    }
    // The same, waiting for the answer (an error message when there was none).
    QDBusMessage answer(const QString& member, const QVariantList& args = {},
                        const QString& interface = QStringLiteral("org.kde.StatusNotifierItem"),
                        const QString& path = QStringLiteral("/StatusNotifierItem")) {
        QDBusPendingCall pending = call(member, args, interface, path);
        if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 5000))
            return QDBusMessage::createError(QStringLiteral("test.Timeout"), member);
        return pending.reply();
    }
    QVariantMap properties(const QString& interface = QStringLiteral("org.kde.StatusNotifierItem"),
                           const QString& path = QStringLiteral("/StatusNotifierItem")) {
        const QDBusMessage reply =
            answer(QStringLiteral("GetAll"), {interface}, QStringLiteral("org.freedesktop.DBus.Properties"), path);
        if (reply.type() != QDBusMessage::ReplyMessage) return {};
        return qdbus_cast<QVariantMap>(reply.arguments().value(0));
    }
    void activate(const QPoint& at) { call(QStringLiteral("Activate"), {at.x(), at.y()}); }

    // The item's menu, at the path its Menu property names.
    QDBusMessage menu(const QString& member, const QVariantList& args = {}) {
        return answer(member, args, QString::fromLatin1(DBusMenuExporter::interfaceName), QStringLiteral("/MenuBar"));
    }
    // GetLayout's answer: the revision and the tree.
    std::pair<uint, DBusMenuLayoutItem> layout(int parent = 0, int depth = -1, const QStringList& names = {}) {
        const QDBusMessage reply = menu(QStringLiteral("GetLayout"), {parent, depth, names});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return {0, {}};
        return {reply.arguments().at(0).toUInt(), qdbus_cast<DBusMenuLayoutItem>(reply.arguments().at(1))};
    }
    void event(int id, const QString& eventId) {
        menu(QStringLiteral("Event"), {id, eventId, QVariant::fromValue(QDBusVariant(0)), 0u});
    }

    QStringList registered;
    QDBusConnection bus_;
};

// An application delegate whose status item looks for its watcher on the private bus.
struct SniWorld : RecordingShell {
    PrivateBus bus;
    std::unique_ptr<StandInWatcher> watcher;
    std::unique_ptr<AppDelegate> delegate;

    bool startWatcher() {
        watcher = std::make_unique<StandInWatcher>(bus.connect(QStringLiteral("panel")));
        return watcher->start();
    }
    AppDelegate& launched() {
        AppDelegate::Services s = services();
        s.panelIsDark = [] { return false; };
        s.trayForeground = [] { return std::optional<QColor>(); };
        s.statusItemBus = bus.connect(QStringLiteral("app"));
        defaults.setBool("hasLaunchedBefore", true);
        delegate = std::make_unique<AppDelegate>(s);
        delegate->applicationDidFinishLaunching();
        analytics.events.clear();
        return *delegate;
    }
    std::vector<std::string> events() const { return analytics.eventNames(); }
};
