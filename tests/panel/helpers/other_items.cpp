// Other applications' tray icons, as a person has several beside ours: COUNT status notifier
// items on the session bus, each on a connection of its own, with a plain square of its own
// colour for an icon and an empty menu (hosts show no item without one). Prints READY once the
// watcher has taken every one; ends when standard input closes or on SIGTERM.
//   pq_other_items COUNT
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QSocketNotifier>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

struct Pixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;  // network byte order
};
using Pixmaps = QList<Pixmap>;
struct ToolTip {
    QString iconName;
    Pixmaps pixmaps;
    QString title;
    QString text;
};
// A menu item as com.canonical.dbusmenu lays it out; here only the empty root.
struct MenuLayout {
    int id = 0;
    QVariantMap properties;
    QVariantList children;
};
// Each type must be declared to Qt's meta-type system before main can register it with
// qDBusRegisterMetaType. That registration also needs both streaming operators below.
Q_DECLARE_METATYPE(Pixmap)
Q_DECLARE_METATYPE(ToolTip)
Q_DECLARE_METATYPE(MenuLayout)

QDBusArgument& operator<<(QDBusArgument& a, const Pixmap& p) {
    // The structure is written as width, height, then the pixel bytes, and the reading operator
    // below must use the same order. Qt takes the type's D-Bus signature from what this writes.
    a.beginStructure();
    a << p.width << p.height << p.argb;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, Pixmap& p) {
    a.beginStructure();
    a >> p.width >> p.height >> p.argb;
    a.endStructure();
    return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const ToolTip& t) {
    a.beginStructure();
    // The fields go out in ToolTip's declared order: icon name, pixmaps, title and text.
    a << t.iconName << t.pixmaps << t.title << t.text;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, ToolTip& t) {
    a.beginStructure();
    a >> t.iconName >> t.pixmaps >> t.title >> t.text;
    a.endStructure();
    return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const MenuLayout& m) {
    a.beginStructure();
    a << m.id << m.properties;
    // Children are always written as an empty array of variants, whatever m.children holds. The
    // element type is named explicitly so the signature is "av" even though no element is ever
    // written.
    a.beginArray(QMetaType::fromType<QDBusVariant>());
    a.endArray();
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, MenuLayout& m) {
    a.beginStructure();
    a >> m.id >> m.properties;
    // Any children are read and thrown away, so the argument ends up past the array. m.children is
    // never filled.
    a.beginArray();
    while (!a.atEnd()) {
        QDBusVariant child;
        a >> child;
    }
    a.endArray();
    a.endStructure();
    return a;
}

