// The real program on Cinnamon 5.6, Linux Mint's desktop (its own window manager and
// compositor, software-rendered), on a private virtual X display, buses and folders: the panel
// at the bottom, where Cinnamon puts it on a first start, and then at the top. Status items
// reach the panel through xapp-sn-watcher, which the bus starts, and the xapp-status applet
// draws them. The program runs from the build folder, as ./run runs it. Clicks and keys are
// real X input (XTEST, through xdotool). Where the applet puts the item comes from Cinnamon
// itself (its Eval), so that an item given an empty place is still clicked where a person's
// pointer would find it.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include "panel/PanelChecks.h"

namespace {
using panel::kStartUp;

const char* const kWatcher = "/usr/libexec/xapps/sn-watcher/xapp-sn-watcher";
const char* const kStatusApplet = "/usr/share/cinnamon/applets/xapp-status@cinnamon.org";

// Cinnamon's first-start layout, the panel at one edge; the printers applet, which cannot load
// without CUPS, is left out so that no start-up warning covers the screen.
const char* const kSettings = R"([org/cinnamon]
panels-enabled=['1:0:%1']
enabled-applets=['panel1:left:0:menu@cinnamon.org', 'panel1:left:1:separator@cinnamon.org', 'panel1:left:2:grouped-window-list@cinnamon.org', 'panel1:right:0:systray@cinnamon.org', 'panel1:right:1:xapp-status@cinnamon.org', 'panel1:right:2:notifications@cinnamon.org', 'panel1:right:4:removable-drives@cinnamon.org', 'panel1:right:5:keyboard@cinnamon.org', 'panel1:right:6:favorites@cinnamon.org', 'panel1:right:7:network@cinnamon.org', 'panel1:right:8:sound@cinnamon.org', 'panel1:right:9:power@cinnamon.org', 'panel1:right:10:calendar@cinnamon.org', 'panel1:right:11:cornerbar@cinnamon.org']
)";

// The first panel's place, "x y w h".
const char* const kPanelScript = R"((function () {
  for (let p of imports.ui.main.panelManager.panels) if (p) {
    let [x, y] = p.actor.get_transformed_position(), [w, h] = p.actor.get_transformed_size();
    return [x, y, w, h].map(Math.round).join(" ");
  }
  return "";
})())";

// The place the xapp-status applet gives the program's item (its id), "x y w h", once every
// applet has loaded.
const char* const kItemScript = R"((function () {
  if (!imports.ui.appletManager.getRunningInstancesForUuid("calendar@cinnamon.org").length) return "";
  for (let a of imports.ui.appletManager.getRunningInstancesForUuid("xapp-status@cinnamon.org"))
    for (let k in a.statusIcons) {
      let i = a.statusIcons[k];
      if (!i.actor.visible || !i.proxy || i.proxy.name !== "pebblequart") continue;
      let [x, y] = i.actor.get_transformed_position(), [w, h] = i.actor.get_transformed_size();
      return [x, y, w, h].map(Math.round).join(" ");
    }
  return "";
})())";

bool writeFile(const QString& path, const QString& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) == text.toUtf8().size();
}

QRect rectFrom(const QString& text) {
    const QStringList v = text.split(' ', Qt::SkipEmptyParts);
    return v.size() == 4 ? QRect(v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toInt()) : QRect();
}
}  // namespace

class CinnamonPanelTest : public panel::PanelChecks {
    Q_OBJECT
public:
    explicit CinnamonPanelTest(Edge edge) : PanelChecks(edge), position_(edge) {}

protected:
    QString startDesktop() override {
        if (const QString missing = panel::missingPrograms({"Xvfb", "cinnamon", "xdotool", "dbus-daemon"}); !missing.isEmpty())
            return missing;
        if (!QFile::exists(kWatcher) || !QFile::exists(kStatusApplet))
            return "xapp-sn-watcher or Cinnamon's xapp-status applet is not installed (xapp-sn-watcher, cinnamon)";
        if (const QString error = prepareHome(); !error.isEmpty()) return error;
        const QString edge = position_ == Edge::Top ? "top" : "bottom";
        if (!writeFile(home_.filePath("config/glib-2.0/settings/keyfile"), QString::fromLatin1(kSettings).arg(edge)))
            return "cannot write Cinnamon's settings";
        env_.insert("GSETTINGS_BACKEND", "keyfile");
        env_.insert("XDG_CURRENT_DESKTOP", "X-Cinnamon");
        env_.insert("XDG_SESSION_DESKTOP", "cinnamon");
        env_.insert("DESKTOP_SESSION", "cinnamon");
        env_.insert("XDG_SESSION_TYPE", "x11");
        env_.insert("GTK_A11Y", "none");
        env_.insert("LIBGL_ALWAYS_SOFTWARE", "1");
        // Two of the machine's processors for its drawing, as the test asks of ctest.
        env_.insert("LP_NUM_THREADS", "2");

        // The X server picks a free display and says which.
        const QString xLog = home_.filePath("xvfb.log");
        processes_.start({"Xvfb", "-displayfd", "1", "-screen", "0",
                          QStringLiteral("%1x%2x24").arg(panel::kScreen.width()).arg(panel::kScreen.height()), "-nolisten", "tcp"},
                         env_, xLog);
        QString display;
        const bool xUp = QTest::qWaitFor(
            [&] {
                for (const QString& line : panel::fileText(xLog).split('\n')) {
                    bool number = false;
                    line.trimmed().toUInt(&number);
                    if (number) display = ":" + line.trimmed();
                }
                return !display.isEmpty();
            },
            10000);
        if (!xUp || !x_.open(display)) return "Xvfb did not start: " + panel::tail(xLog);
        env_.insert("DISPLAY", display);

        // The bus starts what Cinnamon asks of it with the session's display.
        processes_.start({"dbus-daemon", "--session", "--nofork", "--address=" + env_.value("DBUS_SESSION_BUS_ADDRESS")}, env_,
                        home_.filePath("session-bus.log"));  // with what the services it starts say
        const QString runtime = home_.filePath("runtime");
        if (!QTest::qWaitFor([&] { return QFile::exists(runtime + "/bus"); }, 10000)) return "the private bus did not start";
        busName_ = "cinnamon-panel-test-" + edge;
        QDBusConnection bus = QDBusConnection::connectToBus(env_.value("DBUS_SESSION_BUS_ADDRESS"), busName_);
        if (!bus.isConnected()) return "cannot reach the private session bus";

        const QString log = home_.filePath("cinnamon.log");
        processes_.start({"cinnamon"}, env_, log);
        const bool up = QTest::qWaitFor(
            [&] {
                panel_ = rectFrom(eval(kPanelScript));
                return panel_.isValid() && eval(R"(imports.ui.appletManager.getRunningInstancesForUuid("calendar@cinnamon.org").length)") == "1";
            },
            kStartUp);
        if (!up) return "Cinnamon showed no panel: " + panel::tail(log);
        if ((position_ == Edge::Top && panel_.top() != 0) || (position_ == Edge::Bottom && panel_.bottom() != panel::kScreen.height() - 1))
            return "Cinnamon put its panel at " + describe(panel_) + ", not at the " + edge;

        // What cinnamon-session would start: the watcher that hands items to the applet.
        QDBusMessage start = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                            "StartServiceByName");
        start << QStringLiteral("org.x.StatusNotifierWatcher") << 0u;
        bus.call(start, QDBus::Block, 10000);
        if (!QTest::qWaitFor([&] { return bus.interface()->isServiceRegistered("org.kde.StatusNotifierWatcher").value(); }, kStartUp))
            return "xapp-sn-watcher took no StatusNotifierWatcher name";

