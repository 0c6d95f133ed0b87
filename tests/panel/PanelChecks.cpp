/*
 * Helpers and a Qt Test fixture that run a desktop session with its panel, start the program in it
 * and check its status icon and popover from outside. Child processes are started and torn down
 * together, D-Bus is asked who owns the status item, X is read through xcb for window positions
 * and full-screen screenshots, and the screenshots are compared pixel by pixel. PanelChecks ties
 * these together: initTestCase starts the desktop, takes a baseline screenshot without the
 * program, then starts the program and finds its icon. Each check then clicks, presses keys and
 * compares the screen and the analytics log against that baseline.
 */
#include "panel/PanelChecks.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "support/Contrast.h"

namespace panel {

// ---- processes ----------------------------------------------------------------------------

SessionProcesses::SessionProcesses() { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

// Each process is owned by a unique_ptr in processes_, so the returned reference stays valid until
// stopAll clears the vector.
QProcess& SessionProcesses::start(const QStringList& argv, const QProcessEnvironment& env, const QString& logFile) {
    processes_.push_back(std::make_unique<QProcess>());
    QProcess& p = *processes_.back();
    p.setProcessEnvironment(env);
    // With no log file both channels are discarded; with one, stderr is merged into stdout and
    // appended, so restarts add to the same log.
    if (logFile.isEmpty()) {
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
    } else {
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setStandardOutputFile(logFile, QIODevice::Append);
    }
    // Should this process die before it ends them, they end too.
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // argv must hold at least the program path, since first() on an empty list is not allowed.
    p.start(argv.first(), argv.mid(1));
    // The result of waitForStarted is not checked; a program that failed to start is returned as a
    // NotRunning QProcess.
    p.waitForStarted(10000);
    return p;
}

// Asks politely first and waits up to 10 s, then kills and waits up to 5 s more; a process that
// has already ended is left alone.
void SessionProcesses::stop(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    p.terminate();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

namespace {
// This process's children that no QProcess of ours owns: orphans of what a session started.
std::vector<pid_t> adoptedChildren(const std::vector<pid_t>& own) {
    // Lists every numeric entry of /proc and keeps those whose parent pid is this process,
    // skipping the pids in `own`.
    std::vector<pid_t> out;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        // Non-numeric entries such as "self" fail toInt and are skipped, as are processes this
        // object already tracks.
        if (!isPid || std::find(own.begin(), own.end(), pid) != own.end()) continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        // The command name in parentheses may contain spaces, so parsing starts after the last
        // ')': "1234 (a b) S 99 …" becomes "S 99 …", making field 0 the state and field 1 the
        // parent pid.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // Processes that vanish between listing and reading fail to open and are skipped earlier;
        // this keeps only those whose parent pid equals ours.
        if (fields.size() > 1 && fields[1].toInt() == ::getpid()) out.push_back(pid);
    }
    return out;
}
}  // namespace

// Tears down the session: tracked processes in reverse start order, then any orphans that were
// reparented to this subreaper, first with SIGTERM and then with SIGKILL.
void SessionProcesses::stopAll() {
    std::vector<pid_t> own;
    // Pids are collected before stopping, since a finished QProcess no longer reports its process
    // id.
    for (const auto& p : processes_) own.push_back(static_cast<pid_t>(p->processId()));
    // Reverse order stops the most recently started processes first, before whatever they depend
    // on.
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) stop(**it);
    processes_.clear();
    // Orphans are found here only because the constructor made this process a child subreaper, so
    // they were reparented to it.
    for (pid_t pid : adoptedChildren(own)) ::kill(pid, SIGTERM);
    QElapsedTimer t;
    t.start();
    std::vector<pid_t> left;
    // Polls every 50 ms for up to 5 s; waitpid with WNOHANG returns 0 for a child still running
    // and reaps one that has exited.
    do {
        left.clear();
        for (pid_t pid : adoptedChildren(own))
            if (::waitpid(pid, nullptr, WNOHANG) == 0) left.push_back(pid);
        if (!left.empty()) QThread::msleep(50);
    } while (!left.empty() && t.elapsed() < 5000);
    // Whatever still runs after 5 s is killed and reaped with a blocking wait, so no zombie
    // outlives the session.
    for (pid_t pid : left) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// Returns the unique bus name behind the first registered name with this pid's StatusNotifierItem
// prefix, or an empty string if none is registered.
QString statusItemOwner(const QDBusConnection& bus, qint64 pid) {
    // The trailing '-' keeps pid 12 from matching a name made for pid 123; e.g. pid 1234 gives the
    // prefix "org.kde.StatusNotifierItem-1234-".
    const QString prefix = QStringLiteral("org.kde.StatusNotifierItem-%1-").arg(pid);
    for (const QString& name : bus.interface()->registeredServiceNames().value())
        if (name.startsWith(prefix)) return bus.interface()->serviceOwner(name).value();
    return {};
}

// Returns an empty string when the watcher lists an item owned by `owner`, and otherwise a message
// that says why not.
QString watcherListing(const QDBusConnection& bus, const QString& owner) {
    QDBusMessage get = QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                                      "org.freedesktop.DBus.Properties", "Get");
    get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
    const QDBusReply<QDBusVariant> reply = bus.call(get, QDBus::Block, 5000);
    // A watcher that is missing or times out after 5 s is reported as not answering, not as an
    // item that is absent.
    if (!reply.isValid()) return "the status watcher does not answer: " + reply.error().message();
    const QStringList entries = reply.value().variant().toStringList();
    // An entry is a bus name, alone or with the item's path ("name/path", or GNOME's "name@/path").
    for (const QString& entry : entries) {
        // Takes the bus-name part of each entry: ":1.42/StatusNotifierItem" gives ":1.42", and
        // "org.x@/path" first gives "org.x@" and then "org.x".
        const QString name = entry.section('/', 0, 0).section('@', 0, 0);
        // Unique names beginning with ':' are compared directly; well-known names are first
        // resolved to their current owner.
        if ((name.startsWith(':') ? name : bus.interface()->serviceOwner(name).value()) == owner) return {};
    }
    // The message lists every entry the watcher reported, so a failure shows what it holds in
    // place of ours.
    return QStringLiteral("the panel's host does not list the program's status item (%1) among its items [%2]")
        .arg(owner, entries.join(", "));
}

// Returns an empty string when every name resolves on PATH, and otherwise one message naming all
// that are missing.
QString missingPrograms(const QStringList& names) {
    QStringList missing;
    for (const QString& name : names)
        if (QStandardPaths::findExecutable(name).isEmpty()) missing << name;
    return missing.isEmpty() ? QString() : "not installed: " + missing.join(", ") + " (scripts/install-deps build test)";
}

// Runs a command to completion and returns its stdout decoded as UTF-8, with stderr discarded.
QString run(const QStringList& argv, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(argv.first(), argv.mid(1));
    // After 10 s the command is killed and an empty string is returned, the same result as a
    // command that prints nothing.
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(2000);
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Polls for up to kStartUp ms; `owner` is rewritten on every poll, so it holds the item's owner on
// success and stays empty on a timeout.
QString waitForStatusItem(const QDBusConnection& bus, const QProcess& program, const QString& log, QString& owner) {
    const bool published =
        QTest::qWaitFor([&] { return !(owner = statusItemOwner(bus, program.processId())).isEmpty(); }, kStartUp);
    return published ? QString() : "the program published no status item: " + tail(log);
}

QString fileText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Reads the whole file into memory; a file that cannot be opened gives an empty string.
QString tail(const QString& path, int lines) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList all = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    return all.mid(std::max<qsizetype>(0, all.size() - lines)).join(" | ");
}

// ---- X windows ----------------------------------------------------------------------------

XDisplay::~XDisplay() {
    // A failed open or openAs leaves c_ null, so only a live connection is disconnected.
    if (c_) xcb_disconnect(c_);
}

// xcb_connect returns a connection object even on failure, so errors are found with
// xcb_connection_has_error and leave c_ null.
bool XDisplay::open(const QString& display, const QString& authority) {
    // XAUTHORITY is set for this whole process before connecting, because that variable is where
    // xcb looks for the authority file.
    if (!authority.isEmpty()) qputenv("XAUTHORITY", QFile::encodeName(authority));
    c_ = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(c_)) {
        xcb_disconnect(c_);
        c_ = nullptr;
    }
    return c_ != nullptr;
}

