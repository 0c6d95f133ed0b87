// The status item's menu, as panels see it over a private bus: the items of the settings menu
// behind one that opens or closes the popover, their clicks running the same actions with the
// same analytics, the layout following the state it shows, and the same menu popped up by us
// for panels that ask the item to show it.
#include <QApplication>
#include <QDBusObjectPath>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include "StatusNotifierHost.h"
#include "app/popover/PopoverPlacement.h"
#include "app/popover/PopoverWindow.h"
#include "app/tray/DBusMenu.h"
#include "app/tray/StatusItem.h"
#include "app/tray/StatusNotifierItem.h"
#include "common/LocalizationManager.h"

namespace {

QString text(const char* key) { return LocalizationManager::localizedString(QString::fromLatin1(key)); }

// What a panel would draw: each entry's label, "-" for a separator.
QStringList labels(const DBusMenuLayoutItem& root) {
    QStringList out;
    for (const DBusMenuLayoutItem& child : root.children)
        out << (child.properties.value("type").toString() == "separator" ? QStringLiteral("-")
                                                                          : child.properties.value("label").toString());
    return out;
}

int idOf(const DBusMenuLayoutItem& root, const QString& label) {
    for (const DBusMenuLayoutItem& child : root.children)
        if (child.properties.value("label").toString() == label) return child.id;
    return -1;
}

QStringList expectedLabels(bool popoverOpen, bool pending, bool loginItem) {
    return {text(popoverOpen ? "status_menu_close" : "status_menu_open"),
            "-",
            text("new_multi_device"),
            "-",
            text(pending ? "settings_update_available" : "settings_check_updates"),
            text(loginItem ? "settings_remove_login_items" : "settings_add_login_items"),
            text("settings_clean_inactive"),
            text("settings_get_support"),
            text("settings_quit")};
}

class LayoutUpdates : public QObject {
    Q_OBJECT
public:
    QList<uint> revisions;
public slots:
    void updated(uint revision, int parent) {
        if (parent == 0) revisions << revision;
    }
};

bool isError(const QDBusMessage& reply) { return reply.type() == QDBusMessage::ErrorMessage; }

}  // namespace

class StatusMenuTest : public QObject {
    Q_OBJECT

