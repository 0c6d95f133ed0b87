// The real program in a real StatusNotifierItem host: XFCE's panel on a virtual X display,
// with its status tray, at the top and at the bottom of the screen. A click on our icon makes
// the panel call Activate with the pointer's position; the popover opens there, below the
// panel at the top and above the one at the bottom, and "popover_opened" is logged.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <utility>
#include <xcb/xcb.h>

#include "support/ProgramHome.h"

namespace {
// How long the panel, its status tray and our item in it may take to come up, and each later
// step: beside other test suites on a loaded machine the icon has taken 20 s to appear in
// the tray, and the popover over 10 s to open.
constexpr int kStartUp = 60000;
constexpr int kStep = 30000;

QString run(const QString& program, const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(10000)) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

QRect geometryOf(const QString& window) {
    QRect r;
    for (const QString& line : run("xdotool", {"getwindowgeometry", "--shell", window}).split('\n')) {
        const QString key = line.section('=', 0, 0), value = line.section('=', 1);
        if (key == "X") r.moveLeft(value.toInt());
        if (key == "Y") r.moveTop(value.toInt());
        if (key == "WIDTH") r.setWidth(value.toInt());
        if (key == "HEIGHT") r.setHeight(value.toInt());
    }
    return r;
}

std::vector<QRect> windows(const QStringList& search) {
    std::vector<QRect> out;
    for (const QString& id : run("xdotool", QStringList{"search", "--onlyvisible"} + search).split('\n', Qt::SkipEmptyParts))
        out.push_back(geometryOf(id));
    return out;
}

// The status tray plugin's window in the panel at the top or bottom edge of the 1280 x 800
// screen, once it holds an icon (an empty tray is a pixel wide). The panel's tooltips are
// windows of the same name, and while it lays the tray out the window can stand past the
// screen's edge.
std::optional<QRect> trayWithIcon() {
    for (const QRect& r : windows({"--name", "^wrapper-2.0$"}))
        if (r.width() >= 16 && r.height() >= 16 && r.height() <= 40 && (r.top() == 0 || r.bottom() == 799) &&
            QRect(0, 0, 1280, 800).contains(r))
            return r;
    return std::nullopt;
}

std::optional<QRect> popover() {
    for (const QRect& r : windows({"--classname", "pebblequart"}))
        if (r.size() == QSize(340, 400)) return r;
    return std::nullopt;
}

// Whether another client holds the pointer, as the open popover does: a click then reaches it
// rather than the panel. Tried with a grab of our own, released at once.
bool pointerGrabbedElsewhere() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    bool grabbed = false;
    if (!xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_grab_pointer_reply_t* reply = xcb_grab_pointer_reply(
            c, xcb_grab_pointer(c, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
            nullptr);
        grabbed = reply && reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
        if (reply && reply->status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
        free(reply);
    }
    xcb_disconnect(c);
    return grabbed;
}

void click(const QPoint& p) { run("xdotool", {"mousemove", QString::number(p.x()), QString::number(p.y()), "click", "1"}); }

const char* const kPanelConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="%1"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="28"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
    </property>
    <property name="plugin-2" type="string" value="systray"/>
  </property>
</channel>
)";

// One desktop: a private bus, xfconf, the panel and the program, each stopped by its own pid.
class Desktop {
public:
    bool start(const QString& position) {
        if (!home_.isValid() || !home_.writeLaunchedBefore()) return false;
        for (const char* d : {"config/xfce4/xfconf/xfce-perchannel-xml", "configdirs"}) QDir().mkpath(home_.filePath(d));
        QFile panel(home_.filePath("config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml"));
        if (!panel.open(QIODevice::WriteOnly) || panel.write(QString::fromLatin1(kPanelConfig).arg(position).toUtf8()) <= 0)
            return false;
        panel.close();

        env_ = home_.environment();
        env_.insert("HOME", home_.filePath(""));
        env_.insert("XDG_CONFIG_DIRS", home_.filePath("configdirs"));
        env_.insert("NO_AT_BRIDGE", "1");
        env_.insert("GTK_A11Y", "none");

        QProcess& bus = spawn("dbus-daemon", {"--session", "--nofork", "--print-address=1",
                                              "--address=unix:dir=" + home_.filePath("runtime")});
        if (!bus.waitForReadyRead(10000)) return false;
        const QString address = QString::fromUtf8(bus.readLine()).trimmed();
        env_.insert("DBUS_SESSION_BUS_ADDRESS", address);
        busName_ = QStringLiteral("panel-test-%1").arg(++instances_);
        QDBusConnection look = QDBusConnection::connectToBus(address, busName_);
        if (!look.isConnected()) return false;

        spawn("/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd", {});
        spawn("xfce4-panel", {"--disable-wm-check"});
        if (!QTest::qWaitFor([&] { return look.interface()->isServiceRegistered("org.kde.StatusNotifierWatcher").value(); },
                             kStartUp))
            return false;

        QProcessEnvironment appEnv = env_;
        appEnv.insert("QT_QPA_PLATFORM", "xcb");
        QProcess& app = spawn(qEnvironmentVariable("PQ_BUILD_DIR") + "/app/pebblequart", {"--audio=simulated"}, appEnv);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        // Shown once the panel lists our item among its registered ones.
        return QTest::qWaitFor([&] { return registeredItems(look).size() == 1; }, kStartUp);
    }