// Connects to the display's local socket while the effective uid is `user`, so the server treats
// this client as that user.
bool XDisplay::openAs(uid_t user, const QString& display) {
    // The server takes a local client's user from the socket's credentials, fixed when it connects.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The display number picks the socket: ":1.0" gives "1.0", then "1", then "/tmp/.X11-unix/X1".
    const QByteArray path = "/tmp/.X11-unix/X" + display.mid(display.indexOf(':') + 1).section('.', 0, 0).toLatin1();
    qstrncpy(address.sun_path, path.constData(), sizeof address.sun_path);
    const uid_t self = ::geteuid();
    // connect runs only if seteuid succeeded, and the earlier uid is restored before anything else
    // happens.
    bool connected = ::seteuid(user) == 0;
    connected = connected && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Carrying on under another uid would make every later file and socket access wrong, so a
    // failed restore ends the process.
    if (::seteuid(self) != 0) qFatal("cannot become uid %u again", unsigned(self));
    if (!connected) {
        ::close(fd);
        return false;
    }
    // The connected socket is handed to xcb, which speaks the X protocol over it from here on.
    c_ = xcb_connect_to_fd(fd, nullptr);
    if (xcb_connection_has_error(c_)) {
        xcb_disconnect(c_);
        c_ = nullptr;
    }
    return c_ != nullptr;
}

namespace {
bool isProgramWindow(xcb_connection_t* c, xcb_window_t w) {
    // WM_CLASS holds NUL-separated strings; up to 64 32-bit units, that is 256 bytes, are read,
    // enough for both parts.
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr);
    bool ours = false;
    if (r) {
        // A window without the property, or one whose request failed, gives a null reply and
        // counts as not ours.
        const QByteArray value(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
        // Matches either part of WM_CLASS exactly against the program's name.
        ours = value.split('\0').contains("pebblequart");
        free(r);
    }
    return ours;
}

// Only windows that are mapped and have all their ancestors mapped count as viewable; a failed
// query counts as not viewable.
bool isViewable(xcb_connection_t* c, xcb_window_t w) {
    xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    return viewable;
}

// Returns the direct children in the server's stacking order, bottom first, or nothing if the
// query fails.
std::vector<xcb_window_t> childrenOf(xcb_connection_t* c, xcb_window_t w) {
    std::vector<xcb_window_t> out;
    xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (t) {
        const xcb_window_t* k = xcb_query_tree_children(t);
        out.assign(k, k + xcb_query_tree_children_length(t));
        free(t);
    }
    return out;
}
}  // namespace

// Returns the screen rectangle of each viewable window whose WM_CLASS names the program, searched
// among top-level windows and their direct children.
std::vector<XWindow> XDisplay::programWindows() {
    std::vector<XWindow> out;
    if (!c_) return out;
    // The first screen's root is used; screenshots use the same screen.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    // Top-level windows, and the windows a window manager has framed one level down.
    std::vector<xcb_window_t> candidates;
    for (xcb_window_t top : childrenOf(c_, root)) {
        // Unmapped top-level windows are skipped together with all their children.
        if (!isViewable(c_, top)) continue;
        candidates.push_back(top);
        for (xcb_window_t inner : childrenOf(c_, top)) candidates.push_back(inner);
    }
    for (xcb_window_t w : candidates) {
        // Inner windows are checked for being viewable too, since a frame can be mapped while its
        // client is not.
        if (!isViewable(c_, w) || !isProgramWindow(c_, w)) continue;
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
        // The geometry's x and y are relative to the parent, which is a frame under a window
        // manager, so the origin is translated to root coordinates instead.
        xcb_translate_coordinates_reply_t* t =
            xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, root, 0, 0), nullptr);
        // A window that disappears between the requests loses one of the replies and is left out,
        // not reported with a zero rectangle.
        if (g && t) out.push_back({w, QRect(t->dst_x, t->dst_y, g->width, g->height)});
        free(g);
        free(t);
    }
    return out;
}

// Grabs the whole root window at once; a missing connection or a reply in an unexpected format
// gives a null image.
QImage XDisplay::screenshot() {
    if (!c_) return {};
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    xcb_get_image_reply_t* r = xcb_get_image_reply(
        c_,
        xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, screen->width_in_pixels, screen->height_in_pixels,
                      ~0u),
        nullptr);
    // The reply must be depth 24 and exactly 4 bytes a pixel: a 1920x1080 screen needs 8,294,400
    // bytes, or nothing is kept.
    QImage image;
    // A 24-bit screen has 32 bits a pixel, blue first: Qt's RGB32.
    if (r && r->depth == 24 && xcb_get_image_data_length(r) == screen->width_in_pixels * screen->height_in_pixels * 4)
        image = QImage(xcb_get_image_data(r), screen->width_in_pixels, screen->height_in_pixels, QImage::Format_RGB32).copy();
    // copy() was made before this free, because the QImage only wrapped the reply's buffer.
    free(r);
    return image;
}