    // A delegate whose item has registered with the stand-in panel.
    static bool launch(SniWorld& w) {
        if (!w.startWatcher()) return false;
        w.launched();
        return QTest::qWaitFor([&] { return w.watcher->registered.size() == 1; }, 5000);
    }

private slots:
    void initTestCase() {
        QVERIFY2(!SniWorld().bus.address().isEmpty(), "dbus-daemon did not start");
        LocalizationManager::setLocaleOverride(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void cleanupTestCase() { LocalizationManager::setLocaleOverride(std::nullopt); }

    // The item names its menu; the menu holds the toggle, then the settings menu's entries, each
    // with its symbol as a PNG in a grey that reads on light and dark menus.
    void theMenuThePanelShows() {
        SniWorld w;
        QVERIFY(launch(w));
        const QVariantMap item = w.watcher->properties();
        QCOMPARE(item.value("Menu").value<QDBusObjectPath>().path(), QStringLiteral("/MenuBar"));
        const QVariantMap menu = w.watcher->properties(DBusMenuExporter::interfaceName, "/MenuBar");
        QCOMPARE(menu.value("Version").toUInt(), 3u);
        QCOMPARE(menu.value("Status").toString(), QStringLiteral("normal"));
        QCOMPARE(menu.value("TextDirection").toString(), QStringLiteral("ltr"));
        QVERIFY(menu.contains("IconThemePath"));

        const auto [revision, root] = w.watcher->layout();
        QVERIFY(revision > 0);
        QCOMPARE(root.id, 0);
        QCOMPARE(root.properties.value("children-display").toString(), QStringLiteral("submenu"));
        QCOMPARE(labels(root), expectedLabels(false, false, false));
        for (const DBusMenuLayoutItem& child : root.children) {
            QVERIFY(child.children.isEmpty());
            if (child.properties.value("type").toString() == "separator") continue;
            QCOMPARE(child.properties.value("enabled").toBool(), true);
            QCOMPARE(child.properties.value("visible").toBool(), true);
            const QImage icon = QImage::fromData(child.properties.value("icon-data").toByteArray(), "PNG");
            QVERIFY2(!icon.isNull(), qPrintable(labels(root).join(",")));
            QCOMPARE(icon.size(), QSize(16, 16));
            int drawn = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const QColor c = icon.pixelColor(x, y);
                    if (c.alpha() < 128) continue;
                    ++drawn;
                    QVERIFY2(qAbs(c.red() - 0x88) < 8 && qAbs(c.green() - 0x88) < 8 && qAbs(c.blue() - 0x88) < 8,
                             qPrintable(c.name()));
                }
            QVERIFY(drawn > 5);
        }
    }

    // How GNOME's extension reads it (types first, then each entry's properties), single
    // properties, parts of the tree, and ids that name nothing.
    void readingTheMenuPieceByPiece() {
        SniWorld w;
        QVERIFY(launch(w));
        const DBusMenuLayoutItem full = w.watcher->layout().second;
        const int quit = idOf(full, text("settings_quit"));
        QVERIFY(quit > 0);

        const DBusMenuLayoutItem types = w.watcher->layout(0, -1, {"type", "children-display"}).second;
        QCOMPARE(types.properties.value("children-display").toString(), QStringLiteral("submenu"));
        QCOMPARE(types.children.size(), full.children.size());
        for (int i = 0; i < types.children.size(); ++i) {
            QCOMPARE(types.children[i].id, full.children[i].id);
            QVERIFY(!types.children[i].properties.contains("label"));
        }
        QCOMPARE(w.watcher->layout(0, 0).second.children.size(), 0);
        const DBusMenuLayoutItem one = w.watcher->layout(quit).second;
        QCOMPARE(one.id, quit);
        QCOMPARE(one.properties.value("label").toString(), text("settings_quit"));

        QList<int> ids;
        for (const DBusMenuLayoutItem& child : full.children) ids << child.id;
        const QDBusMessage group = w.watcher->menu("GetGroupProperties", {QVariant::fromValue(ids), QStringList()});
        const auto items = qdbus_cast<DBusMenuItemPropertiesList>(group.arguments().value(0));
        QCOMPARE(items.size(), ids.size());
        for (int i = 0; i < items.size(); ++i) {
            QCOMPARE(items[i].id, full.children[i].id);
            QCOMPARE(items[i].properties, full.children[i].properties);
        }
        const QDBusMessage labelsOnly =
            w.watcher->menu("GetGroupProperties", {QVariant::fromValue(QList<int>{quit}), QStringList{"label"}});
        const auto quitLabel = qdbus_cast<DBusMenuItemPropertiesList>(labelsOnly.arguments().value(0));
        QCOMPARE(quitLabel.size(), 1);
        QCOMPARE(quitLabel[0].properties, (QVariantMap{{"label", text("settings_quit")}}));

        const QDBusMessage property = w.watcher->menu("GetProperty", {quit, QStringLiteral("label")});
        QCOMPARE(property.arguments().value(0).value<QDBusVariant>().variant().toString(), text("settings_quit"));
        QVERIFY(isError(w.watcher->menu("GetProperty", {quit, QStringLiteral("no-such-property")})));
        for (const char* call : {"GetLayout", "GetProperty", "Event", "AboutToShow"}) {
            QVariantList args{4242};
            if (QByteArray(call) == "GetLayout") args << -1 << QStringList();
            if (QByteArray(call) == "GetProperty") args << QStringLiteral("label");
            if (QByteArray(call) == "Event") args << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
            QVERIFY2(isError(w.watcher->menu(call, args)), call);
        }
        QVERIFY(w.events().empty());
    }

    // A click on an entry, alone or in a group, runs what the gear's menu runs, with its events.
    void aClickRunsTheEntrysAction_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("asGroup");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("open the popover") << "status_menu_open" << false
                                          << QStringList{"popover_opened_detached", "screen_view"};
        QTest::newRow("new multi device") << "new_multi_device" << true << QStringList{"create_multi_device_from_menu"};
        QTest::newRow("check for updates") << "settings_check_updates" << false << QStringList{"check_for_updates"};
        QTest::newRow("start at login") << "settings_add_login_items" << true << QStringList{"add_to_login_items_success"};
        QTest::newRow("clean inactive devices") << "settings_clean_inactive" << false
                                                << QStringList{"clean_inactive_devices"};
        QTest::newRow("get support") << "settings_get_support" << false << QStringList{"support_clicked"};
    }
    void aClickRunsTheEntrysAction() {
        QFETCH(QString, key);
        QFETCH(bool, asGroup);
        QFETCH(QStringList, events);
        SniWorld w;
        QVERIFY(launch(w));
        StdoutLines out;  // the support entry says it has no address to open
        const int id = idOf(w.watcher->layout().second, LocalizationManager::localizedString(key));
        QVERIFY(id > 0);
        if (asGroup) {
            const QDBusMessage reply = w.watcher->menu(
                "EventGroup", {QVariant::fromValue(DBusMenuEventList{{id, "clicked", QDBusVariant(0), 0}})});
            QCOMPARE(qdbus_cast<QList<int>>(reply.arguments().value(0)), QList<int>());
        } else {
            w.watcher->event(id, "clicked");
        }
        QStringList got;
        for (const std::string& e : w.events()) got << QString::fromStdString(e);
        QCOMPARE(got, events);
        if (key == "status_menu_open") QVERIFY(w.delegate->popover->isShown());
        if (key == "settings_add_login_items") QVERIFY(w.loginItems.enabled);
    }

