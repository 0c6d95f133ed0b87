/*
 * Brings up a headless sway session for the panel checks, one step after another, each waiting for
 * the one before. It writes the bus, sway and bar configurations and, as root, readies the X
 * socket folder and hands the session's folder to nobody. It then starts a private bus, sway, the
 * bar, Xwayland (learned through sway), the virtual input client and the other window. The bar's
 * strip is read from the workspace's place. Commands go through run, so as root they run as
 * nobody; swaymsg needs ipc_ and pressEscape needs input_, and startDesktop sets both.
 */
#include "panel/SwayDesktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace panel {

namespace {
// The same uid and gid that asSessionUser passes to setpriv.
constexpr uid_t kNobody = 65534;

bool asRoot() { return ::geteuid() == 0; }

// Xwayland started as nobody creates the X socket folder when it is missing, owned by nobody,
// and an X server started by root later refuses that folder: make it as the system would.
bool ensureXSocketFolder() {
    const char* dir = "/tmp/.X11-unix";
    struct stat st {};
    // mkdir's mode is narrowed by the umask, so the chmod at the end is what sets 01777 whether
    // the folder was just made or already there.
    if (::stat(dir, &st) != 0 && ::mkdir(dir, 01777) != 0) return false;
    if (::stat(dir, &st) != 0) return false;
    // A folder left owned by nobody goes back to root before its mode is set.
    if (st.st_uid != 0 && ::chown(dir, 0, 0) != 0) return false;
    return ::chmod(dir, 01777) == 0;
}

// lchown changes links themselves, not what they point to; an error while walking the tree ends
// the loop, and the final check then returns false.
bool giveToNobody(const QString& path) {
    std::error_code ec;
    if (::chown(QFile::encodeName(path).constData(), kNobody, kNobody) != 0) return false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path.toStdString(), ec))
        if (::lchown(entry.path().c_str(), kNobody, kNobody) != 0) return false;
    return !ec;
}

// True only when every byte of the UTF-8 text was written.
bool writeFile(const QString& path, const QString& text) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) == text.toUtf8().size();
}

// A session bus that lets this test, root, in beside the session's user.
const char* const kSessionBus = R"(<busconfig><type>session</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>
<standard_session_servicedirs/>
<policy context="default"><allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/><allow user="*"/></policy></busconfig>
)";

// The other window floats at 100,300 and is 360 wide, so the later check for at least 300 magenta
// columns can find it.
const char* const kSwayConfig = R"(xwayland enable
output HEADLESS-1 mode %1x%2 position 0 0
for_window [app_id="pq-other-window"] floating enable, resize set 360 240, move position 100 300
)";

// Appended to sway's configuration only for swaybar; %1 is "top" or "bottom".
const char* const kSwaybar = R"(bar {
  id tray
  position %1
  workspace_buttons no
  binding_mode_indicator no
  tray_output *
}
)";

// The bar of waybar's stock configuration, with the modules a headless session has: sway's
// workspaces and window title, the clock, the tray with its stock settings.
const char* const kWaybar = R"({
  "position": "%1",
  "height": 30,
  "spacing": 4,
  "modules-left": ["sway/workspaces", "sway/mode"],
  "modules-center": ["sway/window"],
  "modules-right": ["clock", "tray"],
  "tray": { "spacing": 10 }
}
)";
// Passed to waybar with -s, so startDesktop stops early when it is missing.
const char* const kWaybarStyle = "/etc/xdg/waybar/style.css";
}  // namespace