// ---- pixels -------------------------------------------------------------------------------

namespace {
// Sum of the absolute RGB channel differences, from 0 to 765, with alpha ignored; the threshold 48
// used below is about 16 a channel.
int distance(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}
}  // namespace

// Returns the bounding box of the pixels inside `within` that differ by more than 48 and lie in
// none of the `excluding` rectangles, or a null rect if none do.
QRect changedArea(const QImage& a, const QImage& b, const QRect& within, const std::vector<QRect>& excluding) {
    // A screenshot that failed shows nothing new.
    if (a.isNull() || a.size() != b.size()) return {};
    QRect box;
    // Clipped to the image, so a `within` that runs off screen reads no pixels outside it.
    const QRect area = within & a.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            // Small differences such as dithering or antialiasing shifts are ignored by the 48
            // threshold.
            if (distance(a.pixel(x, y), b.pixel(x, y)) <= 48) continue;
            if (std::any_of(excluding.begin(), excluding.end(), [&](const QRect& r) { return r.contains(x, y); })) continue;
            // Growing one bounding box means a single stray pixel far away widens the result to
            // reach it.
            box |= QRect(x, y, 1, 1);
        }
    return box;
}

QRect areaOfColour(const QImage& image, QRgb colour, int tolerance) {
    // Returns the bounding box of every pixel within `tolerance` of `colour`, anywhere in the
    // image, not one connected region.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (distance(image.pixel(x, y) | 0xff000000, colour | 0xff000000) <= tolerance) box |= QRect(x, y, 1, 1);
    return box;
}

// Returns the bounding box of the pixels in `area` that differ by more than 48 from the area's
// commonest colour.
QRect inkIn(const QImage& image, const QRect& area) {
    const std::optional<QRgb> backdrop = commonestColour(image, area);
    QRect box;
    // An area that lies wholly off the image has no commonest colour and gives a null rect.
    if (!backdrop) return box;
    const QRect r = area & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (distance(image.pixel(x, y) | 0xff000000, *backdrop) > 48) box |= QRect(x, y, 1, 1);
    return box;
}

namespace {
// The drawn shapes of `area` one beside the other: runs of columns that hold anything but the
// area's commonest colour, a few empty columns apart at most. Shapes the area's sides cut are
// left out: what shows of them changes as they move.
std::vector<QRect> shapesIn(const QImage& image, const QRect& area) {
    // Columns are scanned left to right; a column counts when any of its pixels differs from the
    // backdrop by more than 48.
    std::vector<QRect> shapes;
    const std::optional<QRgb> backdrop = commonestColour(image, area);
    if (!backdrop) return shapes;
    const QRect r = area & image.rect();
    QRect shape;
    // Starts far to the left so the first inked column is not measured against a real earlier
    // column.
    int lastInk = r.left() - 100;
    for (int x = r.left(); x <= r.right(); ++x) {
        QRect column;
        for (int y = r.top(); y <= r.bottom(); ++y)
            if (distance(image.pixel(x, y) | 0xff000000, *backdrop) > 48) column |= QRect(x, y, 1, 1);
        if (!column.isValid()) continue;
        // A gap of more than 4 starts a new shape: ink at x 10 and then x 15 gives a gap of 5 and
        // two shapes, while x 14 would join them.
        if (shape.isValid() && x - lastInk > 4) {
            shapes.push_back(shape);
            shape = QRect();
        }
        shape |= column;
        lastInk = x;
    }
    if (shape.isValid()) shapes.push_back(shape);
    // Shapes that touch either side of the clipped area are dropped, because only part of them is
    // seen.
    std::erase_if(shapes, [&](const QRect& cut) { return cut.left() == r.left() || cut.right() == r.right(); });
    return shapes;
}

// Whether two shapes look alike, wherever each is.
bool alike(const QImage& a, const QRect& ra, const QImage& b, const QRect& rb) {
    // Shapes of different sizes never match, even when one is only a pixel larger.
    if (ra.size() != rb.size()) return false;
    int differing = 0;
    for (int dy = 0; dy < ra.height(); ++dy)
        for (int dx = 0; dx < ra.width(); ++dx)
            if (distance(a.pixel(ra.x() + dx, ra.y() + dy), b.pixel(rb.x() + dx, rb.y() + dy)) > 48) ++differing;
    // Up to 2% of pixels may differ: a 20x20 shape of 400 pixels allows 8.
    return differing * 50 <= ra.width() * ra.height();
}
}  // namespace

// Returns the bounding box of the shapes in `after` that look like no shape in `before`, so a
// shape that only moved is not counted; either image being null gives a null rect.
QRect newShape(const QImage& before, const QImage& after, const QRect& area) {
    if (before.isNull() || after.isNull()) return {};
    const std::vector<QRect> old = shapesIn(before, area);
    QRect box;
    // Each new shape is compared against every old shape, wherever the old one sits in the area.
    for (const QRect& shape : shapesIn(after, area))
        if (std::none_of(old.begin(), old.end(), [&](const QRect& o) { return alike(before, o, after, shape); })) box |= shape;
    return box;
}

// Counts exact opaque colours in the clipped area and returns the most frequent, leaving out
// colours within 24 of `apartFrom` when it is given.
std::optional<QRgb> commonestColour(const QImage& image, const QRect& area, std::optional<QRgb> apartFrom) {
    QHash<QRgb, int> counts;
    const QRect r = area & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb c = image.pixel(x, y) | 0xff000000;
            // Alpha is forced to opaque, so the colours returned are always opaque and compare
            // with opaque colours elsewhere.
            if (!apartFrom || distance(c, *apartFrom) > 24) ++counts[c];
        }
    // An empty clipped area, or one where every pixel is near `apartFrom`, has no answer.
    if (counts.isEmpty()) return std::nullopt;
    // With a tie, which colour wins depends on QHash's iteration order and is not fixed.
    return std::max_element(counts.keyValueBegin(), counts.keyValueEnd(),
                            [](const auto& l, const auto& r) { return l.second < r.second; })
        ->first;
}

// ---- the session --------------------------------------------------------------------------

