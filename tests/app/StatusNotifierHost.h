#pragma once
// The panel side of the status item protocol, on a bus daemon of the test's own: a watcher
// that records the items registering, lists them the way a real one does (or drops them, or
// never lists them), and talks to them and their menus as a panel in another process would.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTest>
#include <memory>
#include <utility>

#include "ShellFakes.h"
#include "app/AppDelegate.h"
#include "app/tray/DBusMenu.h"
#include "support/PrivateBus.h"

inline const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

class StandInWatcher : public QDBusVirtualObject {
public:
    // How the watcher names an item in its list and its signals, as the panels in use do: the
    // name it registered by and its path (KDE), that name alone (GNOME's extension), or the
    // connection behind it: with the path, with GNOME's "@path" (for an item registered by
    // path), or bare.
    enum class Listing { NameAndPath, Name, ConnectionAndPath, ConnectionAtPath, Connection, Never };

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
        const QString member = message.member();
        if (member == QLatin1String("RegisterStatusNotifierItem") && message.arguments().size() == 1) {
            // A path on the caller's connection, or a bus name with the item at the usual path.
            const QString argument = message.arguments().at(0).toString();
            registeredAs << argument;
            const bool byPath = argument.startsWith(QLatin1Char('/'));
            const QString name = byPath ? message.service() : argument;
            const QString path = byPath ? argument : QStringLiteral("/StatusNotifierItem");
            registered << name;
            // What a host learns first: who owns the name, and the item's properties, asked
            // before the watcher answers.
            QDBusMessage owner = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
            owner << name;
            const QDBusMessage ownerReply = connection.call(owner, QDBus::Block, 5000);
            registeredFrom << message.service();
            ownerAtRegistration << (ownerReply.type() == QDBusMessage::ReplyMessage ? ownerReply.arguments().value(0).toString()
                                                                                  : QString());
            QDBusMessage read = QDBusMessage::createMethodCall(name, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                               QStringLiteral("GetAll"));
            read << QStringLiteral("org.kde.StatusNotifierItem");
            readAtRegistration << connection.asyncCall(read);
            if (holdAnswers)
                heldAnswers << message.createReply();
            else
                connection.send(message.createReply());
            if (listing != Listing::Never) {
                const QString connection = message.service();
                entry = listing == Listing::NameAndPath         ? name + path
                        : listing == Listing::Name              ? name
                        : listing == Listing::ConnectionAndPath ? connection + path
                        : listing == Listing::ConnectionAtPath  ? connection + QLatin1Char('@') + path
                                                                : connection;
                list();
            }
            return true;
        }
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            if (!answersProperties) return false;
            const QVariantMap all{{"RegisteredStatusNotifierItems", listed},
                                  {"IsStatusNotifierHostRegistered", hostRegistered},
                                  {"ProtocolVersion", 0}};
            if (member == QLatin1String("GetAll")) {
                connection.send(message.createReply(QVariant::fromValue(all)));
                return true;
            }
            if (member == QLatin1String("Get") && message.arguments().size() == 2) {
                connection.send(
                    message.createReply(QVariant::fromValue(QDBusVariant(all.value(message.arguments().at(1).toString())))));
                return true;
            }
        }
        return false;
    }

    // Answers the registrations held back so far.
    void answerHeld() {
        for (const QDBusMessage& answer : std::exchange(heldAnswers, {})) bus_.send(answer);
    }

    // The watcher lists the last item again, or drops it, telling everyone as a watcher does.
    void list() {
        if (!listed.contains(entry)) listed << entry;
        emitSignal(QStringLiteral("StatusNotifierItemRegistered"), entry);
    }
    void drop() {
        listed.removeAll(entry);
        emitSignal(QStringLiteral("StatusNotifierItemUnregistered"), entry);
    }
    void hostAppears() {
        hostRegistered = true;
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/StatusNotifierWatcher"), kWatcher,
                                                         QStringLiteral("StatusNotifierHostRegistered"));
        bus_.send(signal);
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

    QStringList registeredAs;  // what each item sent
    QStringList registered;    // the bus name to reach it at
    QStringList registeredFrom;       // the connection that asked
    QStringList ownerAtRegistration;  // who owned that name when it asked
    QList<QDBusPendingCall> readAtRegistration;
    bool holdAnswers = false;  // registrations wait for answerHeld()
    QList<QDBusMessage> heldAnswers;
    QStringList listed;
    QString entry;
    Listing listing = Listing::NameAndPath;
    bool hostRegistered = true;
    bool answersProperties = true;
    QDBusConnection bus_;

private:
    void emitSignal(const QString& name, const QString& argument) {
        QDBusMessage signal =
            QDBusMessage::createSignal(QStringLiteral("/StatusNotifierWatcher"), kWatcher, name);
        signal << argument;
        bus_.send(signal);
    }
};

// An application delegate whose status item looks for its watcher on the private bus.
struct SniWorld : RecordingShell {
    PrivateBus bus;
    std::unique_ptr<StandInWatcher> watcher;
    std::unique_ptr<AppDelegate> delegate;
    bool xembedTray = false;
    std::optional<QColor> panelColour;  // the panel behind the icon; absent: not known

    bool startWatcher() {
        watcher = std::make_unique<StandInWatcher>(bus.connect(QStringLiteral("panel")));
        return watcher->start();
    }
    AppDelegate& launched() {
        AppDelegate::Services s = services();
        s.panelIsDark = [] { return false; };
        s.trayForeground = [] { return std::optional<QColor>(); };
        s.panelBackground = [this] { return panelColour; };
        s.statusItemBus = bus.connect(QStringLiteral("app"));
        s.xembedTrayAvailable = [this] { return xembedTray; };
        defaults.setBool("hasLaunchedBefore", true);
        delegate = std::make_unique<AppDelegate>(s);
        delegate->applicationDidFinishLaunching();
        analytics.events.clear();
        return *delegate;
    }
    std::vector<std::string> events() const { return analytics.eventNames(); }
};