    // What the menu shows follows the state: hosts are told when it changes, and a host that
    // asks (with or without AboutToShow first) sees the state of the moment.
    void theLayoutFollowsTheState() {
        SniWorld w;
        QVERIFY(launch(w));
        AppDelegate& d = *w.delegate;
        auto [revision, root] = w.watcher->layout();
        QCOMPARE(labels(root), expectedLabels(false, false, false));
        LayoutUpdates updates;
        QVERIFY(w.watcher->bus_.connect(w.watcher->registered.last(), "/MenuBar", DBusMenuExporter::interfaceName,
                                        "LayoutUpdated", &updates, SLOT(updated(uint, int))));

        d.togglePopover(nullptr);
        QTRY_COMPARE(updates.revisions.size(), 1);
        QVERIFY(updates.revisions.last() > revision);
        std::tie(revision, root) = w.watcher->layout();
        QCOMPARE(revision, updates.revisions.last());
        QCOMPARE(labels(root), expectedLabels(true, false, false));
        d.togglePopover(nullptr);
        QTRY_COMPARE(updates.revisions.size(), 2);
        QCOMPARE(labels(w.watcher->layout().second), expectedLabels(false, false, false));

        w.defaults.setString(d.pendingUpdateVersionKey, "2.0");
        d.updateStatusItemIcon();
        QTRY_COMPARE(updates.revisions.size(), 3);
        root = w.watcher->layout().second;
        QCOMPARE(labels(root), expectedLabels(false, true, false));
        // The pending update's image carries its green dot.
        const DBusMenuLayoutItem& update = root.children[4];
        const QImage badged = QImage::fromData(update.properties.value("icon-data").toByteArray(), "PNG");
        const QColor dot = badged.pixelColor(13, 13);
        QVERIFY2(dot.green() > 150 && dot.red() < 120, qPrintable(dot.name()));

        StdoutLines out;
        w.watcher->event(idOf(root, text("settings_add_login_items")), "clicked");
        QTRY_COMPARE(updates.revisions.size(), 4);
        QCOMPARE(labels(w.watcher->layout().second), expectedLabels(false, true, true));

        // Changed where nobody tells us (the autostart entry removed by hand): the menu made
        // for the next showing has it.
        w.loginItems.enabled = false;
        QCOMPARE(w.watcher->menu("AboutToShow", {0}).arguments().value(0).toBool(), true);
        QCOMPARE(labels(w.watcher->layout().second), expectedLabels(false, true, false));
        QCOMPARE(w.watcher->menu("AboutToShow", {0}).arguments().value(0).toBool(), false);
        w.loginItems.enabled = true;
        QCOMPARE(labels(w.watcher->layout().second), expectedLabels(false, true, true));
    }

