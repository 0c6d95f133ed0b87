// The real program in GNOME Shell 43 with the AppIndicator extension, as Ubuntu's desktop and
// many GNOME users run tray programs: the shell headless on Wayland, with Xwayland, on private
// buses and folders. Real pointer and key events come through mutter's remote desktop
// interface; screenshots come from the shell's screenshot service, which this test may use as
// the desktop's screenshot tool does, by owning that tool's name on the private bus.
//
// The extension gives a single click on an item to the item's menu and a double or middle click
// to the item: every way to the popover is tried three times in a row (a single click and the
// menu's first entry, "Open Pebblequart"; a double click; a middle click) and each opens it at
// the icon, holding the keyboard; a right click shows the menu. So again among four other
// applications' tray icons, and with the extension's tray on the left of the top bar; each time
// the program starts afresh and its menu's "Open Pebblequart" is tried before any click has
// told it where the icon is.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QTest>

#include "panel/PanelChecks.h"

namespace {
using panel::kStartUp;

const char* const kExtension = "ubuntu-appindicators@ubuntu.com";
const char* const kWayland = "pq-wayland-0";
// A plain desktop colour, so that a quiet desktop is known when seen.
const QRgb kDesktopColour = 0xff3465a4;

// The shell's settings, read from a key file instead of dconf: the extension on, no welcome
// tour, a plain background, and notifications kept out of the screenshots (as root the shell
// warns of a privileged session until the user is active).
const char* const kSettings = R"([org/gnome/shell]
enabled-extensions=['%1']
welcome-dialog-last-shown-version='999'

[org/gnome/desktop/notifications]
show-banners=false

[org/gnome/desktop/background]
picture-uri=''
picture-uri-dark=''
primary-color='%2'
color-shading-type='solid'
picture-options='none'
)";

// gnome-shell wants a system bus; a private stand-in that lets everything through.
const char* const kSystemBus = R"(<busconfig><type>system</type><listen>unix:path=%1</listen>
<policy context="default"><allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/><allow user="*"/></policy></busconfig>
)";

bool writeFile(const QString& path, const QString& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) == text.toUtf8().size();
}
}  // namespace

class GnomeShellPanelTest : public panel::PanelChecks {
    Q_OBJECT
public:
    GnomeShellPanelTest() : PanelChecks(Edge::Top) {}

protected:
    QString startDesktop() override {
        if (const QString missing = panel::missingPrograms({"gnome-shell", "Xwayland", "dbus-daemon"}); !missing.isEmpty())
            return missing;
        if (const QString error = prepareHome(); !error.isEmpty()) return error;
        if (!QFile::exists(QStringLiteral("/usr/share/gnome-shell/extensions/") + kExtension))
            return "the AppIndicator extension is not installed (gnome-shell-extension-appindicator)";
        const QString runtime = home_.filePath("runtime");
        if (!writeFile(home_.filePath("config/glib-2.0/settings/keyfile"),
                       QString::fromLatin1(kSettings).arg(kExtension, QColor(kDesktopColour).name())) ||
            !writeFile(home_.filePath("system-bus.conf"), QString::fromLatin1(kSystemBus).arg(runtime + "/system_bus")))
            return "cannot write the shell's settings";

        env_.insert("GSETTINGS_BACKEND", "keyfile");
        env_.insert("XDG_SESSION_TYPE", "wayland");
        env_.insert("XDG_CURRENT_DESKTOP", "GNOME");
        env_.insert("GTK_A11Y", "none");

        processes_.start({"dbus-daemon", "--session", "--nofork", "--address=" + env_.value("DBUS_SESSION_BUS_ADDRESS")}, env_);
        processes_.start({"dbus-daemon", "--nofork", "--config-file=" + home_.filePath("system-bus.conf")}, env_);
        if (!QTest::qWaitFor([&] { return QFile::exists(runtime + "/bus") && QFile::exists(runtime + "/system_bus"); }, 10000))
            return "the private buses did not start";
        QProcessEnvironment shellEnv = env_;
        shellEnv.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + runtime + "/system_bus");
        const QString shellLog = home_.filePath("gnome-shell.log");
        shell_ = &processes_.start({"gnome-shell", "--headless", "--wayland", "--virtual-monitor",
                                    QStringLiteral("%1x%2").arg(panel::kScreen.width()).arg(panel::kScreen.height()),
                                    QStringLiteral("--wayland-display=") + kWayland},
                                   shellEnv, shellLog);
        busName_ = QStringLiteral("gnome-panel-test");
        QDBusConnection bus = QDBusConnection::connectToBus(env_.value("DBUS_SESSION_BUS_ADDRESS"), busName_);
        if (!bus.isConnected()) return "cannot reach the private session bus";
        const bool up = QTest::qWaitFor(
            [&] {
                for (const char* name : {"org.kde.StatusNotifierWatcher", "org.gnome.Shell.Screenshot", "org.gnome.Mutter.RemoteDesktop"})
                    if (!bus.interface()->isServiceRegistered(name).value()) return false;
                return true;
            },
            kStartUp);
        if (!up) return "gnome-shell did not come up with the extension's watcher: " + panel::tail(shellLog);