QString PanelChecks::prepareHome() {
    // Returns an empty string on success and a short reason otherwise; the home folder is created
    // before any variable points at it.
    if (!home_.isValid() || !home_.writeLaunchedBefore() || !QDir().mkpath(home_.filePath("home"))) return "no private folders";
    // Nothing of this test's own desktop and bus: the session has its own.
    env_ = home_.environment(QProcessEnvironment());
    // PATH and LANG are passed through from the test's own environment, with LANG defaulting to
    // C.UTF-8.
    env_.insert("PATH", qEnvironmentVariable("PATH"));
    env_.insert("LANG", qEnvironmentVariable("LANG", "C.UTF-8"));
    env_.insert("HOME", home_.filePath("home"));
    // The session bus is the one listening on a socket in the private runtime folder, not the
    // test's own bus.
    env_.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_.filePath("runtime") + "/bus");
    env_.insert("NO_AT_BRIDGE", "1");
    return {};
}

// Every session process goes through processes_, so stopAll ends it along with any orphans it
// leaves.
QProcess& PanelChecks::startInSession(const QStringList& argv, const QProcessEnvironment& env, const QString& log) {
    return processes_.start(asSessionUser(argv), env, log);
}

QString PanelChecks::programPath() { return qEnvironmentVariable("PQ_BUILD_DIR") + "/app/pebblequart"; }

// Starts the program with simulated audio, logging to program.log, and waits for it to publish its
// status item, keeping its owner in owner_.
QString PanelChecks::startProgram() {
    const QString log = home_.filePath("program.log");
    // program_ points into processes_ and stays valid until stopAll clears that list.
    program_ = &startInSession({programPath(), "--audio=simulated"}, programEnvironment(), log);
    // Returns an empty string once the item is published, or the tail of program.log if it never
    // is.
    return waitForStatusItem(QDBusConnection(busName_), *program_, log, owner_);
}

// The stopped QProcess stays in processes_; stopAll later skips it because it is NotRunning.
void PanelChecks::stopProgram() {
    if (program_) SessionProcesses::stop(*program_);
}

// Ends the tracked processes and their orphans, then drops the named bus connection that the
// checks used.
void PanelChecks::stopDesktop() {
    processes_.stopAll();
    QDBusConnection::disconnectFromBus(busName_);
}

std::vector<XWindow> PanelChecks::programWindows() { return x_.programWindows(); }

QString PanelChecks::hostListsItem() { return watcherListing(QDBusConnection(busName_), owner_); }

QString PanelChecks::analyticsLog() const { return home_.filePath("state/pebblequart/analytics.jsonl"); }

QString PanelChecks::otherWindowOutput() const { return fileText(home_.filePath("other.log")); }

// ---- the checks ---------------------------------------------------------------------------

int runEach(std::initializer_list<QObject*> desktops, int argc, char** argv) {
    // Runs each object's whole test case in turn and adds up their failure counts, so the result
    // is zero only if all passed.
    int failed = 0;
    for (QObject* desktop : desktops) failed += QTest::qExec(desktop, argc, argv);
    return failed;
}

// Formats in X geometry style: a 30x24 rect at (1850, 3) gives "30x24+1850+3".
QString PanelChecks::describe(const QRect& r) {
    return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}
QString PanelChecks::describe(QPoint p) { return QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y()); }

namespace {
// Gives "#rrggbb", with alpha dropped.
QString hex(QRgb c) { return QColor(c).name(); }
}  // namespace

// Starts the desktop, takes the baseline screenshot, finds the other window, starts the program
// and looks for its icon, stopping at the first failure.
void PanelChecks::initTestCase() {
    // This desktop's screenshots from an earlier run would stand for failures of this one.
    QDir failures(failuresFolder());
    // Removes this class's screenshots and copied logs from an earlier run, matched by the class
    // name prefix.
    for (const QString& old : failures.entryList({QString::fromLatin1(metaObject()->className()) + "-*.png", QString::fromLatin1(metaObject()->className()) + "-*.log"})) failures.remove(old);
    // The baseline screenshot must be taken before the program starts, so that its icon later
    // shows up as a change against it.
    startError_ = startDesktop();
    if (startError_.isEmpty()) {
        withoutProgram_ = screenshot();
        // The other application's window is found by its known colour and must be larger than
        // 100x100.
        otherWindow_ = areaOfColour(withoutProgram_, kOtherWindowColour);
        if (withoutProgram_.isNull()) startError_ = "no screenshot of the desktop";
        else if (otherWindow_.width() <= 100 || otherWindow_.height() <= 100)
            startError_ = "the other application's window is not on the screen";
    }
    // The program starts only once the desktop and the baseline are in place.
    if (startError_.isEmpty()) startError_ = startProgram();
    // The screen is saved before QVERIFY2, which returns from this function as soon as it fails.
    if (!startError_.isEmpty()) keepScreenshot("start");
    QVERIFY2(startError_.isEmpty(), qPrintable(startError_));
    // icon_ may be empty; theIconIsShownInThePanel reports that, and the other checks refuse to
    // click.
    icon_ = findIcon(kStartUp);
}

void PanelChecks::cleanupTestCase() {
    stopProgram();
    stopDesktop();
}

// Before each check: stop at once if the start failed, close what is open, and put keyboard focus
// in the other window.
void PanelChecks::init() {
    QVERIFY2(startError_.isEmpty(), qPrintable(startError_));
    closeEverything();
    // Keyboard focus where a person was working: in another application's window, once it
    // says it has had the click and holds the focus.
    const qsizetype said = otherWindowOutput().size();
    // Only output written after this click counts, which is why its length is recorded first.
    click(otherWindow_.center());
    // The wait's result is ignored; a check that needs focus reports the missing focus itself.
    static_cast<void>(QTest::qWaitFor(
        [&] { return otherWindowOutput().mid(said).contains("press ") && otherWindowHasFocus(); }, kStep));
}

// Keeps a screenshot named after the failed function, and after the data row when there is one.
void PanelChecks::cleanup() {
    if (QTest::currentTestFailed()) keepScreenshot(QString::fromUtf8(QTest::currentTestFunction()));
}