    // Each showing of the menu a panel draws logs "show_settings_menu", as the gear's does: the
    // root's "opened" (GNOME, KDE, LXQt) or AboutToShowGroup (XFCE, MATE); a bare AboutToShow
    // is also what GNOME sends when it first loads the menu, so it is none.
    void showingsAreLogged() {
        SniWorld w;
        QVERIFY(launch(w));
        w.watcher->menu("AboutToShow", {0});
        QVERIFY(w.events().empty());
        w.watcher->event(0, "opened");
        w.watcher->menu("AboutToShow", {0});
        w.watcher->event(0, "closed");
        QCOMPARE(w.events(), std::vector<std::string>{"show_settings_menu"});
        const QDBusMessage group = w.watcher->menu("AboutToShowGroup", {QVariant::fromValue(QList<int>{0})});
        QCOMPARE(group.arguments().size(), 2);
        QCOMPARE(w.events(), (std::vector<std::string>{"show_settings_menu", "show_settings_menu"}));
    }

    // Every watcher gets the whole menu, GNOME Shell's too. Its menu's "Open" sends no point:
    // before any activation has told where the icon is, and where the pointer cannot be found,
    // the popover opens on the side of GNOME's top bar that holds the icons, and elsewhere
    // detached; after one, at the activation's point.
    void theMenusOpenEntryWithoutAPoint_data() {
        QTest::addColumn<QString>("shellOn");  // which connection owns org.gnome.Shell, if any
        QTest::addColumn<bool>("gnome");
        QTest::newRow("GNOME Shell's watcher") << "watcher's" << true;
        QTest::newRow("another watcher beside GNOME Shell") << "another" << false;
        QTest::newRow("no GNOME Shell") << "" << false;
    }
    void theMenusOpenEntryWithoutAPoint() {
        QFETCH(QString, shellOn);
        QFETCH(bool, gnome);
        SniWorld w;
        QVERIFY(w.startWatcher());
        const QString shell = QStringLiteral("org.gnome.Shell");
        if (shellOn == "watcher's") QVERIFY(w.watcher->bus_.registerService(shell));
        if (shellOn == "another") QVERIFY(w.bus.connect("shell").registerService(shell));
        AppDelegate& d = w.launched();
        QTRY_COMPARE(w.watcher->registered.size(), qsizetype(1));
        QCOMPARE(d.statusItem->hostIsGnomeShell(), gnome);
        QCOMPARE(labels(w.watcher->layout().second), expectedLabels(false, false, false));

        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        w.watcher->event(0, "opened");
        w.watcher->event(idOf(w.watcher->layout().second, text("status_menu_open")), "clicked");
        QTRY_VERIFY(d.popover->isShown());
        const QRect g = d.popover->geometry();
        if (gnome) {
            QCOMPARE(w.events(), (std::vector<std::string>{"show_settings_menu", "popover_opened", "screen_view"}));
            QCOMPARE(g.right(), screen.right());
            QCOMPARE(g.top(), screen.top() + PopoverPlacement::kAssumedPanelThickness);
        } else {
            QCOMPARE(w.events(), (std::vector<std::string>{"show_settings_menu", "popover_opened_detached", "screen_view"}));
        }
        d.togglePopover(nullptr);

        const QPoint at(screen.left() + 400, screen.top() + 12);
        w.watcher->activate(at);
        QTRY_VERIFY(d.popover->isShown());
        d.togglePopover(nullptr);
        w.watcher->event(idOf(w.watcher->layout().second, text("status_menu_open")), "clicked");
        QTRY_VERIFY(d.popover->isShown());
        QCOMPARE(d.popover->geometry().left() + d.popover->geometry().width() / 2, at.x());
    }