    ~Desktop() {
        // The program first, then the panel, its settings daemon and the bus.
        for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
            (*it)->terminate();
            if (!(*it)->waitForFinished(5000)) (*it)->kill();
            (*it)->waitForFinished(2000);
        }
        QDBusConnection::disconnectFromBus(busName_);
    }

    QStringList events() const {
        QStringList names;
        QFile log(home_.filePath("state/pebblequart/analytics.jsonl"));
        if (!log.open(QIODevice::ReadOnly)) return names;
        while (!log.atEnd()) names << QJsonDocument::fromJson(log.readLine()).object().value("name").toString();
        return names;
    }
    QProcessEnvironment environment() const { return env_; }

private:
    QProcess& spawn(const QString& program, const QStringList& args, const QProcessEnvironment& env = {}) {
        processes_.push_back(std::make_unique<QProcess>());
        QProcess& p = *processes_.back();
        p.setProcessEnvironment(env.isEmpty() ? env_ : env);
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(program, args);
        p.waitForStarted(10000);
        return p;
    }
    static QStringList registeredItems(QDBusConnection& bus) {
        QDBusMessage get = QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                                          "org.freedesktop.DBus.Properties", "Get");
        get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
        const QDBusReply<QDBusVariant> reply = bus.call(get, QDBus::Block, 2000);
        return reply.isValid() ? reply.value().variant().toStringList() : QStringList();
    }

    ProgramHome home_;
    QProcessEnvironment env_;
    QString busName_;
    std::vector<std::unique_ptr<QProcess>> processes_;
    static inline int instances_ = 0;
};
}  // namespace

class SniPanelTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under scripts/with-xvfb"); }

    void clickOnTheIconOpensThePopoverAtIt_data() {
        QTest::addColumn<QString>("position");
        QTest::addColumn<bool>("bottom");
        QTest::newRow("top panel") << "p=6;x=0;y=0" << false;
        QTest::newRow("bottom panel") << "p=8;x=0;y=0" << true;
    }
    void clickOnTheIconOpensThePopoverAtIt() {
        QFETCH(QString, position);
        QFETCH(bool, bottom);
        Desktop desktop;
        QVERIFY2(desktop.start(position), "xfce4-panel did not show our item");
        // The panel lays its tray out again as the icon arrives: the icon is in place once two
        // looks in a row find the tray at the same place.
        std::optional<QRect> tray, last;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         last = std::exchange(tray, trayWithIcon());
                         return tray && tray == last;
                     },
                     kStartUp),
                 "our icon did not settle in the panel's tray");
        QCOMPARE(tray->y() < 400, !bottom);
        QVERIFY(!popover());

        const QPoint at = tray->center();
        click(at);
        // Likewise the popover is where it stays once two looks in a row agree.
        std::optional<QRect> opened, previous;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         previous = std::exchange(opened, popover());
                         return opened && opened == previous;
                     },
                     kStep),
                 "the click opened nothing");
        const QRect shown = *opened;
        // Beyond the panel, which no window manager publishes here, and next to it.
        const QString where = QStringLiteral("popover %1..%2, tray %3..%4")
                                  .arg(shown.top())
                                  .arg(shown.bottom())
                                  .arg(tray->top())
                                  .arg(tray->bottom());
        if (bottom)
            QVERIFY2(shown.bottom() < tray->top() && shown.bottom() >= tray->top() - 40, qPrintable(where));
        else
            QVERIFY2(shown.top() > tray->bottom() && shown.top() <= tray->bottom() + 40, qPrintable(where));
        QVERIFY2(shown.left() <= at.x() && shown.right() >= at.x(),
                 qPrintable(QStringLiteral("popover %1..%2, click at %3").arg(shown.left()).arg(shown.right()).arg(at.x())));
        QVERIFY(QRect(0, 0, 1280, 800).contains(shown));
        QTRY_VERIFY_WITH_TIMEOUT(desktop.events().contains("popover_opened"), kStep);
        QVERIFY(!desktop.events().contains("popover_opened_detached"));

        // The same click again closes it, once the popover holds the pointer, and for good: the
        // panel activates the item on a button release alone, so a release that reaches it
        // opens the popover again. A person holds the button a moment, long enough for the
        // press to be handled before the release comes.
        QTRY_VERIFY_WITH_TIMEOUT(pointerGrabbedElsewhere(), kStep);
        run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "mousedown", "1"});
        static_cast<void>(QTest::qWaitFor([] { return !popover().has_value(); }, 1000));
        run("xdotool", {"mouseup", "1"});
        QVERIFY2(QTest::qWaitFor([] { return !popover().has_value(); }, kStep), "the click did not close it");
        QVERIFY2(!QTest::qWaitFor([] { return popover().has_value(); }, 2000), "the release opened it again");
        QCOMPARE(desktop.events().count("popover_opened"), 1);
    }
};

QTEST_GUILESS_MAIN(SniPanelTest)
#include "sni_panel_test.moc"