        QProcessEnvironment otherEnv = env_;
        otherEnv.insert("QT_QPA_PLATFORM", "xcb");
        processes_.start({PQ_OTHER_WINDOW}, otherEnv, home_.filePath("other.log"));
        const bool shown = QTest::qWaitFor(
            [&] { return panel::areaOfColour(screenshot(), panel::kOtherWindowColour).width() >= 300; }, kStartUp);
        return shown ? QString() : QStringLiteral("the other application's window did not show");
    }

    QProcessEnvironment programEnvironment() const override { return env_; }

    QImage screenshot() override { return x_.screenshot(); }

    void pointerMove(QPoint to) override { xdotool({"mousemove", QString::number(to.x()), QString::number(to.y())}); }

    void pointerButton(int button) override {
        xdotool({"mousedown", QString::number(button)});
        QTest::qWait(80);
        xdotool({"mouseup", QString::number(button)});
    }

    void pressEscape() override { xdotool({"key", "Escape"}); }

    QRect panel() const override { return panel_; }
    // The applet names the panel's edge: the popover opens against it.
    int roomFromPanel() const override { return 0; }

    std::optional<QRect> hostSlot() override {
        const QRect slot = rectFrom(eval(kItemScript));
        return slot.isValid() ? std::optional<QRect>(slot) : std::nullopt;
    }

    // The icon is what is drawn in the item's columns of the panel, on the panel's colour there.
    QRect locateIcon(const QImage& shot) override {
        const std::optional<QRect> slot = hostSlot();
        return slot ? panel::inkIn(shot, strip(*slot)) : QRect();
    }

    std::optional<QRgb> iconBackdrop(const QImage& shot) override {
        const std::optional<QRect> slot = hostSlot();
        return slot ? panel::commonestColour(shot, strip(*slot)) : std::nullopt;
    }

private:
    QRect strip(const QRect& slot) const { return QRect(slot.left(), panel_.top(), slot.width(), panel_.height()); }

    // What Cinnamon's JavaScript makes of `script`, as a string.
    QString eval(const char* script) {
        QDBusMessage call = QDBusMessage::createMethodCall("org.Cinnamon", "/org/Cinnamon", "org.Cinnamon", "Eval");
        call << QString::fromUtf8(script);
        const QDBusMessage reply = QDBusConnection(busName_).call(call, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2 || !reply.arguments()[0].toBool()) return {};
        const QJsonValue value = QJsonDocument::fromJson("[" + reply.arguments()[1].toString().toUtf8() + "]").array().first();
        return value.isString() ? value.toString() : value.isDouble() ? QString::number(value.toDouble()) : QString();
    }

    void xdotool(const QStringList& args) { panel::run(QStringList{"xdotool"} + args, env_); }

    const Edge position_;
    QRect panel_;
};

class CinnamonPanelAtTheBottom : public CinnamonPanelTest {
    Q_OBJECT
public:
    CinnamonPanelAtTheBottom() : CinnamonPanelTest(Edge::Bottom) {}
};

class CinnamonPanelAtTheTop : public CinnamonPanelTest {
    Q_OBJECT
public:
    CinnamonPanelAtTheTop() : CinnamonPanelTest(Edge::Top) {}
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    CinnamonPanelAtTheBottom bottom;
    CinnamonPanelAtTheTop top;
    return panel::runEach({&bottom, &top}, argc, argv);
}

#include "cinnamon_panel_test.moc"
