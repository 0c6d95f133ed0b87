// The real program in sway 1.7 with swaybar holding a tray, the bar at the top and then at the
// bottom of the screen: sway headless on private buses and folders, with Xwayland. The
// headless seat has no input devices, so a small client of ours holds a virtual mouse and
// keyboard on it: clicks go through sway's seat commands, keys through that keyboard. sway
// refuses to run as root: as root, the session runs as the user nobody.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "panel/PanelChecks.h"

namespace {
using panel::kStartUp;
constexpr uid_t kNobody = 65534;

bool asRoot() { return ::geteuid() == 0; }

// Xwayland started as nobody creates the X socket folder when it is missing, owned by nobody,
// and an X server started by root later refuses that folder: make it as the system would.
bool ensureXSocketFolder() {
    const char* dir = "/tmp/.X11-unix";
    struct stat st {};
    if (::stat(dir, &st) != 0 && ::mkdir(dir, 01777) != 0) return false;
    if (::stat(dir, &st) != 0) return false;
    if (st.st_uid != 0 && ::chown(dir, 0, 0) != 0) return false;
    return ::chmod(dir, 01777) == 0;
}

bool giveToNobody(const QString& path) {
    std::error_code ec;
    if (::chown(QFile::encodeName(path).constData(), kNobody, kNobody) != 0) return false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path.toStdString(), ec))
        if (::lchown(entry.path().c_str(), kNobody, kNobody) != 0) return false;
    return !ec;
}

// A session bus that lets this test, root, in beside the session's user.
const char* const kSessionBus = R"(<busconfig><type>session</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>
<standard_session_servicedirs/>
<policy context="default"><allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/><allow user="*"/></policy></busconfig>
)";

const char* const kSwayConfig = R"(xwayland enable
output HEADLESS-1 mode %1x%2 position 0 0
for_window [app_id="pq-other-window"] floating enable, resize set 360 240, move position 100 300
bar {
  id tray
  position %3
  workspace_buttons no
  binding_mode_indicator no
  tray_output *
}
)";
}  // namespace

class SwayPanelTest : public panel::PanelChecks {
    Q_OBJECT
public:
    explicit SwayPanelTest(Edge edge) : PanelChecks(edge), position_(edge) {}

protected:
    QString startDesktop() override {
        if (const QString missing = panel::missingPrograms({"sway", "swaybar", "swaymsg", "grim", "Xwayland", "dbus-daemon"});
            !missing.isEmpty())
            return missing;
        if (const QString error = prepareHome(); !error.isEmpty()) return error;
        const QString runtime = home_.filePath("runtime");
        QFile config(home_.filePath("sway.config"));
        if (!config.open(QIODevice::WriteOnly) ||
            config.write(QString::fromLatin1(kSwayConfig)
                             .arg(panel::kScreen.width())
                             .arg(panel::kScreen.height())
                             .arg(position_ == Edge::Top ? "top" : "bottom")
                             .toUtf8()) <= 0)
            return "cannot write sway's configuration";
        config.close();
        QFile busConfig(home_.filePath("session-bus.conf"));
        if (!busConfig.open(QIODevice::WriteOnly) ||
            busConfig.write(QString::fromLatin1(kSessionBus).arg(runtime + "/bus").toUtf8()) <= 0)
            return "cannot write the bus's configuration";
        busConfig.close();
        if (asRoot()) {
            if (!ensureXSocketFolder()) return "cannot make /tmp/.X11-unix";
            if (!giveToNobody(home_.filePath(""))) return "cannot give the session's folder to nobody";
            if (QProcess::execute("setpriv", asSessionUser({"test", "-x", programPath()}).mid(1)) != 0)
                return "the user nobody cannot run " + programPath();
        }

        startInSession({"dbus-daemon", "--nofork", "--config-file=" + home_.filePath("session-bus.conf")}, env_);
        if (!QTest::qWaitFor([&] { return QFile::exists(runtime + "/bus"); }, 10000)) return "the private bus did not start";
        QProcessEnvironment swayEnv = env_;
        swayEnv.insert("WLR_BACKENDS", "headless");
        swayEnv.insert("WLR_LIBINPUT_NO_DEVICES", "1");
        swayEnv.insert("WLR_RENDERER", "pixman");
        swayEnv.insert("XDG_CURRENT_DESKTOP", "sway");
        const QString swayLog = home_.filePath("sway.log");
        startInSession({"sway", "-c", home_.filePath("sway.config")}, swayEnv, swayLog);
        const bool up = QTest::qWaitFor(
            [&] {
                const QStringList ipc = QDir(runtime).entryList({"sway-ipc.*.sock"}, QDir::System);
                const QStringList wayland = QDir(runtime).entryList({"wayland-?"}, QDir::System);
                if (ipc.isEmpty() || wayland.isEmpty()) return false;
                ipc_ = runtime + "/" + ipc.first();
                env_.insert("WAYLAND_DISPLAY", wayland.first());
                return true;
            },
            kStartUp);
        if (!up) return "sway did not start: " + panel::tail(swayLog);

        busName_ = QStringLiteral("sway-panel-test-%1").arg(position_ == Edge::Top ? "top" : "bottom");
        QDBusConnection bus = QDBusConnection::connectToBus(env_.value("DBUS_SESSION_BUS_ADDRESS"), busName_);
        if (!bus.isConnected()) return "cannot reach the private session bus: " + bus.lastError().message();
        if (!QTest::qWaitFor([&] { return bus.interface()->isServiceRegistered("org.kde.StatusNotifierWatcher").value(); }, kStartUp))
            return "swaybar took no StatusNotifierWatcher name: " + panel::tail(swayLog);

        // The X display sway gives its programs; Xwayland starts with the first X client.
        const QString displayFile = home_.filePath("display");
        swaymsg({"exec", "printf %s \"$DISPLAY\" > " + displayFile});
        if (!QTest::qWaitFor([&] { return QFileInfo(displayFile).size() > 0; }, 10000)) return "sway runs no Xwayland";
        QFile display(displayFile);
        display.open(QIODevice::ReadOnly);
        env_.insert("DISPLAY", QString::fromUtf8(display.readAll()).trimmed());

        // A mouse and a keyboard on the seat for the whole session.
        const QString inputLog = home_.filePath("input.log");
        input_ = &startInSession({PQ_VIRTUAL_INPUT}, env_, inputLog);
        if (!QTest::qWaitFor([&] { return panel::tail(inputLog).contains("READY"); }, 10000))
            return "no virtual mouse and keyboard: " + panel::tail(inputLog);

        QProcessEnvironment otherEnv = env_;
        otherEnv.insert("QT_QPA_PLATFORM", "wayland");
        startInSession({PQ_OTHER_WINDOW}, otherEnv, home_.filePath("other.log"));

        // Where the bar is: the workspace is the output less the bar.
        const QJsonObject rect = QJsonDocument::fromJson(swaymsg({"-t", "get_workspaces", "-r"}).toUtf8())
                                     .array()
                                     .first()
                                     .toObject()
                                     .value("rect")
                                     .toObject();
        const int top = rect.value("y").toInt(), bottom = top + rect.value("height").toInt();
        panel_ = position_ == Edge::Top ? QRect(0, 0, panel::kScreen.width(), top)
                                    : QRect(0, bottom, panel::kScreen.width(), panel::kScreen.height() - bottom);
        if (panel_.height() < 10 || panel_.height() > 60) return "no bar at the " + QString(position_ == Edge::Top ? "top" : "bottom");

        if (!(asRoot() ? x_.openAs(kNobody, env_.value("DISPLAY")) : x_.open(env_.value("DISPLAY")))) return "cannot reach Xwayland at " + env_.value("DISPLAY");
        const bool shown = QTest::qWaitFor(
            [&] { return panel::areaOfColour(screenshot(), panel::kOtherWindowColour).width() >= 300; }, kStartUp);
        return shown ? QString() : QStringLiteral("the other application's window did not show");
    }

