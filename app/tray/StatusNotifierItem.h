#pragma once
#include <QByteArray>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class DBusMenuExporter;
class QMenu;
class StatusNotifierItemAdaptor;

// One image of an item's icon as the item protocol carries it: ARGB32 in network byte order.
struct StatusNotifierPixmap {
    int width = 0;
    int height = 0;
    QByteArray bytes;
    static StatusNotifierPixmap fromImage(const QImage& image);
};
using StatusNotifierPixmaps = QList<StatusNotifierPixmap>;

struct StatusNotifierToolTip {
    QString iconName;
    StatusNotifierPixmaps pixmaps;
    QString title;
    QString description;
};

Q_DECLARE_METATYPE(StatusNotifierPixmap)
Q_DECLARE_METATYPE(StatusNotifierPixmaps)
Q_DECLARE_METATYPE(StatusNotifierToolTip)

QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierToolTip& toolTip);
const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierToolTip& toolTip);

// Our status item for panels that host items over D-Bus (KDE Plasma, GNOME with AppIndicator,
// XFCE, LXQt, Cinnamon): org.kde.StatusNotifierItem on a bus name of our own, registered with
// org.kde.StatusNotifierWatcher. The host draws the icon it names in the panel's colour.
class StatusNotifierItem : public QObject {
    Q_OBJECT
public:
    static constexpr const char* watcherService = "org.kde.StatusNotifierWatcher";
    static constexpr const char* watcherPath = "/StatusNotifierWatcher";
    static constexpr const char* itemInterface = "org.kde.StatusNotifierItem";
    static constexpr const char* itemPath = "/StatusNotifierItem";
    static constexpr const char* menuObjectPath = "/MenuBar";

    StatusNotifierItem(const QString& id, const QDBusConnection& bus, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // Exports the item under its own bus name; false when the bus refused either.
    bool exportOnBus();
    // Asks the watcher on the bus to show the item; again whenever a watcher (re)starts.
    void registerWithWatcher();
    QString serviceName() const { return serviceName_; }
    // The bus's own name for this connection (":1.42"), which some watchers list items by.
    QString uniqueName() const { return bus_.baseService(); }

    // The menu the host shows for the item (on a right click), made by `build` whenever the
    // host is about to show it. Set before the item is exported: hosts read it at once.
    void setMenu(std::function<QMenu*()> build);
    DBusMenuExporter* menu() const { return menu_.get(); }
    QDBusObjectPath menuPath() const;

    // The host activates the item (Activate, SecondaryActivate). The first two of a main-loop
    // turn (a double click) are passed on at once; of any more, only whether their number is
    // odd changes what shows, so at the turn's end one stands for an odd number of them.
    void activate(const QPoint& point);
    // The host asks us to show the item's menu: however many times it asks in one main-loop
    // turn, contextMenuRequested comes once, the turn after, with the last point.
    void requestContextMenu(const QPoint& point);

    void setTitle(const QString& title);
    void setToolTip(const QString& title, const QString& description = {});
    // The themed icon by name, the folder that holds its theme, and pixmaps for hosts that
    // cannot find it. Hosts are told with NewIcon.
    void setIcon(const QString& name, const QString& themePath, const QList<QImage>& images);

    QString id() const { return id_; }
    QString title() const { return title_; }
    QString iconName() const { return iconName_; }
    QString iconThemePath() const { return iconThemePath_; }
    StatusNotifierPixmaps iconPixmaps() const { return iconPixmaps_; }
    StatusNotifierToolTip toolTip() const { return toolTip_; }

signals:
    // Activate or SecondaryActivate with the host's point (screen coordinates).
    void activated(const QPoint& point);
    // The host asks us to show the item's menu ourselves, at its point (screen coordinates).
    void contextMenuRequested(const QPoint& point);
    void watcherAnswered(bool accepted);

private:
    void announceIdentity();

    QString id_;
    QDBusConnection bus_;
    QString serviceName_;
    StatusNotifierItemAdaptor* adaptor_;
    std::unique_ptr<DBusMenuExporter> menu_;
    QString title_;
    QString iconName_;
    QString iconThemePath_;
    StatusNotifierPixmaps iconPixmaps_;
    StatusNotifierToolTip toolTip_;
    bool exported_ = false;
    std::optional<QPoint> contextMenuAt_;  // asked for and not yet passed on
    int activationsThisTurn_ = 0;
    QPoint lastActivation_;
};

// The D-Bus face of StatusNotifierItem.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(StatusNotifierPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(StatusNotifierPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(StatusNotifierPixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(StatusNotifierToolTip ToolTip READ toolTip)
public:
    explicit StatusNotifierItemAdaptor(StatusNotifierItem* item);

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return item_->id(); }
    QString title() const { return item_->title(); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return item_->menuPath(); }
    QString iconName() const { return item_->iconName(); }
    QString iconThemePath() const { return item_->iconThemePath(); }
    StatusNotifierPixmaps iconPixmap() const { return item_->iconPixmaps(); }
    QString empty() const { return {}; }
    StatusNotifierPixmaps noPixmaps() const { return {}; }
    StatusNotifierToolTip toolTip() const { return item_->toolTip(); }

public slots:
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    // For hosts that do not draw the Menu themselves.
    void ContextMenu(int x, int y);
    void Scroll(int delta, const QString& orientation);

signals:
    void NewTitle();
    void NewIcon();
    void NewToolTip();
    void NewStatus(const QString& status);
    void NewIconThemePath(const QString& path);

private:
    StatusNotifierItem* item_;
};
