// The status item on a panel that hosts StatusNotifierItems: a stand-in watcher and host on a
// private bus daemon see the item register with its properties, activate it at points of a
// top and a bottom panel, and follow its icon; without a watcher, or with a panel that does
// not show the item, the XEmbed tray icon is used.
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include "StatusNotifierHost.h"
#include "app/AppDelegate.h"
#include "app/InfoDictionary.h"
#include "app/popover/PopoverPlacement.h"
#include "app/popover/PopoverWindow.h"
#include "app/tray/PanelColour.h"
#include "app/tray/StatusItem.h"
#include "app/tray/StatusNotifierItem.h"
#include "engine/UserDefaults.h"
#include "support/FakeClock.h"

Q_DECLARE_METATYPE(StandInWatcher::Listing)

namespace {
class SignalCounter : public QObject {
    Q_OBJECT
public:
    int counted = 0;
public slots:
    void count() { ++counted; }
};

// PropertiesChanged from an item, as a host that keeps the item's properties hears it.
class PropertiesHeard : public QObject {
    Q_OBJECT
public:
    QList<QVariantMap> changes;
public slots:
    void changed(const QString& interface, const QVariantMap& properties, const QStringList&) {
        if (interface == QLatin1String("org.kde.StatusNotifierItem")) changes << properties;
    }
};

QRect screenArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }
}  // namespace

class StatusNotifierTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(!SniWorld().bus.address().isEmpty(), "dbus-daemon did not start"); }

    void itemRegistersWithItsProperties() {
        SniWorld w;
        QVERIFY(w.startWatcher());
        AppDelegate& d = w.launched();
        QCOMPARE(d.statusItem->kind(), StatusItem::Kind::StatusNotifier);
        QVERIFY(!d.statusItem->trayIcon());  // no second icon through Qt's own tray support
        QTRY_COMPARE(w.watcher->registered.size(), qsizetype(1));
        // By a name of the protocol's form, which it owned, with its properties answering, by the
        // time the watcher heard of it.
        QVERIFY2(QRegularExpression("^org\\.kde\\.StatusNotifierItem-\\d+-1$").match(w.watcher->registeredAs[0]).hasMatch(),
                 qPrintable(w.watcher->registeredAs[0]));
        QCOMPARE(w.watcher->registered[0], w.watcher->registeredAs[0]);
        QCOMPARE(w.watcher->ownerAtRegistration[0], w.watcher->registeredFrom[0]);
        QDBusPendingCall firstRead = w.watcher->readAtRegistration[0];
        QVERIFY(QTest::qWaitFor([&] { return firstRead.isFinished(); }, 5000));
        QVERIFY2(!firstRead.isError(), qPrintable(firstRead.error().message()));
        const QVariantMap first = qdbus_cast<QVariantMap>(firstRead.reply().arguments().value(0));
        QCOMPARE(first.value("Id").toString(), QStringLiteral("pebblequart"));
        QCOMPARE(first.value("Menu").value<QDBusObjectPath>().path(), QStringLiteral("/MenuBar"));

        const QVariantMap p = w.watcher->properties();
        QCOMPARE(p.value("Category").toString(), QStringLiteral("ApplicationStatus"));
        QCOMPARE(p.value("Status").toString(), QStringLiteral("Active"));
        QCOMPARE(p.value("Id").toString(), QStringLiteral("pebblequart"));
        QCOMPARE(p.value("Title").toString(), QStringLiteral("Pebblequart"));
        QCOMPARE(p.value("ItemIsMenu").toBool(), false);
        QCOMPARE(p.value("IconName").toString(), QStringLiteral("pebblequart-status-symbolic"));
        // The theme folder holds the named icon where an icon theme keeps a status symbol.
        const QString themePath = p.value("IconThemePath").toString();
        QVERIFY(QFileInfo::exists(themePath + "/hicolor/scalable/status/pebblequart-status-symbolic.svg"));

        const QDBusArgument pixmapsArg = p.value("IconPixmap").value<QDBusArgument>();
        QCOMPARE(pixmapsArg.currentSignature(), QStringLiteral("a(iiay)"));
        const auto pixmaps = qdbus_cast<StatusNotifierPixmaps>(pixmapsArg);
        QVERIFY(!pixmaps.isEmpty());
        for (const StatusNotifierPixmap& pixmap : pixmaps)
            QCOMPARE(pixmap.bytes.size(), qsizetype(pixmap.width) * pixmap.height * 4);
        // Network byte order: the first byte of each pixel is its alpha. The symbol has opaque pixels.
        const StatusNotifierPixmap& largest = pixmaps.last();
        int opaque = 0;
        for (qsizetype i = 0; i < largest.bytes.size(); i += 4)
            if (quint8(largest.bytes[i]) == 255) ++opaque;
        QVERIFY(opaque > 10);

        const QDBusArgument tipArg = p.value("ToolTip").value<QDBusArgument>();
        QCOMPARE(tipArg.currentSignature(), QStringLiteral("(sa(iiay)ss)"));
        QCOMPARE(qdbus_cast<StatusNotifierToolTip>(tipArg).title, QStringLiteral("Pebblequart"));
    }

    // A host may forget the Id and Menu it read when its watch on the item's name first reports
    // (GNOME's extension does, when our answer outran that report, and then drops the item). Its
    // watcher answers the registration after it started that watch, so then the item tells them
    // again; not before.
    void idAndMenuAreToldAgainOnceTheWatcherAnswers() {
        SniWorld w;
        QVERIFY(w.startWatcher());
        PropertiesHeard heard;
        QVERIFY(w.watcher->bus_.connect(QString(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                                        "PropertiesChanged", &heard, SLOT(changed(QString, QVariantMap, QStringList))));
        w.watcher->holdAnswers = true;
        w.launched();
        QTRY_COMPARE(w.watcher->registered.size(), qsizetype(1));
        // A round trip to the item: whatever it sent before answering has arrived.
        const QDBusMessage id = w.watcher->answer("Get", {"org.kde.StatusNotifierItem", "Id"}, "org.freedesktop.DBus.Properties");
        QCOMPARE(id.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(heard.changes.size(), qsizetype(0));

        w.watcher->answerHeld();
        QTRY_COMPARE(heard.changes.size(), qsizetype(1));
        QCOMPARE(heard.changes[0].value("Id").toString(), QStringLiteral("pebblequart"));
        QCOMPARE(heard.changes[0].value("Menu").value<QDBusObjectPath>().path(), QStringLiteral("/MenuBar"));
    }

    // Activate at the host's point: below the panel at the top of the screen, above the one at
    // the bottom (where no work area says where, one of the usual thickness); a second Activate
    // closes the popover.
    void activateOpensThePopoverAtTheHostsPoint_data() {
        QTest::addColumn<bool>("bottomPanel");
        QTest::newRow("top panel") << false;
        QTest::newRow("bottom panel") << true;
    }
    void activateOpensThePopoverAtTheHostsPoint() {
        QFETCH(bool, bottomPanel);
        SniWorld w;
        QVERIFY(w.startWatcher());
        AppDelegate& d = w.launched();
        QTRY_COMPARE(w.watcher->registered.size(), qsizetype(1));
        const QRect area = screenArea();
        const QPoint at(area.center().x() + 100, bottomPanel ? area.bottom() - 12 : area.top() + 12);

        w.watcher->activate(at);
        QTRY_VERIFY(d.popover->isShown());
        QCOMPARE(w.events(), (std::vector<std::string>{"popover_opened", "screen_view"}));
        const QRect g = d.popover->geometry();
        QCOMPARE(g.size(), QSize(340, 400));
        QCOMPARE(g.left() + g.width() / 2, at.x());
        if (bottomPanel)
            QCOMPARE(g.bottom(), area.bottom() - PopoverPlacement::kAssumedPanelThickness);
        else
            QCOMPARE(g.top(), area.top() + PopoverPlacement::kAssumedPanelThickness);
        QVERIFY(area.contains(g));

        w.log.clear();
        w.watcher->activate(at);
        QTRY_VERIFY(!d.popover->isShown());
        QCOMPARE(w.log, (CallLog{"audio.stopLevelMonitor", "event popover_closed"}));
    }

    // Activations come faster than a popover opens and closes (a host's burst, or clicks while
    // the program was busy): the first two of a main-loop turn (a double click) toggle it
    // twice; past them, only whether their number is odd shows.
    void activationsInOneTurn_data() {
        QTest::addColumn<int>("activations");
        QTest::addColumn<int>("toggles");
        QTest::newRow("a click") << 1 << 1;
        QTest::newRow("a double click") << 2 << 2;
        QTest::newRow("three") << 3 << 3;
        QTest::newRow("four") << 4 << 2;
        QTest::newRow("a thousand") << 1000 << 2;
        QTest::newRow("a thousand and one") << 1001 << 3;
    }
    void activationsInOneTurn() {
        QFETCH(int, activations);
        QFETCH(int, toggles);
        SniWorld w;
        QVERIFY(w.startWatcher());
        AppDelegate& d = w.launched();
        QTRY_COMPARE(w.watcher->registered.size(), qsizetype(1));
        const QPoint at(screenArea().center().x(), screenArea().top() + 12);
        for (int i = 0; i < activations; ++i) d.statusItem->statusNotifierItem()->activate(at);
        QCoreApplication::sendPostedEvents();
        int opened = 0, closed = 0;
        for (const std::string& event : w.events()) {
            opened += event.rfind("popover_opened", 0) == 0;
            closed += event == "popover_closed";
        }
        QCOMPARE(opened + closed, toggles);
        QCOMPARE(opened - closed, activations % 2);
        QCOMPARE(d.popover->isShown(), activations % 2 == 1);
    }

    // Near the screen's corner the popover stays inside its area; SecondaryActivate (a middle
    // click) does what Activate does; a host that sends (0, 0) gets the pointer's position.
    void edgesMiddleClickAndHostsWithoutAPoint() {
        SniWorld w;
        QVERIFY(w.startWatcher());
        AppDelegate& d = w.launched();
        QTRY_COMPARE(w.watcher->registered.size(), qsizetype(1));
        const QRect area = screenArea();

        w.watcher->call(QStringLiteral("SecondaryActivate"), {area.right() - 3, area.top() + 5});
        QTRY_VERIFY(d.popover->isShown());
        QCOMPARE(d.popover->geometry().right(), area.right());
        QCOMPARE(d.popover->geometry().top(), area.top() + PopoverPlacement::kAssumedPanelThickness);
        d.togglePopover(nullptr);

        const QPoint pointer(area.left() + 250, area.bottom() - 30);
        QCursor::setPos(pointer);
        w.analytics.events.clear();
        w.watcher->activate(QPoint(0, 0));
        QTRY_VERIFY(d.popover->isShown());
        QCOMPARE(w.events(), (std::vector<std::string>{"popover_opened", "screen_view"}));
        // 30 px deep in a bottom panel: one as deep again beyond it.
        QCOMPARE(d.popover->geometry().bottom(), area.bottom() - (2 * 30 + 1));
        QCOMPARE(d.popover->geometry().left() + 170, QCursor::pos().x());
    }

    // Before the host has given any point (the first-launch opening, a second start), the
    // popover opens detached.
    void withoutAnyPointThePopoverOpensDetached() {
        SniWorld w;
        QVERIFY(w.startWatcher());
        AppDelegate& d = w.launched();
        d.togglePopover(nullptr);
        QVERIFY(d.popover->isShown());
        QCOMPARE(w.events(), (std::vector<std::string>{"popover_opened_detached", "screen_view"}));
    }

    void newIconFollowsAPendingUpdate() {
        SniWorld w;
        QVERIFY(w.startWatcher());
        AppDelegate& d = w.launched();
        QTRY_COMPARE(w.watcher->registered.size(), qsizetype(1));
        QVERIFY(countNewIcons(w));

        w.defaults.setString(d.pendingUpdateVersionKey, "2.0");
        d.updateStatusItemIcon();
        QTRY_COMPARE(signalCounter_.counted, 1);
        QCOMPARE(w.watcher->properties().value("IconName").toString(),
                 QStringLiteral("pebblequart-status-update-symbolic"));
        const QString themePath = w.watcher->properties().value("IconThemePath").toString();
        QVERIFY(QFileInfo::exists(themePath + "/hicolor/scalable/status/pebblequart-status-update-symbolic.svg"));

        w.defaults.remove(d.pendingUpdateVersionKey);
        d.updateStatusItemIcon();
        QTRY_COMPARE(signalCounter_.counted, 2);
        QCOMPARE(w.watcher->properties().value("IconName").toString(), QStringLiteral("pebblequart-status-symbolic"));
    }

    // The icon file the item points panels at is in the panel's colours, the badged one too:
    // a panel that draws it as it is shows it at 3:1 at least. A panel read a shade apart
    // sends hosts no new icon.
    void iconFileTakesThePanelsColours() {
        SniWorld w;
        w.panelColour = QColor("#555555");
        QVERIFY(w.startWatcher());
        AppDelegate& d = w.launched();
        QTRY_COMPARE(w.watcher->registered.size(), qsizetype(1));
        QVERIFY(countNewIcons(w));
        auto servedContrast = [&](const QColor& panel) {
            const QVariantMap p = w.watcher->properties();
            const QString file = p.value("IconThemePath").toString() + "/hicolor/scalable/status/" +
                                 p.value("IconName").toString() + ".svg";
            QSvgRenderer svg(file);
            if (!svg.isValid()) return 0.0;
            QImage image(32, 32, QImage::Format_ARGB32);
            image.fill(panel);
            QPainter painter(&image);
            svg.render(&painter);
            painter.end();
            // The glyph's own colour: the commonest that is not the panel's.
            QMap<QRgb, int> inks;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x)
                    if (image.pixel(x, y) != panel.rgb()) ++inks[image.pixel(x, y)];
            QRgb ink = panel.rgb();
            for (auto it = inks.cbegin(); it != inks.cend(); ++it)
                if (it.value() > inks.value(ink)) ink = it.key();
            return PanelColour::contrast(QColor(ink), panel);
        };
        QVERIFY2(servedContrast(QColor("#555555")) >= 3.0, qPrintable(QString::number(servedContrast(QColor("#555555")))));

        const QString themePath = w.watcher->properties().value("IconThemePath").toString();
        w.panelColour = QColor("#545454");
        d.updateStatusItemIcon();
        QCOMPARE(w.watcher->properties().value("IconThemePath").toString(), themePath);

        w.panelColour = QColor("#f6f5f4");
        d.updateStatusItemIcon();
        QTRY_COMPARE(signalCounter_.counted, 1);
        QVERIFY(w.watcher->properties().value("IconThemePath").toString() != themePath);
        QVERIFY2(servedContrast(QColor("#f6f5f4")) >= 3.0, qPrintable(QString::number(servedContrast(QColor("#f6f5f4")))));

        w.defaults.setString(d.pendingUpdateVersionKey, "2.0");
        d.updateStatusItemIcon();
        QTRY_COMPARE(signalCounter_.counted, 2);
        QCOMPARE(w.watcher->properties().value("IconName").toString(), QStringLiteral("pebblequart-status-update-symbolic"));
        QVERIFY2(servedContrast(QColor("#f6f5f4")) >= 3.0, qPrintable(QString::number(servedContrast(QColor("#f6f5f4")))));
    }

    // A panel that restarts is a new watcher that knows nothing of us: the item registers again.
    // A watcher that stays away hands the icon to the XEmbed tray; one that comes takes it back.
    void followsTheWatcherComingAndGoing() {
        SniWorld w;
        QVERIFY(w.startWatcher());
        AppDelegate& d = w.launched();
        QTRY_COMPARE(w.watcher->registered.size(), qsizetype(1));
        w.watcher->stop();
        QVERIFY(w.watcher->start());
        QTRY_COMPARE(w.watcher->registered.size(), qsizetype(2));
        QCOMPARE(d.statusItem->kind(), StatusItem::Kind::StatusNotifier);

        w.watcher->stop();
        QTRY_COMPARE_WITH_TIMEOUT(d.statusItem->kind(), StatusItem::Kind::XEmbed, StatusItem::watcherGraceMs + 5000);
        QVERIFY(d.statusItem->trayIcon());
        QVERIFY(!d.statusItem->statusNotifierItem());
        QVERIFY(w.watcher->start());
        QTRY_COMPARE(d.statusItem->kind(), StatusItem::Kind::StatusNotifier);
        QVERIFY(!d.statusItem->trayIcon());
        QTRY_COMPARE(w.watcher->registered.size(), qsizetype(3));
        QCOMPARE(w.watcher->properties().value("IconName").toString(), QStringLiteral("pebblequart-status-symbolic"));
    }

    void withoutAWatcherTheXEmbedTrayIconIsUsed() {
        SniWorld w;
        AppDelegate& d = w.launched();
        QCOMPARE(d.statusItem->kind(), StatusItem::Kind::XEmbed);
        QVERIFY(d.statusItem->trayIcon());
        QVERIFY(!d.statusItem->statusNotifierItem());
        const QStringList names = w.bus.connect("look").interface()->registeredServiceNames().value();
        QVERIFY(names.filter(QStringLiteral("org.kde.StatusNotifierItem")).isEmpty());
        QVERIFY(!d.statusItem->icon().isNull());
    }

    // A few seconds after registering, the item asks the watcher whether a panel shows it. Where
    // none does, the XEmbed tray icon stands in (once there is such a tray) and a line says so.
    void whetherTheTrayIconStandsIn_data() {
        QTest::addColumn<StandInWatcher::Listing>("listing");
        QTest::addColumn<bool>("hostRegistered");
        QTest::addColumn<bool>("answersProperties");
        QTest::addColumn<bool>("standsIn");
        using L = StandInWatcher::Listing;
        QTest::newRow("listed as name and path") << L::NameAndPath << true << true << false;
        QTest::newRow("listed by its name") << L::Name << true << true << false;
        QTest::newRow("listed as connection and path") << L::ConnectionAndPath << true << true << false;
        QTest::newRow("listed as connection@path") << L::ConnectionAtPath << true << true << false;
        QTest::newRow("listed by the connection's name") << L::Connection << true << true << false;
        QTest::newRow("never listed") << L::Never << true << true << true;
        QTest::newRow("listed, but no panel behind the watcher") << L::NameAndPath << false << true << true;
        // A watcher that cannot tell leaves the item alone.
        QTest::newRow("watcher without properties") << L::Never << true << false << false;
    }
    void whetherTheTrayIconStandsIn() {
        QFETCH(StandInWatcher::Listing, listing);
        QFETCH(bool, hostRegistered);
        QFETCH(bool, answersProperties);
        QFETCH(bool, standsIn);
        SniWorld w;
        w.xembedTray = true;
        QVERIFY(w.startWatcher());
        w.watcher->listing = listing;
        w.watcher->hostRegistered = hostRegistered;
        w.watcher->answersProperties = answersProperties;
        StdoutLines out;
        AppDelegate& d = w.launched();
        QSignalSpy checked(d.statusItem.get(), &StatusItem::listingChecked);
        QTRY_COMPARE(w.watcher->registered.size(), qsizetype(1));
        QVERIFY(!d.statusItem->trayIcon());

        QVERIFY(checked.wait(StatusItem::listingGraceMs + 5000));
        QCOMPARE(d.statusItem->kind(), standsIn ? StatusItem::Kind::XEmbed : StatusItem::Kind::StatusNotifier);
        QCOMPARE(d.statusItem->trayIcon() != nullptr, standsIn);
        // The item stays on the bus for a panel that lists it later.
        QVERIFY(d.statusItem->statusNotifierItem());
        QCOMPARE(out.take(), standsIn ? std::vector<std::string>{"The panel does not show the status icon; using the "
                                                                 "XEmbed tray icon instead"}
                                      : std::vector<std::string>{});
    }

    // A panel that drops the item (GNOME's extension did, a second after it registered) hands it
    // to the tray; listing it again takes it back; the line is said once for the whole run.
    void aPanelThatDropsTheItemAndListsItAgain() {
        SniWorld w;
        w.xembedTray = true;
        QVERIFY(w.startWatcher());
        StdoutLines out;
        AppDelegate& d = w.launched();
        QTRY_COMPARE(w.watcher->listed.size(), qsizetype(1));
        QTRY_VERIFY(d.statusItem->isListed());
        w.watcher->drop();
        QTRY_COMPARE_WITH_TIMEOUT(d.statusItem->kind(), StatusItem::Kind::XEmbed, StatusItem::listingGraceMs + 5000);
        QVERIFY(d.statusItem->trayIcon());
        QCOMPARE(out.take().size(), size_t(1));

        w.watcher->list();
        QTRY_COMPARE(d.statusItem->kind(), StatusItem::Kind::StatusNotifier);
        QVERIFY(!d.statusItem->trayIcon());
        // Clicks on the item reach the popover as before.
        w.watcher->activate(QPoint(400, 12));
        QTRY_VERIFY(d.popover->isShown());
        d.togglePopover(nullptr);

        w.watcher->drop();
        QTRY_COMPARE_WITH_TIMEOUT(d.statusItem->kind(), StatusItem::Kind::XEmbed, StatusItem::listingGraceMs + 5000);
        QVERIFY(out.take().empty());
    }

    // A watcher whose panel comes later: the tray stands in until the panel is there.
    void aPanelThatComesAfterTheWatcher() {
        SniWorld w;
        w.xembedTray = true;
        QVERIFY(w.startWatcher());
        w.watcher->hostRegistered = false;
        StdoutLines out;
        AppDelegate& d = w.launched();
        QTRY_COMPARE_WITH_TIMEOUT(d.statusItem->kind(), StatusItem::Kind::XEmbed, StatusItem::listingGraceMs + 5000);
        QCOMPARE(out.take().size(), size_t(1));
        w.watcher->hostAppears();
        QTRY_COMPARE(d.statusItem->kind(), StatusItem::Kind::StatusNotifier);
        QVERIFY(!d.statusItem->trayIcon());
    }

    // Without an XEmbed tray the item stays, and the line says how to reach the popover.
    void noTrayToStandIn() {
        SniWorld w;
        QVERIFY(w.startWatcher());
        w.watcher->listing = StandInWatcher::Listing::Never;
        StdoutLines out;
        AppDelegate& d = w.launched();
        QSignalSpy checked(d.statusItem.get(), &StatusItem::listingChecked);
        QVERIFY(checked.wait(StatusItem::listingGraceMs + 5000));
        QCOMPARE(d.statusItem->kind(), StatusItem::Kind::StatusNotifier);
        QVERIFY(!d.statusItem->trayIcon());
        QCOMPARE(out.take(), std::vector<std::string>{"The panel does not show the status icon and there is no XEmbed "
                                                      "tray: start Pebblequart again to open it"});
        // A second start still reaches the popover.
        QVERIFY(d.applicationShouldHandleReopen());
        QVERIFY(d.popover->isShown());
    }

private:
    SignalCounter signalCounter_;
    // Counts, from now on, the NewIcon signals of the item the watcher registered last.
    bool countNewIcons(SniWorld& w) {
        signalCounter_.counted = 0;
        return w.watcher->bus_.connect(w.watcher->registered.last(), QStringLiteral("/StatusNotifierItem"),
                                       QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("NewIcon"),
                                       &signalCounter_, SLOT(count()));
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    StatusNotifierTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "status_notifier_test.moc"
