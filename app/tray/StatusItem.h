#pragma once
// tray/: our icon in the panel and its menu, however the desktop hosts it. Panels differ in
// how they draw an icon, where they say a click was and whether they show our menu themselves,
// so all of that is settled here; the shell opens the popover where the tray says the icon is.

#include <QDBusConnection>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class PointerProbe;
class QDBusServiceWatcher;
class QMenu;
class QProcess;
class QSystemTrayIcon;
class StatusNotifierItem;

// The application's icon in the panel. While a StatusNotifierWatcher is on the session bus it
// is our own StatusNotifierItem, which the host draws in its panel's colour and activates at
// a point; without one it is Qt's tray icon on an XEmbed tray. It follows a watcher that
// comes, goes or restarts while the program runs, and a host that drops or never lists our
// item: then the XEmbed tray icon stands in where there is an XEmbed tray, until the host
// lists the item again.
class StatusItem : public QObject {
    Q_OBJECT
public:
    enum class Kind { StatusNotifier, XEmbed };
    static constexpr const char* itemId = "pebblequart";
    // A watcher that goes away may be a panel restarting: the XEmbed icon waits this long.
    static constexpr int watcherGraceMs = 1000;
    // How long a host may take to list our item after it registered, or to list it again
    // after dropping it. GNOME's extension reads an item's properties for up to 3 s first.
    static constexpr int listingGraceMs = 4000;

    // Whether an XEmbed tray is there to take the icon; empty: asks Qt.
    explicit StatusItem(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                        std::function<bool()> xembedTrayAvailable = {}, QObject* parent = nullptr);
    ~StatusItem() override;

    // The item's menu, made by `build` each time it is about to be shown: served to hosts
    // that draw it themselves, and popped up through contextMenuRequested for the rest.
    void setMenu(std::function<QMenu*()> build);
    // The state the menu shows has changed: hosts holding it are told.
    void refreshMenu();

    Kind kind() const { return kind_; }
    // The themed icon's name for hosts that draw it themselves, the drawn icon for the rest
    // (XEmbed trays, and hosts that cannot find the theme), and the folder TintedStatusIcons
    // wrote the icons into in the panel's colours (empty: none).
    void setIcon(const QString& themedName, const QIcon& drawn, const QString& tintedThemePath = {});
    QIcon icon() const { return drawn_; }
    QString iconName() const { return iconName_; }
    void setToolTip(const QString& text);

    // Where the item is on screen: the point the host gave at the last activation (or, before
    // any, where an entry of its menu was chosen), or the XEmbed icon's geometry. Absent when
    // nothing tells.
    std::optional<QRect> geometry() const;
    // An opening that came without a point (an entry of the host's menu): learns where the item
    // is as well as it can, then calls `then`. Without an activation's point, that is where the
    // pointer was when the entry was chosen, on the panel's edge; where the pointer cannot be
    // found, the side of GNOME's top bar that holds the icons; else nothing.
    void locate(std::function<void()> then);

    QSystemTrayIcon* trayIcon() const { return trayIcon_.get(); }
    StatusNotifierItem* statusNotifierItem() const { return item_.get(); }

    // The pixmaps offered to hosts that do not draw the themed icon: the drawn icon at the
    // usual sizes, each with a halo of the opposite lightness.
    static QList<QImage> hostPixmaps(const QIcon& icon);
    static QImage withHalo(const QImage& glyph);

    // The folder whose hicolor theme holds our status icons: the installed share/icons beside
    // the program, or the source tree's resources for a program run from its build folder.
    static QString iconThemePath();

    // What the item names as its icon, and the folder it names to look it up in.
    struct ServedIcon {
        QString name;
        QString themePath;
    };
    // Hosts look the name up in the item's folder first and recolour a symbolic icon they find
    // there (GNOME, KDE, XFCE) or draw it as it is (waybar, swaybar, LXQt, MATE): the tinted
    // folder suits both. Cinnamon's xapp-sn-watcher hands its applet a name it finds in the
    // desktop's theme, which the applet recolours, but a file it finds only in the item's
    // folder as a path, which the applet cannot load when it holds "symbolic": there the item
    // names the tinted plain file by its path, or nothing, so that its pixmap is drawn.
    static ServedIcon servedIcon(const QString& themedName, const QString& shippedThemePath,
                                 const QString& tintedThemePath, bool hostIsXApp, bool desktopThemeHasIcon);
    // Whether an icon theme folder under one of `dataFolders` (as XDG_DATA_HOME and
    // XDG_DATA_DIRS name them) holds our status icon `name`: where an installed program's are.
    static bool desktopThemeHas(const QStringList& dataFolders, const QString& name);
    // The program that keeps the StatusNotifierWatcher ("xapp-sn-watcher", "swaybar"...); empty
    // until the bus told.
    QString hostProgram() const { return hostProgram_; }