    QProcessEnvironment programEnvironment() const override {
        QProcessEnvironment appEnv = env_;
        appEnv.insert("XDG_SESSION_TYPE", "wayland");
        appEnv.insert("XDG_CURRENT_DESKTOP", "sway");
        return appEnv;
    }

    // As root, the session's user is nobody.
    QStringList asSessionUser(const QStringList& argv) const override {
        return asRoot() ? QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--pdeathsig=TERM", "--"} + argv
                        : argv;
    }

    QImage screenshot() override {
        const QString path = home_.filePath("shot.png");
        run({"grim", path});
        QImage image(path);
        QFile::remove(path);
        return image.convertToFormat(QImage::Format_RGB32);
    }

    void pointerMove(QPoint to) override {
        swaymsg({"seat", "seat0", "cursor", "set", QString::number(to.x()), QString::number(to.y())});
    }

    void pointerClick(QPoint at, int button) override {
        const QString name = QStringLiteral("button%1").arg(button);
        pointerMove(at);
        QTest::qWait(150);
        swaymsg({"seat", "seat0", "cursor", "press", name});
        QTest::qWait(80);
        swaymsg({"seat", "seat0", "cursor", "release", name});
    }

    void pressEscape() override {
        input_->write("key 1\n");
        input_->waitForBytesWritten(5000);
    }

    QRect panel() const override { return panel_; }

private:
    QString run(const QStringList& argv) { return panel::run(asSessionUser(argv), env_); }
    QString swaymsg(const QStringList& args) { return run(QStringList{"swaymsg", "-s", ipc_} + args); }

    const Edge position_;
    QString ipc_;
    QRect panel_;
    QProcess* input_ = nullptr;
};

class SwayBarAtTheTop : public SwayPanelTest {
    Q_OBJECT
public:
    SwayBarAtTheTop() : SwayPanelTest(Edge::Top) {}
};

class SwayBarAtTheBottom : public SwayPanelTest {
    Q_OBJECT
public:
    SwayBarAtTheBottom() : SwayPanelTest(Edge::Bottom) {}
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    SwayBarAtTheTop top;
    SwayBarAtTheBottom bottom;
    const int failedAtTheTop = QTest::qExec(&top, argc, argv);
    return failedAtTheTop + QTest::qExec(&bottom, argc, argv);
}

#include "sway_panel_test.moc"