// Checks that the icon appeared, was drawn, has icon size, sits in the panel, stays put for 5 s,
// is the program's own item and contrasts with the panel.
void PanelChecks::theIconIsShownInThePanel() {
    QVERIFY2(icon_, qPrintable(QStringLiteral("nothing appeared in the panel (%1) within %2 s of the program's start")
                                   .arg(describe(iconArea()))
                                   .arg(kStartUp / 1000)));
    QVERIFY2(iconDrawn_, qPrintable("the host gives the item a " + QStringLiteral("%1x%2").arg(icon_->width()).arg(icon_->height()) +
                                    " place at " + describe(icon_->topLeft()) + " and draws nothing there"));
    // Anything smaller than 8 or larger than 48 pixels on either side is taken as some other
    // change, not an icon.
    QVERIFY2(icon_->width() >= 8 && icon_->width() <= 48 && icon_->height() >= 8 && icon_->height() <= 48,
             qPrintable("what appeared in the panel is no icon: " + describe(*icon_)));
    QVERIFY2(panel().contains(*icon_), qPrintable(describe(*icon_) + " is not inside the panel " + describe(panel())));
    // It stays: a host that gives up on an item drops it a moment after showing it.
    QTest::qWait(5000);
    // A fresh look after the wait, compared with where the icon was first found.
    const QImage now = screenshot();
    const QRect later = locateIcon(now);
    if (later != *icon_) {
        const QRect first = *icon_;
        // icon_ is updated before failing, so later checks click where the icon now is, or refuse
        // if it is gone.
        icon_ = later.isValid() ? std::optional<QRect>(later) : std::nullopt;
        QFAIL(qPrintable("the icon appeared at " + describe(first) + (later.isValid() ? " and moved to " + describe(later) : " and was gone") +
                         " 5 s later"));
    }
    // As the program's own item, not a stand-in for it.
    const QString listed = hostListsItem();
    QVERIFY2(listed.isEmpty(), qPrintable(listed));
    // And it reads on the panel: the colour around the icon against the icon's own.
    const std::optional<QRgb> bar = iconBackdrop(now);
    QVERIFY2(bar, "no colour of the panel around the icon");
    // The icon's colour is its commonest colour that is not within 24 of the panel's colour.
    const std::optional<QRgb> ink = commonestColour(now, *icon_, *bar);
    QVERIFY2(ink, "no colour of the icon apart from the panel's");
    // contrastRatio comes from support/Contrast.h; anything under 3:1 fails.
    const double ratio = contrastRatio(*bar, ink.value());
    QVERIFY2(ratio >= 3.0, qPrintable(QStringLiteral("the icon is drawn in %1 on the panel's %2: contrast %3:1, less than 3:1")
                                          .arg(hex(ink.value()), hex(*bar))
                                          .arg(ratio, 0, 'f', 1)));
}

// Clicks the icon and expects one settled popover next to the panel, drawn on screen, and exactly
// one popover_opened event.
void PanelChecks::aClickOnTheIconOpensThePopoverAtItOffThePanel() {
    QVERIFY2(icon_, "our icon is not in the panel: nothing to click");
    // Counted before the click, so only events from this opening are compared.
    const qsizetype opened = logged("popover_opened");
    const QPoint at = icon_->center();
    const QImage before = screenshot();
    // The screenshot taken before this click lets a failure say whether something else, such as a
    // menu, appeared in place of the popover.
    clickToOpen(at);
    const std::optional<QRect> shown = settledPopover(kStep);
    if (!shown) {
        const QRect other = appearedNearIcon(before);
        QFAIL(qPrintable("a click on the icon at " + describe(at) + " opened no popover" +
                         (other.isValid() ? "; something else appeared at " + describe(other) + ", the host's menu?" : QString())));
    }
    const QRect p = *shown;
    // Placement is checked before drawing, because drawnProblem waits and looks at the screen.
    const QString misplaced = placementProblem(p, at);
    QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));
    const QString undrawn = drawnProblem(p);
    QVERIFY2(undrawn.isEmpty(), qPrintable(undrawn));
    // Exactly one more event is required; a second one for a single click fails the check.
    QVERIFY2(QTest::qWaitFor([&] { return logged("popover_opened") == opened + 1; }, kStep),
             qPrintable(QStringLiteral("the analytics log holds %1 popover_opened for one opening").arg(logged("popover_opened") - opened)));
    // Any popover_opened_detached event in the whole log fails the check.
    QVERIFY(!events().contains("popover_opened_detached"));
}

// Opens the popover, presses Escape and expects it closed with no popover_closed logged for it.
void PanelChecks::escapeClosesIt() {
    const QString opened = openPopover();
    QVERIFY2(opened.isEmpty(), qPrintable(opened));
    // Recorded so a failure can show whether Escape went to the other window.
    const qsizetype said = otherWindowOutput().size();
    const qsizetype closes = logged("popover_closed");
    pressEscape();
    QVERIFY2(waitClosed(kStep), qPrintable("Escape left the popover open; the other application got: " + otherWindowSaidSince(said)));
    const QString extra = notLoggedSince("popover_closed", closes);
    QVERIFY2(extra.isEmpty(), qPrintable("Escape closed the popover, but " + extra));
}

// Closes the popover with a click on the icon, expects it to stay closed, and expects exactly one
// popover_closed.
void PanelChecks::aSecondClickOnTheIconClosesIt() {
    const QString opened = openPopover();
    QVERIFY2(opened.isEmpty(), qPrintable(opened));
    const qsizetype closes = logged("popover_closed");
    // The icon's edge that is away from the popover, so the click lands on the icon and not on the
    // opened window.
    const QPoint at = farSideOfIcon();
    click(at);
    QVERIFY2(waitClosed(kStep), qPrintable("a second click on the icon at " + describe(at) + " left the popover open"));
    // A click that closes and then reopens would pass waitClosed, so the popover must stay away
    // for 2 s.
    QVERIFY2(!QTest::qWaitFor([&] { return popover().has_value(); }, 2000), "the click closed the popover and opened it again");
    // The log tells a click on the icon that closed the popover from one that opened it.
    QVERIFY2(QTest::qWaitFor([&] { return logged("popover_closed") > closes; }, 3000),
             "a click on the icon closed the popover, and the analytics log holds no popover_closed for it");
    // A second event for the same click fails the check.
    QVERIFY2(logged("popover_closed") == closes + 1,
             qPrintable(QStringLiteral("the analytics log holds %1 popover_closed for one click").arg(logged("popover_closed") - closes)));
}

// One row clicks the empty desktop, the other the other application's window.
void PanelChecks::aClickOutsideClosesIt_data() {
    QTest::addColumn<bool>("onTheOtherWindow");
    QTest::newRow("on the desktop") << false;
    QTest::newRow("on another application's window") << true;
}