    // On GNOME a click on the icon while the popover is open opens the host's menu, whose grab
    // takes the popover's focus: the popover closes, and that click counts as the icon's,
    // whichever of the two the program hears first. A focus loss long before or after the menu
    // was something else.
    void aClickThatOpensTheHostsMenuClosesThePopover_data() {
        QTest::addColumn<bool>("menuFirst");
        QTest::addColumn<double>("apart");
        QTest::addColumn<bool>("logged");
        QTest::newRow("focus lost, then the menu") << false << 0.3 << true;
        QTest::newRow("the menu, then focus lost") << true << 0.3 << true;
        QTest::newRow("focus lost long before the menu") << false << 5.0 << false;
        QTest::newRow("the menu long before focus lost") << true << 5.0 << false;
    }
    void aClickThatOpensTheHostsMenuClosesThePopover() {
        QFETCH(bool, menuFirst);
        QFETCH(double, apart);
        QFETCH(bool, logged);
        SniWorld w;
        QVERIFY(launch(w));
        AppDelegate& d = *w.delegate;
        w.watcher->activate(QPoint(600, 12));
        QTRY_VERIFY(d.popover->isShown());
        w.analytics.events.clear();
        auto loseFocus = [&] {
            d.popover->hide();
            emit d.popover->closedByFocusLoss();
        };
        if (menuFirst) w.watcher->event(0, "opened");
        else loseFocus();
        w.clock.advance(apart);
        if (menuFirst) loseFocus();
        else w.watcher->event(0, "opened");
        QTRY_VERIFY(!w.events().empty());
        const std::vector<std::string> events = w.events();
        const auto closes = std::count(events.begin(), events.end(), std::string("popover_closed"));
        QCOMPARE(closes, logged ? 1 : 0);
        // Counted once: a later Activate at the icon opens it again.
        w.clock.advance(1.0);
        w.watcher->activate(QPoint(600, 12));
        QTRY_VERIFY(d.popover->isShown());
    }

    // A watcher that restarts as another desktop's is known for what it is; the menu stays whole.
    void aWatcherThatRestartsAsAnotherDesktops_data() {
        QTest::addColumn<bool>("gnomeFirst");
        QTest::newRow("from another panel to GNOME Shell") << false;
        QTest::newRow("from GNOME Shell to another panel") << true;
    }
    void aWatcherThatRestartsAsAnotherDesktops() {
        QFETCH(bool, gnomeFirst);
        SniWorld w;
        QVERIFY(w.startWatcher());
        if (gnomeFirst) QVERIFY(w.watcher->bus_.registerService("org.gnome.Shell"));
        AppDelegate& d = w.launched();
        QTRY_COMPARE(w.watcher->registered.size(), qsizetype(1));
        QCOMPARE(d.statusItem->hostIsGnomeShell(), gnomeFirst);
        w.watcher->stop();
        w.watcher->bus_.unregisterService("org.gnome.Shell");
        StandInWatcher next(w.bus.connect("next-panel"));
        if (!gnomeFirst) QVERIFY(next.bus_.registerService("org.gnome.Shell"));
        QVERIFY(next.start());
        QTRY_COMPARE(next.registered.size(), qsizetype(1));
        QTRY_COMPARE(d.statusItem->hostIsGnomeShell(), !gnomeFirst);
        QCOMPARE(labels(next.layout().second), expectedLabels(false, false, false));
    }