        if (!QTest::qWaitFor([&] { return findXwayland(); }, kStartUp)) return "gnome-shell started no Xwayland";
        if (!x_.open(display_, authority_)) return "cannot reach Xwayland at " + display_;

        // The shell starts in its overview; a person's desktop is what is behind it.
        const bool hidden = QTest::qWaitFor(
            [&] {
                shellProperty("OverviewActive", false);
                QTest::qWait(300);
                return shellProperty("OverviewActive") == QVariant(false);
            },
            kStartUp);
        if (!hidden) return "the shell's overview did not close";

        if (!bus.registerService("org.gnome.Screenshot")) return "cannot take the screenshot tool's name";
        const QString error = startRemoteDesktop();
        if (!error.isEmpty()) return error;

        QProcessEnvironment otherEnv = env_;
        otherEnv.insert("QT_QPA_PLATFORM", "wayland");
        otherEnv.insert("WAYLAND_DISPLAY", kWayland);
        processes_.start({PQ_OTHER_WINDOW}, otherEnv, home_.filePath("other.log"));

        // A quiet desktop: the other window shown, nothing else under the top bar.
        QString unsettled;
        const bool quiet = QTest::qWaitFor(
            [&] {
                const QImage shot = screenshot();
                const QRect other = panel::areaOfColour(shot, panel::kOtherWindowColour);
                unsettled = "no other application's window";
                if (other.width() < 100 || other.height() < 100) return false;
                for (int y = 40; y < 140; y += 4)
                    for (int x = 0; x < shot.width(); x += 4)
                        if (!other.adjusted(-60, -60, 60, 60).contains(x, y) && (shot.pixel(x, y) | 0xff000000) != kDesktopColour) {
                            unsettled = QStringLiteral("%1 at (%2, %3) under the top bar").arg(QColor(shot.pixel(x, y)).name()).arg(x).arg(y);
                            return false;
                        }
                panelHeight_ = 0;
                while (panelHeight_ < 100 && shot.pixel(2, panelHeight_) == shot.pixel(2, 0)) ++panelHeight_;
                return true;
            },
            kStartUp);
        return quiet ? QString() : "the desktop did not settle: " + unsettled;
    }

    QProcessEnvironment programEnvironment() const override {
        QProcessEnvironment appEnv = env_;
        appEnv.insert("DISPLAY", display_);
        appEnv.insert("XAUTHORITY", authority_);
        appEnv.insert("WAYLAND_DISPLAY", kWayland);
        return appEnv;
    }

    void stopDesktop() override {
        if (!rdSession_.isEmpty()) remoteDesktop("Stop", {});
        PanelChecks::stopDesktop();
    }

    QImage screenshot() override {
        const QString path = home_.filePath(QStringLiteral("shot-%1.png").arg(++shots_));
        QDBusMessage call = QDBusMessage::createMethodCall("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                                                           "org.gnome.Shell.Screenshot", "Screenshot");
        call << false << false << path;
        const QDBusMessage reply = QDBusConnection(busName_).call(call, QDBus::Block, 30000);
        QImage image(path);
        QFile::remove(path);
        if (reply.type() != QDBusMessage::ReplyMessage) qWarning() << "screenshot:" << reply.errorMessage();
        return image.convertToFormat(QImage::Format_RGB32);
    }

    void pointerMove(QPoint to) override {
        remoteDesktop("NotifyPointerMotionRelative", {double(to.x() - pointer_.x()), double(to.y() - pointer_.y())});
        pointer_ = to;
    }

    void pointerButton(int button) override {
        const int code = button == 3 ? 0x111 : button == 2 ? 0x112 : 0x110;  // BTN_RIGHT, BTN_MIDDLE, BTN_LEFT
        remoteDesktop("NotifyPointerButton", {code, true});
        QTest::qWait(80);
        remoteDesktop("NotifyPointerButton", {code, false});
    }

    void pressEscape() override { key(0xff1b); }

    // A single click is the extension's menu's, a double click activates the item.
    void clickToOpen(QPoint at) override { doubleClick(at); }

    QRect panel() const override { return {0, 0, panel::kScreen.width(), panelHeight_}; }
    // The part of the top bar where the extension puts status icons, the right by default; the
    // clock in the middle changes.
    QRect iconArea() const override {
        return {trayOnTheLeft_ ? 0 : panel::kScreen.width() * 2 / 3, 0, panel::kScreen.width() / 3, panelHeight_};
    }
    // The icons already there move aside for a new one.
    QRect locateIcon(const QImage& shot) override { return panel::newShape(withoutProgram(), shot, iconArea()); }

private slots:
    void everyWayToThePopoverWorksThreeTimesInARow_data() {
        QTest::addColumn<int>("desktop");
        QTest::addColumn<QString>("way");
        const QStringList ways = {"menu before any click", "double click", "single click, menu", "middle click", "right click"};
        for (const auto& [desktop, name] : {std::pair(Alone, "alone"), std::pair(AmongOthers, "among four other icons"),
                                             std::pair(TrayOnTheLeft, "tray on the left")})
            for (const QString& way : ways) QTest::addRow("%s: %s", name, qPrintable(way)) << int(desktop) << way;
    }

    void everyWayToThePopoverWorksThreeTimesInARow() {
        QFETCH(int, desktop);
        QFETCH(QString, way);
        if (desktop != desktop_) {
            desktop_ = desktop;
            arrangeError_ = arrange(Desktop(desktop));
            closeEverything();
        }
        QVERIFY2(arrangeError_.isEmpty(), qPrintable(arrangeError_));
        QVERIFY2(icon(), "our icon is not in the top bar: nothing to click");
        // The menu's entry opens the popover at the icon even before any click has told the
        // program where the icon is.
        const int times = way == "menu before any click" ? 1 : 3;
        for (int time = 1; time <= times; ++time) {
            const QString failed = tryWay(way);
            QVERIFY2(failed.isEmpty(), qPrintable(QStringLiteral("%1 (time %2 of %3): %4").arg(way).arg(time).arg(times).arg(failed)));
            closeEverything();
        }
    }

private:
    enum Desktop { Alone, AmongOthers, TrayOnTheLeft };

    // The desktop as a person may have it, with the program started afresh in it.
    QString arrange(Desktop desktop) {
        if (desktop != Alone && !others_) {
            const QString log = home_.filePath("other-items.log");
            others_ = &processes_.start({PQ_OTHER_ITEMS, "4"}, env_, log);
            if (!QTest::qWaitFor([&] { return panel::fileText(log).contains("READY 4"); }, kStartUp))
                return "the other applications' icons were not taken: " + panel::tail(log);
        }
        if (desktop == TrayOnTheLeft && !trayOnTheLeft_) {
            panel::run({"gsettings", "set", "org.gnome.shell.extensions.appindicator", "tray-pos", "left"}, env_);
            trayOnTheLeft_ = true;
        }
        if (desktop != Alone) {
            // Every other icon drawn where the extension's tray is.
            const bool drawn = QTest::qWaitFor(
                [&] {
                    const QImage shot = screenshot();
                    // The extension draws them a little dimmed.
                    for (QRgb colour : kOtherIconColours)
                        if (!iconArea().contains(panel::areaOfColour(shot.copy(panel()), colour, 60))) return false;
                    return true;
                },
                kStartUp);
            if (!drawn) return "the other applications' icons are not in the top bar's " + QString(trayOnTheLeft_ ? "left" : "right");
        }
        return restartProgram();
    }

    // What went wrong when the popover was opened that way, or nothing.
    QString tryWay(const QString& way) {
        const QPoint at = icon()->center();
        const QImage before = screenshot();
        const qsizetype asked = logged("show_settings_menu");
        if (way == "double click") {
            doubleClick(at);
            return openedAtTheIcon("a double click on the icon");
        }
        if (way == "middle click") {
            click(at, 2);
            return openedAtTheIcon("a middle click on the icon");
        }
        const bool right = way != "single click, menu";
        click(at, right ? 3 : 1);
        const QString how = right ? "a right click on the icon" : "a single click on the icon";
        QRect menu;
        if (const QString error = menuShown(before, asked, menu); !error.isEmpty()) return how + ": " + error;
        if (const QString entry = firstMenuEntry(); entry != "Open Pebblequart")
            return how + ": the menu's first entry is \"" + entry + "\", not \"Open Pebblequart\"";
        if (way == "right click") {
            pressEscape();
            return QTest::qWaitFor([&] { return !appearedNearIcon(before).isValid(); }, panel::kStep) ? QString()
                                                                                              : how + ": Escape left the menu open";
        }
        if (const QString error = chooseTopEntry(menu); !error.isEmpty()) return how + ": " + error;
        return openedAtTheIcon(how + " and the menu's \"Open Pebblequart\"");
    }

    QString openedAtTheIcon(const QString& how) {
        const std::optional<QRect> shown = settledPopover(panel::kStep);
        if (!shown) return how + " opened no popover";
        if (const QString wrong = placementProblem(*shown, icon()->center()); !wrong.isEmpty()) return how + ": " + wrong;
        if (const QString wrong = drawnProblem(*shown); !wrong.isEmpty()) return how + ": " + wrong;
        if (const QString wrong = keyboardProblem(); !wrong.isEmpty()) return how + ": " + wrong;
        return {};
    }

    // Whether the extension's menu for our item showed, and where, once it has stopped moving.
    QString menuShown(const QImage& before, qsizetype asked, QRect& menu) {
        QRect last;
        const bool shown = QTest::qWaitFor(
            [&] {
                last = std::exchange(menu, appearedNearIcon(before));
                return menu.width() >= 60 && menu.height() >= 30 && menu == last && logged("show_settings_menu") > asked;
            },
            panel::kStep);
        if (!shown)
            return menu.width() >= 60 && menu.height() >= 30
                       ? "something showed at " + describe(menu) + ", but the program's menu was not asked for"
                       : QStringLiteral("no menu showed") + (menu.isValid() ? " (the screen changed at " + describe(menu) + ")" : "");
        if (popover()) return "the popover opened beside the menu";
        return {};
    }

    // The label of the first visible entry of the menu the program serves the extension.
    QString firstMenuEntry() {
        QDBusConnection bus(busName_);
        QDBusMessage get = QDBusMessage::createMethodCall(owner_, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get");
        get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
        const QDBusMessage path = bus.call(get, QDBus::Block, 5000);
        if (path.type() != QDBusMessage::ReplyMessage || path.arguments().isEmpty()) return "(no Menu)";
        const QString menuPath = path.arguments().first().value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
        QDBusMessage layout = QDBusMessage::createMethodCall(owner_, menuPath, "com.canonical.dbusmenu", "GetLayout");
        layout << 0 << 1 << QStringList{"label", "visible", "type"};
        const QDBusMessage reply = bus.call(layout, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return "(no layout)";
        const QDBusArgument root = reply.arguments().at(1).value<QDBusArgument>();
        int id = 0;
        QVariantMap properties;
        root.beginStructure();
        root >> id >> properties;
        root.beginArray();
        QString first;
        while (!root.atEnd()) {
            QDBusVariant child;
            root >> child;
            const QDBusArgument entry = child.variant().value<QDBusArgument>();
            QVariantMap entryProperties;
            entry.beginStructure();
            entry >> id >> entryProperties;
            if (first.isNull() && entryProperties.value("visible", true).toBool() && entryProperties.value("type") != "separator")
                first = entryProperties.value("label").toString().remove('_');
        }
        return first.isNull() ? QStringLiteral("(nothing)") : first;
    }

    // A person's pointer goes down into the menu below the icon until the entry under it
    // lights up, and clicks it: the topmost entry.
    QString chooseTopEntry(const QRect& menu) {
        const int x = std::clamp(icon()->center().x(), menu.left() + 10, menu.right() - 10);
        const QImage still = screenshot();
        for (int y = std::max(menu.top(), panel().bottom() + 1) + 4; y < menu.top() + 100 && y < menu.bottom(); y += 6) {
            pointerMove({x, y});
            QRect lit;
            const bool lights = QTest::qWaitFor(
                [&] {
                    lit = panel::changedArea(still, screenshot(), menu);
                    return lit.width() >= 60 && lit.top() <= y && lit.bottom() >= y;
                },
                600);
            if (lights) {
                click({x, lit.center().y()});
                return {};
            }
        }
        return "no entry lit up under the pointer in the top of the menu " + describe(menu);
    }

    // Xwayland's display and its authority file, from the command line the shell gave it.
    bool findXwayland() {
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(shell_->processId()));
        if (!children.open(QIODevice::ReadOnly)) return false;
        for (const QByteArray& pid : children.readAll().split(' ')) {
            QFile cmdline("/proc/" + pid.trimmed() + "/cmdline");
            if (pid.trimmed().isEmpty() || !cmdline.open(QIODevice::ReadOnly)) continue;
            const QList<QByteArray> args = cmdline.readAll().split('\0');
            if (args.isEmpty() || !args.first().endsWith("Xwayland")) continue;
            for (qsizetype i = 1; i < args.size(); ++i) {
                if (args[i].startsWith(':')) display_ = QString::fromLocal8Bit(args[i]);
                if (args[i] == "-auth" && i + 1 < args.size()) authority_ = QString::fromLocal8Bit(args[i + 1]);
            }
        }
        return !display_.isEmpty();
    }

    QVariant shellProperty(const char* name, std::optional<bool> set = std::nullopt) {
        QDBusMessage call = QDBusMessage::createMethodCall("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties",
                                                           set ? "Set" : "Get");
        call << QStringLiteral("org.gnome.Shell") << QString::fromLatin1(name);
        if (set) call << QVariant::fromValue(QDBusVariant(*set));
        const QDBusMessage reply = QDBusConnection(busName_).call(call, QDBus::Block, 5000);
        if (set || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }

    // Real input through a remote desktop session; it shows a screen-sharing indicator in the
    // top bar, which moves the icons beside it, so it runs from before the program starts.
    QString startRemoteDesktop() {
        QDBusMessage create = QDBusMessage::createMethodCall("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                                                             "org.gnome.Mutter.RemoteDesktop", "CreateSession");
        const QDBusReply<QDBusObjectPath> session = QDBusConnection(busName_).call(create, QDBus::Block, 10000);
        if (!session.isValid()) return "no remote desktop session: " + session.error().message();
        rdSession_ = session.value().path();
        if (!remoteDesktop("Start", {})) return "the remote desktop session did not start";
        // Motion is relative and stops at the screen's edge: park the pointer in a known corner.
        remoteDesktop("NotifyPointerMotionRelative", {10000.0, 10000.0});
        pointer_ = QPoint(panel::kScreen.width() - 1, panel::kScreen.height() - 1);
        // A new session's first key can be lost.
        key(0xffe1);
        return {};
    }

    bool remoteDesktop(const char* method, const QVariantList& args) {
        QDBusMessage call = QDBusMessage::createMethodCall("org.gnome.Mutter.RemoteDesktop", rdSession_,
                                                           "org.gnome.Mutter.RemoteDesktop.Session", method);
        call.setArguments(args);
        return QDBusConnection(busName_).call(call, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
    }

    void key(uint keysym) {
        remoteDesktop("NotifyKeyboardKeysym", {keysym, true});
        QTest::qWait(50);
        remoteDesktop("NotifyKeyboardKeysym", {keysym, false});
    }

    QString display_;
    QString authority_;
    QString rdSession_;
    QPoint pointer_;
    int panelHeight_ = 0;
    int shots_ = 0;
    QProcess* shell_ = nullptr;
    QProcess* others_ = nullptr;
    // None yet: the checks above ran with the program as it started.
    int desktop_ = -1;
    QString arrangeError_;
    bool trayOnTheLeft_ = false;
    // The other applications' icons, as the helper draws them.
    static constexpr QRgb kOtherIconColours[] = {0xff2e7d32, 0xffef6c00, 0xff00838f, 0xffc62828};
};

QTEST_GUILESS_MAIN(GnomeShellPanelTest)
#include "gnome_panel_test.moc"