QString SwayDesktop::startDesktop() {
    const bool waybar = bar_ == Bar::Waybar;
    if (const QString missing = missingPrograms({"sway", waybar ? "waybar" : "swaybar", "swaymsg", "grim", "Xwayland", "dbus-daemon"});
        !missing.isEmpty())
        return missing;
    if (waybar && !QFile::exists(kWaybarStyle)) return QStringLiteral("waybar's stock style is missing: ") + kWaybarStyle;
    if (const QString error = prepareHome(); !error.isEmpty()) return error;
    const QString runtime = home_.filePath("runtime");
    // The output is sized from kScreen, so screenshots and the bar's strip share one coordinate
    // space.
    const QString config = QString::fromLatin1(kSwayConfig).arg(kScreen.width()).arg(kScreen.height()) +
                           (waybar ? QString() : QString::fromLatin1(kSwaybar).arg(edgeName()));
    if (!writeFile(home_.filePath("sway.config"), config) ||
        (waybar && !writeFile(home_.filePath("waybar.json"), QString::fromLatin1(kWaybar).arg(edgeName()))))
        return "cannot write the bar's configuration";
    if (!writeFile(home_.filePath("session-bus.conf"), QString::fromLatin1(kSessionBus).arg(runtime + "/bus")))
        return "cannot write the bus's configuration";
    // sway refuses to run as root, so the session's files and the program must be usable by
    // nobody.
    if (asRoot()) {
        if (!ensureXSocketFolder()) return "cannot make /tmp/.X11-unix";
        if (!giveToNobody(home_.filePath(""))) return "cannot give the session's folder to nobody";
        // mid(1) drops the leading "setpriv", which QProcess::execute takes as the program; a
        // nonzero exit means nobody cannot run the program.
        if (QProcess::execute("setpriv", asSessionUser({"test", "-x", programPath()}).mid(1)) != 0)
            return "the user nobody cannot run " + programPath();
    }

    // session-bus.conf listens at runtime/bus, so that socket appearing shows the bus is up.
    startInSession({"dbus-daemon", "--nofork", "--config-file=" + home_.filePath("session-bus.conf")}, env_);
    if (!QTest::qWaitFor([&] { return QFile::exists(runtime + "/bus"); }, 10000)) return "the private bus did not start";
    QProcessEnvironment swayEnv = env_;
    swayEnv.insert("WLR_BACKENDS", "headless");
    swayEnv.insert("WLR_LIBINPUT_NO_DEVICES", "1");
    swayEnv.insert("WLR_RENDERER", "pixman");
    swayEnv.insert("XDG_CURRENT_DESKTOP", "sway");
    const QString swayLog = home_.filePath("sway.log");
    startInSession({"sway", "-c", home_.filePath("sway.config")}, swayEnv, swayLog);
    // Besides waiting, this records the first sway IPC socket in ipc_ and the first one-character
    // wayland socket as WAYLAND_DISPLAY.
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
    if (!up) return "sway did not start: " + tail(swayLog);
    // Needs ipc_ from the wait above, since waybar reaches sway through SWAYSOCK.
    if (const QString error = startBar(runtime); !error.isEmpty()) return error;

    // The X display sway gives its programs; Xwayland starts with the first X client.
    const QString displayFile = home_.filePath("display");
    // exec runs the shell inside sway's environment, so the file holds the DISPLAY sway gives its
    // clients; waiting for a non-empty file also waits for Xwayland's display to be named.
    swaymsg({"exec", "printf %s \"$DISPLAY\" > " + displayFile});
    if (!QTest::qWaitFor([&] { return QFileInfo(displayFile).size() > 0; }, 10000)) return "sway runs no Xwayland";
    env_.insert("DISPLAY", fileText(displayFile).trimmed());

    // A mouse and a keyboard on the seat for the whole session.
    const QString inputLog = home_.filePath("input.log");
    // Kept for pressEscape, which writes to this client's standard input.
    input_ = &startInSession({PQ_VIRTUAL_INPUT}, env_, inputLog);
    if (!QTest::qWaitFor([&] { return tail(inputLog).contains("READY"); }, 10000))
        return "no virtual mouse and keyboard: " + tail(inputLog);

    QProcessEnvironment otherEnv = env_;
    otherEnv.insert("QT_QPA_PLATFORM", "wayland");
    startInSession({PQ_OTHER_WINDOW}, otherEnv, home_.filePath("other.log"));

    // Where the bar is, once it is there: the workspace is the output less the bar.
    const bool barShown = QTest::qWaitFor(
        [&] {
            // Example: a 30-pixel bar at the top leaves a workspace at y 30, so panel_ is
            // (0,0,1280,30); at the bottom a workspace of height 770 gives (0,770,1280,30).
            const QJsonObject rect = QJsonDocument::fromJson(swaymsg({"-t", "get_workspaces", "-r"}).toUtf8())
                                         .array()
                                         .first()
                                         .toObject()
                                         .value("rect")
                                         .toObject();
            const int top = rect.value("y").toInt(), bottom = top + rect.value("height").toInt();
            panel_ = position_ == Edge::Top ? QRect(0, 0, kScreen.width(), top)
                                            : QRect(0, bottom, kScreen.width(), kScreen.height() - bottom);
            // Before the bar is there the strip is 0 high at the top or 800 at the bottom, and
            // both fall outside 10 to 60, so the wait goes on.
            return panel_.height() >= 10 && panel_.height() <= 60;
        },
        kStartUp);
    if (!barShown) return "no bar at the " + edgeName();

    // As root, Xwayland belongs to nobody and lets in only that user.
    if (!(asRoot() ? x_.openAs(kNobody, env_.value("DISPLAY")) : x_.open(env_.value("DISPLAY"))))
        return "cannot reach Xwayland at " + env_.value("DISPLAY");
    const bool shown = QTest::qWaitFor([&] { return areaOfColour(screenshot(), kOtherWindowColour).width() >= 300; }, kStartUp);
    return shown ? QString() : QStringLiteral("the other application's window did not show");
}