    // A panel that does not draw menus asks the item for one: the same menu, popped up by us at
    // the panel's point.
    void contextMenuPopsTheSameMenuUp() {
        SniWorld w;
        QVERIFY(launch(w));
        AppDelegate& d = *w.delegate;
        const QPoint at(300, 200);
        w.watcher->call("ContextMenu", {at.x(), at.y()});
        QTRY_VERIFY(d.statusItemMenu && d.statusItemMenu->isVisible());
        QCOMPARE(d.statusItemMenu->pos(), at);
        QStringList shown;
        for (QAction* a : d.statusItemMenu->actions()) shown << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(shown, expectedLabels(false, false, false));
        QCOMPARE(w.events(), std::vector<std::string>{"show_settings_menu"});
        d.statusItemMenu->findChild<QAction*>("status_menu_open")->trigger();
        QVERIFY(d.popover->isShown());
    }

    // A burst of ContextMenu calls: one menu popped up a turn, at the last point, and the
    // menus it replaced gone.
    void aBurstOfContextMenusLeavesOneMenu() {
        SniWorld w;
        QVERIFY(launch(w));
        AppDelegate& d = *w.delegate;
        auto menusOfOurs = [] {
            int n = 0;
            for (QWidget* widget : QApplication::topLevelWidgets())
                n += qobject_cast<QMenu*>(widget) && widget->objectName() == "Status Item Menu";
            return n;
        };
        for (int i = 0; i < 1000; ++i) d.statusItem->statusNotifierItem()->requestContextMenu(QPoint(100 + i % 300, 200));
        QCoreApplication::sendPostedEvents();
        QVERIFY(d.statusItemMenu && d.statusItemMenu->isVisible());
        QCOMPARE(d.statusItemMenu->pos(), QPoint(100 + 999 % 300, 200));
        QCOMPARE(w.events(), std::vector<std::string>{"show_settings_menu"});
        QCOMPARE(menusOfOurs(), 1);

        for (int i = 0; i < 999; ++i) w.watcher->call("ContextMenu", {300 + i % 2, 250});
        const QDBusPendingCall last = w.watcher->call("ContextMenu", {301, 250});
        QVERIFY(QTest::qWaitFor([&] { return last.isFinished(); }, 10000));
        QTRY_COMPARE(d.statusItemMenu ? d.statusItemMenu->pos() : QPoint(), QPoint(301, 250));
        QVERIFY(d.statusItemMenu->isVisible());
        QTRY_COMPARE(menusOfOurs(), 1);
    }

    // A right click on an XEmbed tray icon pops it up at the pointer.
    void rightClickOnTheTrayIcon() {
        SniWorld w;
        AppDelegate& d = w.launched();
        QCOMPARE(d.statusItem->kind(), StatusItem::Kind::XEmbed);
        QCursor::setPos(420, 300);
        emit d.statusItem->trayIcon()->activated(QSystemTrayIcon::Context);
        QVERIFY(d.statusItemMenu && d.statusItemMenu->isVisible());
        QCOMPARE(d.statusItemMenu->pos(), QCursor::pos());
        QCOMPARE(w.events(), std::vector<std::string>{"show_settings_menu"});
        d.statusItemMenu->close();
    }

    // Qt's mnemonic marks become dbusmenu's: "_" marks a mnemonic there, so a plain one doubles.
    void labelsCarryTheirMnemonics_data() {
        QTest::addColumn<QString>("actionText");
        QTest::addColumn<QString>("label");
        QTest::newRow("plain") << "Quit Pebblequart" << "Quit Pebblequart";
        QTest::newRow("an underscore") << "snake_case name" << "snake__case name";
        QTest::newRow("an escaped ampersand") << "Drums && Bass" << "Drums & Bass";
        QTest::newRow("a mnemonic") << "&Open" << "_Open";
        QTest::newRow("a trailing ampersand") << "Open&" << "Open";
    }
    void labelsCarryTheirMnemonics() {
        QFETCH(QString, actionText);
        QFETCH(QString, label);
        QCOMPARE(DBusMenuExporter::labelFor(actionText), label);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    StatusMenuTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "status_menu_test.moc"
