#pragma once
#include <QAction>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QHash>
#include <QList>
#include <QMenu>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>

class DBusMenuAdaptor;

// One item and, as deep as asked, its children: (ia{sv}av), each child a variant of the same.
struct DBusMenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};

struct DBusMenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;

struct DBusMenuItemKeys {
    int id = 0;
    QStringList names;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;

struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

Q_DECLARE_METATYPE(DBusMenuLayoutItem)
Q_DECLARE_METATYPE(DBusMenuItemProperties)
Q_DECLARE_METATYPE(DBusMenuItemPropertiesList)
Q_DECLARE_METATYPE(DBusMenuItemKeys)
Q_DECLARE_METATYPE(DBusMenuItemKeysList)
Q_DECLARE_METATYPE(DBusMenuEvent)
Q_DECLARE_METATYPE(DBusMenuEventList)

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutItem& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayoutItem& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemProperties& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemKeys& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemKeys& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event);

// A QMenu served over D-Bus as com.canonical.dbusmenu, for panels that draw an item's menu
// themselves. The menu is made anew by `build` when the host is about to show it or asks for
// its layout: at once when the state behind it changed, else at most once a main-loop turn
// however many calls ask (to catch changes nobody tells of). Hosts hear of a change by
// LayoutUpdated (items came or went, or the state behind them changed: invalidate()) or
// ItemsPropertiesUpdated (only texts or images of the same items changed). An item's id
// follows its action's object name, so the same entry keeps its id across rebuilds and a
// click the host sends for an entry that has since gone runs nothing.
class DBusMenuExporter : public QObject, public QDBusContext {
    Q_OBJECT
public:
    static constexpr const char* interfaceName = "com.canonical.dbusmenu";

    explicit DBusMenuExporter(std::function<QMenu*()> build, QObject* parent = nullptr);
    ~DBusMenuExporter() override;

    bool exportOn(QDBusConnection bus, const QString& path);
    // Makes the menu again, if it may be out of date, and tells the host what changed; true
    // when the host should fetch the layout again.
    bool refresh();
    // The state the menu shows has changed: hosts are told to fetch it again, and it is made
    // when they do.
    void invalidate();

    uint revision() const { return revision_; }
    QMenu* menu() const { return menu_; }
    // The id an entry (an action's object name) has, or would have.
    int idFor(const QString& key);
    QAction* actionFor(int id) const;
    // A menu label for a Qt action text: "&&" is a plain ampersand, "&x" marks a mnemonic,
    // and an underscore, dbusmenu's mnemonic marker, is doubled.
    static QString labelFor(const QString& actionText);

    // What the D-Bus face serves.
    QVariantMap propertiesOf(int id) const;
    bool has(int id) const { return id == 0 || properties_.contains(id); }
    QList<int> childrenOf(int id) const { return id == 0 ? order_ : QList<int>(); }
    // A click on an entry runs its action; the root's "opened" is a showing.
    bool handleEvent(int id, const QString& eventId);
    // The host shows the menu: one showing a turn, however many times it says so.
    void showing();

signals:
    // The host opened the menu. Hosts built on Qt's or GNOME's importer send the root an
    // "opened" event for each showing (and GNOME's an AboutToShow also when it first loads the
    // menu); those built on libdbusmenu-glib (XFCE, MATE) send only AboutToShowGroup. So a
    // showing is either of the first two, never a bare AboutToShow.
    void shown();

private:
    QString keyOf(QAction* action, int separatorIndex) const;
    bool remake();
    // Once in the current main-loop turn: a call queued behind whatever the turn handles.
    void onceThisTurn(bool& done);
    void retire(QMenu* menu);

    std::function<QMenu*()> build_;
    QPointer<QMenu> menu_;
    QList<QMenu*> running_;  // menus an action of which is running: freed when it returns
    QHash<QString, int> ids_;
    int nextId_ = 1;
    uint revision_ = 1;
    bool stale_ = true;  // hosts were told of a change the menu has not been made for yet
    bool changed_ = true;  // the state behind the menu changed since it was made
    bool madeThisTurn_ = false;
    bool shownThisTurn_ = false;
    QList<int> order_;
    QHash<int, QVariantMap> properties_;
    QHash<int, QPointer<QAction>> actions_;
    DBusMenuAdaptor* adaptor_;
    QDBusConnection bus_{QString()};
    QString path_;
};

// The D-Bus face of DBusMenuExporter, which holds the context of the call it answers.
class DBusMenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    explicit DBusMenuAdaptor(DBusMenuExporter* exporter);

    uint version() const { return 3; }
    QString textDirection() const;
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames, DBusMenuLayoutItem& layout);
    DBusMenuItemPropertiesList GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames);
    QDBusVariant GetProperty(int id, const QString& name);
    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
    QList<int> EventGroup(const DBusMenuEventList& events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

signals:
    void ItemsPropertiesUpdated(const DBusMenuItemPropertiesList& updatedProps, const DBusMenuItemKeysList& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    friend class DBusMenuExporter;
    DBusMenuLayoutItem layoutOf(int id, int depth, const QStringList& names) const;
    void unknownId(int id);
    void fail(const QString& message);

    DBusMenuExporter* exporter_;
};