// The adaptor is attached to an item's QObject and exported with ExportAdaptors, which publishes
// these properties and slots as org.kde.StatusNotifierItem. Only Id, Title, the tooltip's title
// and the icon's colour differ between items. Title reads the same id as Id.
class ItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ id)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(QString IconName READ empty)
    Q_PROPERTY(QString IconThemePath READ empty)
    Q_PROPERTY(Pixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(Pixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(Pixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(ToolTip ToolTip READ toolTip)
public:
    // Builds a 22 x 22 square of one colour, four bytes per pixel, highest byte first. For
    // example, 0xff2e7d32 gives the bytes ff 2e 7d 32, repeated for 484 pixels, 1936 bytes in all.
    ItemAdaptor(QObject* parent, QString id, quint32 colour) : QDBusAbstractAdaptor(parent), id_(std::move(id)) {
        Pixmap square{22, 22, {}};
        for (int i = 0; i < square.width * square.height; ++i)
            for (int shift : {24, 16, 8, 0}) square.argb.append(char((colour >> shift) & 0xff));
        pixmaps_ = {square};
    }
    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return id_; }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    bool itemIsMenu() const { return false; }
    // This path matches the object that main registers at "/Menu" on the same connection as the
    // item.
    QDBusObjectPath menu() const { return QDBusObjectPath(QStringLiteral("/Menu")); }
    // Every name-valued property reads this, so IconPixmap is the only icon the item offers.
    QString empty() const { return {}; }
    Pixmaps iconPixmap() const { return pixmaps_; }
    // Both the overlay and the attention pixmaps read this empty list.
    Pixmaps noPixmaps() const { return {}; }
    // The tooltip carries only a title, which is the item's id.
    ToolTip toolTip() const { return {{}, {}, id_, {}}; }

public slots:
    // These slots accept every call and do nothing. Because they exist, a host's call gets a reply
    // instead of an unknown-method error.
    void Activate(int, int) {}
    void SecondaryActivate(int, int) {}
    void ContextMenu(int, int) {}
    void Scroll(int, const QString&) {}

private:
    QString id_;
    Pixmaps pixmaps_;
};

// Publishes a com.canonical.dbusmenu menu whose root has no entries.
class MenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    explicit MenuAdaptor(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public slots:
    // The parent id, depth and property names are all ignored. The out-parameter becomes the
    // second value of the reply, after revision 1, and it is always the root (id 0) with
    // "children-display" set to "submenu" and no children.
    uint GetLayout(int, int, const QStringList&, MenuLayout& layout) {
        layout = {0, {{QStringLiteral("children-display"), QStringLiteral("submenu")}}, {}};
        return 1;
    }
    // Returning false reports that the menu needs no update before it is shown.
    bool AboutToShow(int) { return false; }
    void Event(int, const QString&, const QDBusVariant&, uint) {}
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qDBusRegisterMetaType<Pixmap>();
    qDBusRegisterMetaType<Pixmaps>();
    qDBusRegisterMetaType<ToolTip>();
    qDBusRegisterMetaType<MenuLayout>();
    // If argv[1] is missing or not a number, count is 0. No items are published and "READY 0" is
    // printed at once.
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 0;
    // Colours no desktop here draws its own panel or icons in.
    const quint32 colours[] = {0xff2e7d32, 0xffef6c00, 0xff00838f, 0xffc62828, 0xff6a1b9a, 0xfff9a825};
    // Every item opens its own connection to this one address.
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // The objects are kept here for the whole run, because the connections refer to them while
    // they are registered. They are destroyed when main returns.
    std::vector<std::unique_ptr<QObject>> items;
    int accepted = 0;
    for (int i = 0; i < count; ++i) {
        // A connection each: a host tells items apart by their connection and path.
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLatin1(address), QStringLiteral("item-%1").arg(i));
        // Ids count from 1: other-1, other-2, and so on.
        const QString id = QStringLiteral("other-%1").arg(i + 1);
        auto item = std::make_unique<QObject>();
        // The colours cycle every six items, so item 7 takes item 1's colour. The adaptor and the
        // menu object are children of item and are destroyed with it.
        new ItemAdaptor(item.get(), id, colours[i % 6]);
        auto* menu = new QObject(item.get());
        new MenuAdaptor(menu);
        // The name holds the process id and the 1-based index, e.g. pid 4242 and i = 0 give
        // org.kde.StatusNotifierItem-4242-1. The process id keeps two runs of this helper on one
        // bus from asking for the same name.
        const QString service = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(i + 1);
        // The first failed step ends the process with status 1 before READY is printed. The items
        // published before it are torn down as main returns.
        if (!bus.isConnected() || !bus.registerObject("/StatusNotifierItem", item.get(), QDBusConnection::ExportAdaptors) ||
            !bus.registerObject("/Menu", menu, QDBusConnection::ExportAdaptors) || !bus.registerService(service)) {
            std::fprintf(stderr, "cannot publish %s\n", qPrintable(id));
            return 1;
        }
        // The watcher is asked over this item's own connection, the one that owns the service
        // name.
        QDBusMessage call = QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                                           "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem");
        call << service;
        // This blocks for up to 10 s. An error reply or a timeout ends the process with status 1.
        if (bus.call(call, QDBus::Block, 10000).type() != QDBusMessage::ReplyMessage) {
            std::fprintf(stderr, "the watcher did not take %s\n", qPrintable(id));
            return 1;
        }
        // Every item either ends the process or is counted here, so when READY is printed,
        // accepted equals count.
        ++accepted;
        items.push_back(std::move(item));
    }
    std::printf("READY %d\n", accepted);
    // The flush sends READY at once even when standard output is a pipe, where it would otherwise
    // wait in the buffer.
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // Whatever is read is discarded. Only end of input (0) or a read error (-1) quits.
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) app.quit();
    });
    // The event loop serves the host's D-Bus calls to every item until quit.
    return app.exec();
}

#include "other_items.moc"