// Closes the popover with a click outside it and expects no popover_closed logged for that.
void PanelChecks::aClickOutsideClosesIt() {
    QFETCH(bool, onTheOtherWindow);
    const QString opened = openPopover();
    QVERIFY2(opened.isEmpty(), qPrintable(opened));
    // Where the popover leaves it uncovered.
    const QRect covered = popover().value_or(QRect());
    // Inset by 20 px so the click stays off the window's border and title area edges.
    const QRect other = otherWindow_.adjusted(20, 20, -20, -20);
    // Tries the other window's centre, then its lower-left and lower-right corners, taking the
    // first that the popover does not cover.
    const QPoint at = !onTheOtherWindow ? desktopPoint()
                      : !covered.contains(other.center()) ? other.center()
                      : !covered.contains(other.bottomLeft()) ? other.bottomLeft()
                                                              : other.bottomRight();
    // If all three are covered, the check fails here, not with a click on the popover.
    QVERIFY2(!covered.contains(at), qPrintable("the popover " + describe(covered) + " covers the place to click, " + describe(at)));
    const qsizetype closes = logged("popover_closed");
    click(at);
    QVERIFY2(waitClosed(kStep), qPrintable("a click at " + describe(at) + " left the popover open"));
    const QString extra = notLoggedSince("popover_closed", closes);
    QVERIFY2(extra.isEmpty(), qPrintable("a click away from the icon closed the popover, but " + extra));
}

void PanelChecks::aClickOpensItAgainAfterItClosed_data() {
    QTest::addColumn<QString>("closing");
    QTest::newRow("after a click on the icon") << "icon";
    QTest::newRow("after a click elsewhere") << "elsewhere";
    QTest::newRow("after Escape") << "Escape";
}

// Closes the popover in the row's way, confirms it stays closed for 1 s, then expects one click on
// the icon to open it with one popover_opened.
void PanelChecks::aClickOpensItAgainAfterItClosed() {
    QFETCH(QString, closing);
    const QString opened = openPopover();
    QVERIFY2(opened.isEmpty(), qPrintable(opened));
    if (closing == "icon") click(farSideOfIcon());
    else if (closing == "elsewhere") click(desktopPoint());
    else pressEscape();
    QVERIFY2(waitClosed(kStep), qPrintable("closing it by " + closing + " left it open"));
    // The wait must time out, because a popover that reopens by itself would spoil the count
    // below.
    QVERIFY(!QTest::qWaitFor([&] { return popover().has_value(); }, 1000));
    const qsizetype opens = logged("popover_opened");
    // Uses the icon's centre, not the far side used to close it.
    clickToOpen(icon_->center());
    QVERIFY2(settledPopover(kStep), qPrintable("once it had closed, a click on the icon at " + describe(icon_->center()) + " opened nothing"));
    QVERIFY2(QTest::qWaitFor([&] { return logged("popover_opened") == opens + 1; }, kStep),
             qPrintable(QStringLiteral("the analytics log holds %1 popover_opened for one opening").arg(logged("popover_opened") - opens)));
}

// Right-clicks the icon and expects a change of at least 60x30 near the icon and off the panel,
// not the popover, then closes it with Escape.
void PanelChecks::aRightClickShowsAMenu() {
    QVERIFY2(icon_, "our icon is not in the panel: nothing to click");
    const QImage before = screenshot();
    const qsizetype asked = logged("show_settings_menu");
    // Button 3 is the right button.
    click(icon_->center(), 3);
    QRect shown;
    const bool appeared = QTest::qWaitFor(
        [&] {
            shown = appearedNearIcon(before);
            // Smaller changes, such as a highlight on the icon, do not count as a menu.
            return shown.width() >= 60 && shown.height() >= 30;
        },
        kStep);
    QVERIFY2(appeared, qPrintable("a right click on the icon at " + describe(icon_->center()) + " showed nothing" +
                                  (shown.isValid() ? " but a change at " + describe(shown) : QString()) +
                                  (logged("show_settings_menu") > asked ? "; the program was asked for its menu"
                                                                        : "; no one asked the program for its menu")));
    // A menu shown alongside the popover still fails the check.
    QVERIFY2(!popover(), "a right click opened the popover, not a menu");
    pressEscape();
    // Waits up to 5 s for the screen near the icon to return to how it was, so the next check
    // starts clean.
    static_cast<void>(QTest::qWaitFor([&] { return !appearedNearIcon(before).isValid(); }, 5000));
}

// ---- helpers ------------------------------------------------------------------------------

QRect PanelChecks::locateIcon(const QImage& shot) { return changedArea(withoutProgram_, shot, iconArea()); }

// The image argument is ignored: the panel colour always comes from the baseline screenshot.
std::optional<QRgb> PanelChecks::iconBackdrop(const QImage&) { return commonestColour(withoutProgram_, panel()); }

// Ends the program, waits for the host to drop its item and for the panel to stop changing, takes
// that as the new baseline, then starts the program again and finds its icon.
QString PanelChecks::restartProgram() {
    // The desktop as it is without the program, once the host has let its item go and laid
    // the panel out again, with the pointer where it waits while the icon is looked for.
    pointerMove(desktopPoint());
    const QImage withIcon = screenshot();
    stopProgram();
    // hostListsItem returns a non-empty message once the watcher no longer lists the item; its
    // timeout is ignored.
    static_cast<void>(QTest::qWaitFor([&] { return !hostListsItem().isEmpty(); }, kStep));
    // With a known icon, the icon area must change from how it looked with the program running.
    if (icon_ && !QTest::qWaitFor([&] { return changedArea(withIcon, screenshot(), iconArea()).isValid(); }, kStep))
        return "the icon stayed in the panel once the program had ended";
    QImage now, last;
    // Settled means two screenshots 300 ms apart show no change in the icon area.
    const bool settled = QTest::qWaitFor(
        [&] {
            // `now` moves to `last` and a fresh screenshot fills `now`, so the first round has
            // nothing to compare with.
            last = std::exchange(now, screenshot());
            if (!last.isNull() && !now.isNull() && !changedArea(last, now, iconArea()).isValid()) return true;
            QTest::qWait(300);
            return false;
        },
        kStep);
    if (!settled) return "the panel did not settle once the program had ended";
    // The new baseline reflects the panel as laid out without the program, so the icon is found
    // against it.
    withoutProgram_ = now;
    startError_ = startProgram();
    if (!startError_.isEmpty()) return startError_;
    icon_ = findIcon(kStartUp);
    return icon_ ? QString() : "the icon did not appear when the program started again";
}