    // Whether the watcher lists our item, as far as it has told.
    bool isListed() const { return listed_; }
    // Whether the watcher is GNOME Shell's. Its AppIndicator extension opens the item's menu on
    // a single click and activates on a double click; it keeps its icons on one side of the top
    // bar, and its menu sends no point.
    bool hostIsGnomeShell() const { return hostIsGnomeShell_; }
    // How long an opening from the host's menu waits for the pointer to be heard, and how long
    // the clear window may wait for a menu to close.
    static constexpr int kMenuPointerWaitMs = 1500;
    static constexpr int kMenuOpenLimitMs = 60000;
    // How long an activation waits for the compositor to tell where the pointer is: a frame
    // or two, unless the compositor is busy.
    static constexpr int kActivationPointerWaitMs = 1000;

signals:
    // The user clicked the item; geometry() tells where.
    void activated();
    // The host wants the item's menu shown by us, at `point` (screen coordinates).
    void contextMenuRequested(const QPoint& point);
    // The host opened the menu it draws itself.
    void menuShown();
    void kindChanged(StatusItem::Kind kind);
    // The watcher answered, or failed to answer, the check at the end of the grace.
    void listingChecked();
    // hostProgram() is known.
    void hostProgramChanged();

private slots:
    void itemRegistered(const QString& entry);
    void itemUnregistered(const QString& entry);
    void hostRegistered();

private:
    void useStatusNotifier();
    // Learns whose watcher it is, then registers the item with it.
    void identifyHostAndRegister();
    void hostIdentified(bool gnomeShell);
    void useXEmbed();
    void showTrayIcon();
    void setKind(Kind kind);
    void hostActivated(const QPoint& point);
    void setHostPoint(const QPoint& point, std::optional<QPoint> pointer, bool pointerIsLive);
    // The host shows its own menu: where the pointer goes to choose an entry is the way to the icon.
    void hostMenuShown();
    void locatedForMenu(std::optional<QPoint> pointer, const std::function<void()>& then);
    std::optional<QPoint> gnomeTraySide() const;
    void readGnomeTrayPosition();
    // Where a menu's entry chosen at `pointer` puts the item: on the panel's edge nearest to it.
    QPoint anchorForMenu(const QPoint& pointer) const;

    bool isOurs(const QString& entry) const;
    // Asks the watcher whether a host shows our item. Only a check at the end of the grace
    // may fall back; an earlier one can only bring the item back.
    void checkListing(bool mayFallBack);
    void answered(const QVariantMap& watcherProperties, bool mayFallBack);
    void fallBack();
    void tellOnce(const char* line);
    // Asks the bus which program keeps the watcher.
    void identifyHostProgram();
    void serveIcon();

    QDBusConnection bus_;
    std::function<bool()> xembedTrayAvailable_;
    std::function<QMenu*()> buildMenu_;
    Kind kind_ = Kind::XEmbed;
    QDBusServiceWatcher* watcher_;
    QTimer watcherGone_;
    QTimer listing_;
    bool listed_ = false;
    bool toldFallback_ = false;
    bool hostIsGnomeShell_ = false;
    int hostQuery_ = 0;  // the latest question about the watcher's owner
    std::unique_ptr<StatusNotifierItem> item_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    std::optional<QPoint> hostPoint_;
    std::optional<QPoint> menuPoint_;
    PointerProbe* probe_;
    // The clear window waits out a double click: laid while the host's menu opens, it takes
    // the second press from GNOME's count and the double click never activates.
    QTimer armAfterDoubleClick_;
    QString gnomeTrayPosition_;  // the extension's tray-pos: left, center or right
    QProcess* trayPositionQuery_ = nullptr;

    QString iconName_;
    QIcon drawn_;
    QString tintedThemePath_;
    QString hostProgram_;
    int hostProgramQuery_ = 0;
    QString toolTip_;
};
