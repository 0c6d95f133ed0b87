// The real program in GNOME Shell 43 with the AppIndicator extension, as Ubuntu's desktop and
// many GNOME users run tray programs: the shell headless on Wayland, with Xwayland, on private
// buses and folders. Real pointer and key events come through mutter's remote desktop
// interface; screenshots come from the shell's screenshot service, which this test may use as
// the desktop's screenshot tool does, by owning that tool's name on the private bus.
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

    QString startProgram() override {
        itemActivated_ = false;
        return PanelChecks::startProgram();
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

    void pointerClick(QPoint at, int button) override {
        pointerMove(at);
        QTest::qWait(150);
        const int code = button == 3 ? 0x111 : 0x110;  // BTN_RIGHT, BTN_LEFT
        remoteDesktop("NotifyPointerButton", {code, true});
        QTest::qWait(80);
        remoteDesktop("NotifyPointerButton", {code, false});
    }

    void pressEscape() override { key(0xff1b); }

    // The extension sends Activate for the first click on an item; once the item has taken it,
    // a single click is the extension's menu's and a double click activates.
    void clickToOpen(QPoint at) override {
        if (std::exchange(itemActivated_, true))
            doubleClick(at);
        else
            click(at);
    }

    bool rightClickShowsAMenu() const override { return false; }
    QRect panel() const override { return {0, 0, panel::kScreen.width(), panelHeight_}; }
    // The right-hand part of the top bar, where status icons go; the clock in the middle changes.
    QRect iconArea() const override { return {panel::kScreen.width() * 2 / 3, 0, panel::kScreen.width() / 3, panelHeight_}; }

private:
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
    bool itemActivated_ = false;
    QProcess* shell_ = nullptr;
};

QTEST_GUILESS_MAIN(GnomeShellPanelTest)
#include "gnome_panel_test.moc"