// Returns an empty string when the popover spans the click's x, sits just off the panel's edge and
// lies within the screen, and otherwise a message for the first rule broken.
QString PanelChecks::placementProblem(const QRect& p, QPoint at) const {
    // The clicked x must lie within the popover's left and right edges.
    if (p.left() > at.x() || p.right() < at.x())
        return QStringLiteral("the popover spans x %1..%2, the icon is at x %3").arg(p.left()).arg(p.right()).arg(at.x());
    // Beside the panel's edge, with the room the host's point may leave.
    const int gap = roomFromPanel();
    // With a top panel ending at y 31 and a gap of 8, the popover's top must be from 32 to 40.
    if (edge_ == Edge::Top && (p.top() <= panel().bottom() || p.top() > panel().bottom() + 1 + gap))
        return QStringLiteral("the popover's top is at y %1, the panel ends at y %2%3")
            .arg(p.top())
            .arg(panel().bottom())
            .arg(icon_ && p.top() <= icon_->bottom() ? ": it covers part of the icon" : "");
    // The same rule mirrored for a bottom panel: the popover's bottom must be above the panel's
    // top by at most gap + 1.
    if (edge_ == Edge::Bottom && (p.bottom() >= panel().top() || p.bottom() < panel().top() - 1 - gap))
        return QStringLiteral("the popover's bottom is at y %1, the panel starts at y %2%3")
            .arg(p.bottom())
            .arg(panel().top())
            .arg(icon_ && p.bottom() >= icon_->top() ? ": it covers part of the icon" : "");
    // kScreen is taken as the screen's size with its origin at (0, 0).
    if (!QRect(QPoint(), kScreen).contains(p)) return "the popover " + describe(p) + " is not inside the screen";
    return {};
}

// Returns an empty string once more than half of the popover's area differs from the baseline,
// waiting up to kStep ms.
QString PanelChecks::drawnProblem(const QRect& p) {
    // Drawn where its window is, over the desktop, once the compositor has painted it.
    QRect changed;
    const bool drawn = QTest::qWaitFor(
        [&] {
            changed = changedArea(withoutProgram_, screenshot(), p);
            // Compares bounding-box areas: a 340x400 popover needs a changed box larger than
            // 68,000 pixels.
            return changed.width() * changed.height() > p.width() * p.height() / 2;
        },
        kStep);
    return drawn ? QString() : "the popover's window is at " + describe(p) + ", but the screen shows it only at " + describe(changed);
}

// Presses Escape and, if the popover stays open, reports what the other window received in its
// place.
QString PanelChecks::keyboardProblem() {
    const qsizetype said = otherWindowOutput().size();
    pressEscape();
    return waitClosed(kStep) ? QString()
                             : "the popover does not have the keyboard: Escape left it open; the other application got: " +
                                   otherWindowSaidSince(said);
}

// Returns an empty string when `event` is not logged again within 1 s of `before`, and otherwise a
// message with how many were logged.
QString PanelChecks::notLoggedSince(const QString& event, qsizetype before) const {
    // Logged at once if at all; a moment allows for the write.
    if (!QTest::qWaitFor([&] { return logged(event) > before; }, 1000)) return {};
    return QStringLiteral("the analytics log holds %1 %2 for it").arg(logged(event) - before).arg(event);
}

// Falls back to the working folder when PQ_BUILD_DIR is unset.
QString PanelChecks::failuresFolder() { return qEnvironmentVariable("PQ_BUILD_DIR", QDir::currentPath()) + "/panel-failures"; }

// Saves the screen as class-function-tag.png in the failures folder and copies each session log
// beside it.
void PanelChecks::keepScreenshot(const QString& name) {
    const QString dir = failuresFolder();
    QString file = QStringLiteral("%1-%2").arg(QString::fromLatin1(metaObject()->className()), name);
    if (const char* tag = QTest::currentDataTag()) file += "-" + QString::fromUtf8(tag);
    // Runs of characters other than letters, digits, '_' and '-' become one '_': the tag "on the
    // desktop" becomes "on_the_desktop".
    file = dir + "/" + file.replace(QRegularExpression("[^A-Za-z0-9_-]+"), "_") + ".png";
    // Once a window that has just appeared is drawn: two looks in a row agree.
    QImage shot, last;
    // Waits up to 3 s for two equal screenshots in a row; on a timeout the last one is saved
    // anyway.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            last = std::exchange(shot, screenshot());
            return !shot.isNull() && shot == last;
        },
        3000));
    // Nothing is saved if the folder cannot be made or the screenshot is null.
    if (QDir().mkpath(dir) && !shot.isNull() && shot.save(file)) qInfo("the screen then: %s", qPrintable(file));
    // What the program and the desktop said up to then, beside the screenshot.
    for (const QString& name : QDir(home_.filePath(".")).entryList({"*.log"}, QDir::Files)) {
        // chopped(4) removes ".png", so program.log becomes "<name>-program.log" next to the
        // picture.
        const QString log = file.chopped(4) + "-" + name;
        QFile::remove(log);
        if (QFile::copy(home_.filePath(name), log)) qInfo("its %s: %s", qPrintable(name), qPrintable(log));
    }
}

// Moves the pointer, rests, then presses `button`; consecutive clicks are at least 900 ms apart.
void PanelChecks::click(QPoint at, int button) {
    // Far enough apart that no two clicks make a double click.
    if (sinceClick_.isValid()) QTest::qWait(std::max<qint64>(0, 900 - sinceClick_.elapsed()));
    pointerMove(at);
    // The pointer rests a moment before the press, as a hand's does.
    QTest::qWait(150);
    // The button comes after the move so the press lands at `at`.
    pointerButton(button);
    sinceClick_.start();
}

// The second press reuses the pointer position from the first, 60 ms later, and resets the timer
// so the next click waits its 900 ms.
void PanelChecks::doubleClick(QPoint at) {
    click(at);
    // Well inside any desktop's double-click time, however slow the session's input is.
    QTest::qWait(60);
    // Always button 1, whatever button was pressed before.
    pointerButton(1);
    sinceClick_.start();
}

// The popover is recognised only by its exact 340x400 size among the program's windows; the first
// match is returned.
std::optional<QRect> PanelChecks::popover() {
    for (const XWindow& w : programWindows())
        if (w.rect.size() == QSize(340, 400)) return w.rect;
    return std::nullopt;
}