// swaybar is started by sway itself, so its output is in sway's log; waybar gets its own log.
QString SwayDesktop::startBar(const QString& runtime) {
    // swaybar is sway's own; waybar runs as a sway session runs it, from the session's start.
    const QString log = home_.filePath(bar_ == Bar::Waybar ? "waybar.log" : "sway.log");
    if (bar_ == Bar::Waybar) {
        QProcessEnvironment barEnv = env_;
        barEnv.insert("SWAYSOCK", ipc_);
        barEnv.insert("XDG_CURRENT_DESKTOP", "sway");
        startInSession({"waybar", "-c", home_.filePath("waybar.json"), "-s", kWaybarStyle}, barEnv, log);
    }
    // The name differs for each bar and edge, so each desktop's checks use a separate connection.
    busName_ = QStringLiteral("%1-panel-test-%2").arg(bar_ == Bar::Waybar ? "waybar" : "sway", edgeName());
    QDBusConnection bus = QDBusConnection::connectToBus("unix:path=" + runtime + "/bus", busName_);
    if (!bus.isConnected()) return "cannot reach the private session bus: " + bus.lastError().message();
    // The bar's tray takes the watcher name; until it does, the program's status item has nowhere
    // to register.
    if (!QTest::qWaitFor([&] { return bus.interface()->isServiceRegistered("org.kde.StatusNotifierWatcher").value(); }, kStartUp))
        return QStringLiteral("%1 took no StatusNotifierWatcher name: ").arg(bar_ == Bar::Waybar ? "waybar" : "swaybar") + tail(log);
    return {};
}

QProcessEnvironment SwayDesktop::programEnvironment() const {
    QProcessEnvironment appEnv = env_;
    appEnv.insert("XDG_SESSION_TYPE", "wayland");
    appEnv.insert("XDG_CURRENT_DESKTOP", "sway");
    return appEnv;
}

QStringList SwayDesktop::asSessionUser(const QStringList& argv) const {
    // As root, commands run as nobody with no extra groups and get TERM when this process dies.
    return asRoot() ? QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--pdeathsig=TERM", "--"} + argv
                    : argv;
}

// grim writes a PNG that is loaded and removed; converting to RGB32 gives every screenshot one
// pixel format, and a failed capture leaves a null image.
QImage SwayDesktop::screenshot() {
    const QString path = home_.filePath("shot.png");
    run({"grim", path});
    QImage image(path);
    QFile::remove(path);
    return image.convertToFormat(QImage::Format_RGB32);
}

void SwayDesktop::pointerMove(QPoint to) { swaymsg({"seat", "seat0", "cursor", "set", QString::number(to.x()), QString::number(to.y())}); }

// A name such as "button1" is pressed, held 80 ms as a hand would, then released, all on seat0's
// cursor.
void SwayDesktop::pointerButton(int button) {
    const QString name = QStringLiteral("button%1").arg(button);
    swaymsg({"seat", "seat0", "cursor", "press", name});
    QTest::qWait(80);
    swaymsg({"seat", "seat0", "cursor", "release", name});
}

// The line goes to the virtual keyboard client, whose standard input stays open for the session.
void SwayDesktop::pressEscape() {
    input_->write("key 1\n");
    input_->waitForBytesWritten(5000);
}

// Wraps every command in asSessionUser, so it runs as the session's user with its environment.
QString SwayDesktop::run(const QStringList& argv) { return panel::run(asSessionUser(argv), env_); }

// -s points swaymsg at this session's own IPC socket and not at any other sway running on the
// machine.
QString SwayDesktop::swaymsg(const QStringList& args) { return run(QStringList{"swaymsg", "-s", ipc_} + args); }

}  // namespace panel