// Returns the popover's rectangle once two polls in a row find it at the same place, or nothing on
// a timeout.
std::optional<QRect> PanelChecks::settledPopover(int timeout) {
    // Where it stays once two looks in a row agree.
    std::optional<QRect> now, last;
    const bool settled = QTest::qWaitFor(
        [&] {
            last = std::exchange(now, popover());
            return now && now == last;
        },
        timeout);
    return settled ? now : std::nullopt;
}

// True once no popover-sized program window is viewable, within `timeout` ms.
bool PanelChecks::waitClosed(int timeout) {
    return QTest::qWaitFor([&] { return !popover(); }, timeout);
}

// Returns the drawn icon's rectangle, or the host's slot for it when nothing is drawn but the slot
// has held still for over 10 s, or nothing on a timeout.
std::optional<QRect> PanelChecks::findIcon(int timeout) {
    // Where the icon is once two looks in a row agree: a host lays its icons out again as one
    // arrives. The pointer, which some desktops draw into screenshots, waits on the desktop
    // meanwhile. A host that gives the item a place and draws nothing in it has settled once
    // that place has stayed put a while.
    pointerMove(desktopPoint());
    QRect now, last;
    std::optional<QRect> slot, lastSlot;
    QElapsedTimer slotSteady;
    const bool drawn = QTest::qWaitFor(
        [&] {
            // The icon counts as found when it is seen at the same place twice in a row.
            last = std::exchange(now, locateIcon(screenshot()));
            if (now.isValid() && now == last) return true;
            // hostSlot is polled only while the icon is not yet steady.
            lastSlot = std::exchange(slot, hostSlot());
            if (!slot || slot != lastSlot) slotSteady.invalidate();
            else if (!slotSteady.isValid()) slotSteady.start();
            // A slot that stays the same for over 10 s ends the wait even though nothing was
            // drawn.
            if (slotSteady.isValid() && slotSteady.elapsed() > 10000) return true;
            QTest::qWait(300);
            return false;
        },
        timeout);
    // iconDrawn_ is true only when the wait ended on a steady drawn icon, not on a steady slot.
    iconDrawn_ = drawn && now.isValid() && now == last;
    if (iconDrawn_) return now;
    // On a timeout the result is empty even if a slot was seen.
    return drawn ? slot : std::nullopt;
}

// Returns an empty string once the popover is open, settled and drawn, and otherwise the reason it
// is not.
QString PanelChecks::openPopover() {
    if (!icon_) return "our icon is not in the panel: nothing to click";
    clickToOpen(icon_->center());
    const std::optional<QRect> shown = settledPopover(kStep);
    if (!shown) return "a click on the icon at " + describe(icon_->center()) + " opened nothing";
    // What a person does next, once it is there to see.
    return drawnProblem(*shown);
}

// Tries ever stronger ways to close the popover: Escape, then a click on the icon, then a restart
// of the program; then Escape up to four times for menus.
void PanelChecks::closeEverything() {
    if (popover()) {
        pressEscape();
        waitClosed(2000);
    }
    // Reached only when Escape failed, and only if there is an icon to click.
    if (popover() && icon_) {
        click(farSideOfIcon());
        waitClosed(2000);
    }
    // A restart replaces icon_ and startError_, so a failed restart makes every later check fail
    // in init.
    if (popover()) {
        // Nothing a person can do closes it: start the program afresh for the next check.
        stopProgram();
        startError_ = startProgram();
        if (startError_.isEmpty()) icon_ = findIcon(kStartUp);
        else icon_.reset();
    }
    // Menus, the host's or ours.
    pressEscape();
    // Waits 500 ms between extra presses while any program window is still viewable, for at most
    // three more presses.
    for (int i = 0; i < 3 && !programWindows().empty(); ++i) {
        QTest::qWait(500);
        pressEscape();
    }
}

// Requires icon_, whose centre is used without a check; callers check it first.
QRect PanelChecks::appearedNearIcon(const QImage& before) {
    // Around the icon and off the panel, where the host's menu or ours opens; the other
    // application's window, whose title bar shows whether it is focused, is left out.
    const QRect around = QRect(icon_->center().x() - 500, 0, 1000, kScreen.height()) & QRect(QPoint(), kScreen);
    // A band 1000 px wide around the icon, clipped to the screen: an icon centred at x 1850 on a
    // 1920 px screen gives x 1350 to 1919.
    return changedArea(before, screenshot(), around, {panel(), otherWindow_.adjusted(-60, -60, 60, 60)});
}

// Needs icon_; with a top panel the popover opens below, so the icon's top row plus one is used.
QPoint PanelChecks::farSideOfIcon() const {
    // The part of the icon farthest from where the popover opens.
    return {icon_->center().x(), edge_ == Edge::Top ? icon_->top() + 1 : icon_->bottom() - 1};
}

// A point in the middle of the screen at five sixths of its height, such as (960, 900) on
// 1920x1080, moved 80 px right of the other window if it falls inside it.
QPoint PanelChecks::desktopPoint() const {
    // Below the other window's level, left of where the popover opens at a right-hand icon.
    const QPoint p(kScreen.width() / 2, kScreen.height() * 5 / 6);
    // If the window reaches the screen's right edge, the moved point lies off screen.
    return otherWindow_.contains(p) ? QPoint(otherWindow_.right() + 80, p.y()) : p;
}

// One name for each line of the analytics log; a missing log gives an empty list.
QStringList PanelChecks::events() const {
    QStringList names;
    QFile log(analyticsLog());
    // Each line is read as its own JSON object; a line that does not parse, or has no "name",
    // gives an empty name.
    if (!log.open(QIODevice::ReadOnly)) return names;
    while (!log.atEnd()) names << QJsonDocument::fromJson(log.readLine()).object().value("name").toString();
    return names;
}

// The last "focus in" or "focus out" line in the other window's output decides, and no such line
// means no focus.
bool PanelChecks::otherWindowHasFocus() const {
    const QStringList lines = otherWindowOutput().split('\n', Qt::SkipEmptyParts);
    // Searches from the end, so only the most recent focus change counts.
    const auto last = std::find_if(lines.crbegin(), lines.crend(), [](const QString& l) { return l == "focus in" || l == "focus out"; });
    return last != lines.crend() && *last == "focus in";
}

// Trims the new output and joins its lines with "; ", or says "nothing" when there is none.
QString PanelChecks::otherWindowSaidSince(qsizetype from) const {
    const QString said = otherWindowOutput().mid(from).trimmed();
    return said.isEmpty() ? QStringLiteral("nothing") : QString(said).replace('\n', "; ");
}

}  // namespace panel
