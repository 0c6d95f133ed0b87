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

QProcess& SessionProcesses::start(const QStringList& argv, const QProcessEnvironment& env, const QString& logFile) {
    processes_.push_back(std::make_unique<QProcess>());
    QProcess& p = *processes_.back();
    p.setProcessEnvironment(env);
    if (logFile.isEmpty()) {
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
    } else {
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setStandardOutputFile(logFile, QIODevice::Append);
    }
    // Should this process die before it ends them, they end too.
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    p.start(argv.first(), argv.mid(1));
    p.waitForStarted(10000);
    return p;
}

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
    std::vector<pid_t> out;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        if (!isPid || std::find(own.begin(), own.end(), pid) != own.end()) continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == ::getpid()) out.push_back(pid);
    }
    return out;
}
}  // namespace

void SessionProcesses::stopAll() {
    std::vector<pid_t> own;
    for (const auto& p : processes_) own.push_back(static_cast<pid_t>(p->processId()));
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) stop(**it);
    processes_.clear();
    for (pid_t pid : adoptedChildren(own)) ::kill(pid, SIGTERM);
    QElapsedTimer t;
    t.start();
    std::vector<pid_t> left;
    do {
        left.clear();
        for (pid_t pid : adoptedChildren(own))
            if (::waitpid(pid, nullptr, WNOHANG) == 0) left.push_back(pid);
        if (!left.empty()) QThread::msleep(50);
    } while (!left.empty() && t.elapsed() < 5000);
    for (pid_t pid : left) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

QString statusItemOwner(const QDBusConnection& bus, qint64 pid) {
    const QString prefix = QStringLiteral("org.kde.StatusNotifierItem-%1-").arg(pid);
    for (const QString& name : bus.interface()->registeredServiceNames().value())
        if (name.startsWith(prefix)) return bus.interface()->serviceOwner(name).value();
    return {};
}

QString watcherListing(const QDBusConnection& bus, const QString& owner) {
    QDBusMessage get = QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                                      "org.freedesktop.DBus.Properties", "Get");
    get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
    const QDBusReply<QDBusVariant> reply = bus.call(get, QDBus::Block, 5000);
    if (!reply.isValid()) return "the status watcher does not answer: " + reply.error().message();
    const QStringList entries = reply.value().variant().toStringList();
    // An entry is a bus name, alone or with the item's path ("name/path", or GNOME's "name@/path").
    for (const QString& entry : entries) {
        const QString name = entry.section('/', 0, 0).section('@', 0, 0);
        if ((name.startsWith(':') ? name : bus.interface()->serviceOwner(name).value()) == owner) return {};
    }
    return QStringLiteral("the panel's host does not list the program's status item (%1) among its items [%2]")
        .arg(owner, entries.join(", "));
}

QString missingPrograms(const QStringList& names) {
    QStringList missing;
    for (const QString& name : names)
        if (QStandardPaths::findExecutable(name).isEmpty()) missing << name;
    return missing.isEmpty() ? QString() : "not installed: " + missing.join(", ") + " (scripts/install-deps build test)";
}

QString run(const QStringList& argv, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(argv.first(), argv.mid(1));
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(2000);
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString waitForStatusItem(const QDBusConnection& bus, const QProcess& program, const QString& log, QString& owner) {
    const bool published =
        QTest::qWaitFor([&] { return !(owner = statusItemOwner(bus, program.processId())).isEmpty(); }, kStartUp);
    return published ? QString() : "the program published no status item: " + tail(log);
}

QString fileText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString tail(const QString& path, int lines) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList all = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    return all.mid(std::max<qsizetype>(0, all.size() - lines)).join(" | ");
}

// ---- X windows ----------------------------------------------------------------------------

XDisplay::~XDisplay() {
    if (c_) xcb_disconnect(c_);
}

bool XDisplay::open(const QString& display, const QString& authority) {
    if (!authority.isEmpty()) qputenv("XAUTHORITY", QFile::encodeName(authority));
    c_ = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(c_)) {
        xcb_disconnect(c_);
        c_ = nullptr;
    }
    return c_ != nullptr;
}

bool XDisplay::openAs(uid_t user, const QString& display) {
    // The server takes a local client's user from the socket's credentials, fixed when it connects.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = "/tmp/.X11-unix/X" + display.mid(display.indexOf(':') + 1).section('.', 0, 0).toLatin1();
    qstrncpy(address.sun_path, path.constData(), sizeof address.sun_path);
    const uid_t self = ::geteuid();
    bool connected = ::seteuid(user) == 0;
    connected = connected && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (::seteuid(self) != 0) qFatal("cannot become uid %u again", unsigned(self));
    if (!connected) {
        ::close(fd);
        return false;
    }
    c_ = xcb_connect_to_fd(fd, nullptr);
    if (xcb_connection_has_error(c_)) {
        xcb_disconnect(c_);
        c_ = nullptr;
    }
    return c_ != nullptr;
}

namespace {
bool isProgramWindow(xcb_connection_t* c, xcb_window_t w) {
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr);
    bool ours = false;
    if (r) {
        const QByteArray value(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
        ours = value.split('\0').contains("pebblequart");
        free(r);
    }
    return ours;
}

bool isViewable(xcb_connection_t* c, xcb_window_t w) {
    xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    return viewable;
}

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

std::vector<XWindow> XDisplay::programWindows() {
    std::vector<XWindow> out;
    if (!c_) return out;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    // Top-level windows, and the windows a window manager has framed one level down.
    std::vector<xcb_window_t> candidates;
    for (xcb_window_t top : childrenOf(c_, root)) {
        if (!isViewable(c_, top)) continue;
        candidates.push_back(top);
        for (xcb_window_t inner : childrenOf(c_, top)) candidates.push_back(inner);
    }
    for (xcb_window_t w : candidates) {
        if (!isViewable(c_, w) || !isProgramWindow(c_, w)) continue;
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
        xcb_translate_coordinates_reply_t* t =
            xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, root, 0, 0), nullptr);
        if (g && t) out.push_back({w, QRect(t->dst_x, t->dst_y, g->width, g->height)});
        free(g);
        free(t);
    }
    return out;
}

// ---- pixels -------------------------------------------------------------------------------

namespace {
int distance(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}
}  // namespace

QRect changedArea(const QImage& a, const QImage& b, const QRect& within, const std::vector<QRect>& excluding) {
    // A screenshot that failed shows nothing new.
    if (a.isNull() || a.size() != b.size()) return {};
    QRect box;
    const QRect area = within & a.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            if (distance(a.pixel(x, y), b.pixel(x, y)) <= 48) continue;
            if (std::any_of(excluding.begin(), excluding.end(), [&](const QRect& r) { return r.contains(x, y); })) continue;
            box |= QRect(x, y, 1, 1);
        }
    return box;
}

QRect areaOfColour(const QImage& image, QRgb colour) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xffffff) == (colour & 0xffffff)) box |= QRect(x, y, 1, 1);
    return box;
}

std::optional<QRgb> commonestColour(const QImage& image, const QRect& area, std::optional<QRgb> apartFrom) {
    QHash<QRgb, int> counts;
    const QRect r = area & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb c = image.pixel(x, y) | 0xff000000;
            if (!apartFrom || distance(c, *apartFrom) > 24) ++counts[c];
        }
    if (counts.isEmpty()) return std::nullopt;
    return std::max_element(counts.keyValueBegin(), counts.keyValueEnd(),
                            [](const auto& l, const auto& r) { return l.second < r.second; })
        ->first;
}

// ---- the session --------------------------------------------------------------------------

QString PanelChecks::prepareHome() {
    if (!home_.isValid() || !home_.writeLaunchedBefore() || !QDir().mkpath(home_.filePath("home"))) return "no private folders";
    // Nothing of this test's own desktop and bus: the session has its own.
    env_ = home_.environment(QProcessEnvironment());
    env_.insert("PATH", qEnvironmentVariable("PATH"));
    env_.insert("LANG", qEnvironmentVariable("LANG", "C.UTF-8"));
    env_.insert("HOME", home_.filePath("home"));
    env_.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_.filePath("runtime") + "/bus");
    env_.insert("NO_AT_BRIDGE", "1");
    return {};
}

QProcess& PanelChecks::startInSession(const QStringList& argv, const QProcessEnvironment& env, const QString& log) {
    return processes_.start(asSessionUser(argv), env, log);
}

QString PanelChecks::programPath() { return qEnvironmentVariable("PQ_BUILD_DIR") + "/app/pebblequart"; }

QString PanelChecks::startProgram() {
    const QString log = home_.filePath("program.log");
    program_ = &startInSession({programPath(), "--audio=simulated"}, programEnvironment(), log);
    return waitForStatusItem(QDBusConnection(busName_), *program_, log, owner_);
}

void PanelChecks::stopProgram() {
    if (program_) SessionProcesses::stop(*program_);
}

void PanelChecks::stopDesktop() {
    processes_.stopAll();
    QDBusConnection::disconnectFromBus(busName_);
}

std::vector<XWindow> PanelChecks::programWindows() { return x_.programWindows(); }

QString PanelChecks::hostListsItem() { return watcherListing(QDBusConnection(busName_), owner_); }

QString PanelChecks::analyticsLog() const { return home_.filePath("state/pebblequart/analytics.jsonl"); }

QString PanelChecks::otherWindowOutput() const { return fileText(home_.filePath("other.log")); }

// ---- the checks ---------------------------------------------------------------------------

namespace {
QString describe(const QRect& r) { return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()); }
QString describe(QPoint p) { return QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y()); }
QString hex(QRgb c) { return QColor(c).name(); }
}  // namespace

void PanelChecks::initTestCase() {
    startError_ = startDesktop();
    QVERIFY2(startError_.isEmpty(), qPrintable(startError_));
    withoutProgram_ = screenshot();
    QVERIFY2(!withoutProgram_.isNull(), "no screenshot of the desktop");
    otherWindow_ = areaOfColour(withoutProgram_, kOtherWindowColour);
    QVERIFY2(otherWindow_.width() > 100 && otherWindow_.height() > 100, "the other application's window is not on the screen");
    startError_ = startProgram();
    QVERIFY2(startError_.isEmpty(), qPrintable(startError_));
    icon_ = findIcon(kStartUp);
}

void PanelChecks::cleanupTestCase() {
    stopProgram();
    stopDesktop();
}

void PanelChecks::init() {
    QVERIFY2(startError_.isEmpty(), qPrintable(startError_));
    closeEverything();
    // Keyboard focus where a person was working: in another application's window, once it
    // says it has had the click and holds the focus.
    const qsizetype said = otherWindowOutput().size();
    click(otherWindow_.center());
    static_cast<void>(QTest::qWaitFor(
        [&] { return otherWindowOutput().mid(said).contains("press ") && otherWindowHasFocus(); }, kStep));
}

void PanelChecks::theIconIsShownInThePanel() {
    QVERIFY2(icon_, qPrintable(QStringLiteral("nothing appeared in the panel (%1) within %2 s of the program's start")
                                   .arg(describe(iconArea()))
                                   .arg(kStartUp / 1000)));
    QVERIFY2(icon_->width() >= 8 && icon_->width() <= 48 && icon_->height() >= 8 && icon_->height() <= 48,
             qPrintable("what appeared in the panel is no icon: " + describe(*icon_)));
    QVERIFY2(panel().contains(*icon_), qPrintable(describe(*icon_) + " is not inside the panel " + describe(panel())));
    // It stays: a host that gives up on an item drops it a moment after showing it.
    QTest::qWait(5000);
    const QImage now = screenshot();
    const QRect later = changedArea(withoutProgram_, now, iconArea());
    if (later != *icon_) {
        const QRect first = *icon_;
        icon_ = later.isValid() ? std::optional<QRect>(later) : std::nullopt;
        QFAIL(qPrintable("the icon appeared at " + describe(first) + (later.isValid() ? " and moved to " + describe(later) : " and was gone") +
                         " 5 s later"));
    }
    // As the program's own item, not a stand-in for it.
    const QString listed = hostListsItem();
    QVERIFY2(listed.isEmpty(), qPrintable(listed));
    // And it reads on the panel: the panel's colour around the icon against the icon's own.
    const std::optional<QRgb> bar = commonestColour(withoutProgram_, panel());
    const std::optional<QRgb> ink = commonestColour(now, *icon_, bar);
    QVERIFY(bar && ink);
    const double ratio = contrastRatio(*bar, *ink);
    QVERIFY2(ratio >= 3.0, qPrintable(QStringLiteral("the icon is drawn in %1 on the panel's %2: contrast %3:1, less than 3:1")
                                          .arg(hex(*ink), hex(*bar))
                                          .arg(ratio, 0, 'f', 1)));
}

void PanelChecks::aClickOnTheIconOpensThePopoverAtItOffThePanel() {
    QVERIFY2(icon_, "our icon is not in the panel: nothing to click");
    const qsizetype opened = events().count("popover_opened");
    const QPoint at = icon_->center();
    const QImage before = screenshot();
    clickToOpen(at);
    const std::optional<QRect> shown = settledPopover(kStep);
    if (!shown) {
        const QRect other = appearedNearIcon(before);
        QFAIL(qPrintable("a click on the icon at " + describe(at) + " opened no popover" +
                         (other.isValid() ? "; something else appeared at " + describe(other) + ", the host's menu?" : QString())));
    }
    const QRect p = *shown;
    QVERIFY2(p.left() <= at.x() && p.right() >= at.x(),
             qPrintable(QStringLiteral("the popover spans x %1..%2, the icon is at x %3").arg(p.left()).arg(p.right()).arg(at.x())));
    // Beside the panel's edge, a little room allowed for a host that names a point, not the panel.
    if (edge_ == Edge::Top)
        QVERIFY2(p.top() > panel().bottom() && p.top() <= panel().bottom() + 40,
                 qPrintable(QStringLiteral("the popover's top is at y %1, the panel ends at y %2%3")
                                .arg(p.top())
                                .arg(panel().bottom())
                                .arg(p.top() <= icon_->bottom() ? ": it covers part of the icon" : "")));
    else
        QVERIFY2(p.bottom() < panel().top() && p.bottom() >= panel().top() - 40,
                 qPrintable(QStringLiteral("the popover's bottom is at y %1, the panel starts at y %2%3")
                                .arg(p.bottom())
                                .arg(panel().top())
                                .arg(p.bottom() >= icon_->top() ? ": it covers part of the icon" : "")));
    QVERIFY2(QRect(QPoint(), kScreen).contains(p), qPrintable("the popover " + describe(p) + " is not inside the screen"));
    // Drawn where its window is, over the desktop, once the compositor has painted it.
    QRect changed;
    const bool drawn = QTest::qWaitFor(
        [&] {
            changed = changedArea(withoutProgram_, screenshot(), p);
            return changed.width() * changed.height() > p.width() * p.height() / 2;
        },
        kStep);
    QVERIFY2(drawn,
             qPrintable("the popover's window is at " + describe(p) + ", but the screen shows it only at " + describe(changed)));
    QTRY_VERIFY_WITH_TIMEOUT(events().count("popover_opened") > opened, kStep);
    QVERIFY(!events().contains("popover_opened_detached"));
}

void PanelChecks::escapeClosesIt() {
    const QString opened = openPopover();
    QVERIFY2(opened.isEmpty(), qPrintable(opened));
    const qsizetype said = otherWindowOutput().size();
    pressEscape();
    QVERIFY2(waitClosed(kStep), qPrintable("Escape left the popover open; the other application got: " + otherWindowSaidSince(said)));
}

void PanelChecks::aSecondClickOnTheIconClosesIt() {
    const QString opened = openPopover();
    QVERIFY2(opened.isEmpty(), qPrintable(opened));
    const QPoint at = farSideOfIcon();
    click(at);
    QVERIFY2(waitClosed(kStep), qPrintable("a second click on the icon at " + describe(at) + " left the popover open"));
    QVERIFY2(!QTest::qWaitFor([&] { return popover().has_value(); }, 2000), "the click closed the popover and opened it again");
}

void PanelChecks::aClickOutsideClosesIt_data() {
    QTest::addColumn<bool>("onTheOtherWindow");
    QTest::newRow("on the desktop") << false;
    QTest::newRow("on another application's window") << true;
}

void PanelChecks::aClickOutsideClosesIt() {
    QFETCH(bool, onTheOtherWindow);
    const QString opened = openPopover();
    QVERIFY2(opened.isEmpty(), qPrintable(opened));
    const QPoint at = onTheOtherWindow ? otherWindow_.center() : desktopPoint();
    QVERIFY(!popover().value_or(QRect()).contains(at));
    click(at);
    QVERIFY2(waitClosed(kStep), qPrintable("a click at " + describe(at) + " left the popover open"));
}

void PanelChecks::aRightClickShowsAMenu() {
    QVERIFY2(icon_, "our icon is not in the panel: nothing to click");
    const QImage before = screenshot();
    click(icon_->center(), 3);
    QRect shown;
    if (!rightClickShowsAMenu()) {
        // Nothing to show, so it must do no harm: no popover, nothing drawn, the icon still
        // listed and a click still opening the popover.
        const bool anything = QTest::qWaitFor(
            [&] {
                shown = appearedNearIcon(before);
                return shown.isValid() || popover();
            },
            3000);
        QVERIFY2(!anything, qPrintable("a right click on the icon at " + describe(icon_->center()) + " changed " +
                                       (popover() ? QStringLiteral("the popover") : describe(shown))));
        const QString listed = hostListsItem();
        QVERIFY2(listed.isEmpty(), qPrintable(listed));
        const QString opened = openPopover();
        QVERIFY2(opened.isEmpty(), qPrintable("after a right click, " + opened));
        return;
    }
    const bool appeared = QTest::qWaitFor(
        [&] {
            shown = appearedNearIcon(before);
            return shown.width() >= 60 && shown.height() >= 30;
        },
        kStep);
    QVERIFY2(appeared, qPrintable("a right click on the icon at " + describe(icon_->center()) + " showed nothing" +
                                  (shown.isValid() ? " but a change at " + describe(shown) : QString())));
    QVERIFY2(!popover(), "a right click opened the popover, not a menu");
    pressEscape();
    static_cast<void>(QTest::qWaitFor([&] { return !appearedNearIcon(before).isValid(); }, 5000));
}

// ---- helpers ------------------------------------------------------------------------------

void PanelChecks::click(QPoint at, int button) {
    // Far enough apart that no two clicks make a double click.
    if (sinceClick_.isValid()) QTest::qWait(std::max<qint64>(0, 900 - sinceClick_.elapsed()));
    pointerClick(at, button);
    sinceClick_.start();
}

void PanelChecks::doubleClick(QPoint at) {
    click(at);
    pointerClick(at, 1);
    sinceClick_.start();
}

std::optional<QRect> PanelChecks::popover() {
    for (const XWindow& w : programWindows())
        if (w.rect.size() == QSize(340, 400)) return w.rect;
    return std::nullopt;
}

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

bool PanelChecks::waitClosed(int timeout) {
    return QTest::qWaitFor([&] { return !popover(); }, timeout);
}

std::optional<QRect> PanelChecks::findIcon(int timeout) {
    // What the panel shows now and did not before the program started, once two looks in a
    // row agree: a host lays its icons out again as one arrives. The pointer, which some
    // desktops draw into screenshots, waits on the desktop meanwhile.
    pointerMove(desktopPoint());
    QRect now, last;
    const bool settled = QTest::qWaitFor(
        [&] {
            last = std::exchange(now, changedArea(withoutProgram_, screenshot(), iconArea()));
            if (now.isValid() && now == last) return true;
            QTest::qWait(300);
            return false;
        },
        timeout);
    return settled ? std::optional<QRect>(now) : std::nullopt;
}

QString PanelChecks::openPopover() {
    if (!icon_) return "our icon is not in the panel: nothing to click";
    clickToOpen(icon_->center());
    if (!settledPopover(kStep)) return "a click on the icon at " + describe(icon_->center()) + " opened nothing";
    return {};
}

void PanelChecks::closeEverything() {
    if (popover()) {
        pressEscape();
        waitClosed(2000);
    }
    if (popover() && icon_) {
        click(farSideOfIcon());
        waitClosed(2000);
    }
    if (popover()) {
        // Nothing a person can do closes it: start the program afresh for the next check.
        stopProgram();
        startError_ = startProgram();
        if (startError_.isEmpty()) icon_ = findIcon(kStartUp);
        else icon_.reset();
    }
    // Menus, the host's or ours.
    pressEscape();
    for (int i = 0; i < 3 && !programWindows().empty(); ++i) {
        QTest::qWait(500);
        pressEscape();
    }
}

QRect PanelChecks::appearedNearIcon(const QImage& before) {
    // Around the icon and off the panel, where the host's menu or ours opens; the other
    // application's window, whose title bar shows whether it is focused, is left out.
    const QRect around = QRect(icon_->center().x() - 500, 0, 1000, kScreen.height()) & QRect(QPoint(), kScreen);
    return changedArea(before, screenshot(), around, {panel(), otherWindow_.adjusted(-60, -60, 60, 60)});
}

QPoint PanelChecks::farSideOfIcon() const {
    // The part of the icon farthest from where the popover opens.
    return {icon_->center().x(), edge_ == Edge::Top ? icon_->top() + 1 : icon_->bottom() - 1};
}

QPoint PanelChecks::desktopPoint() const {
    // Below the other window's level, left of where the popover opens at a right-hand icon.
    const QPoint p(kScreen.width() / 2, kScreen.height() * 5 / 6);
    return otherWindow_.contains(p) ? QPoint(otherWindow_.right() + 80, p.y()) : p;
}

QStringList PanelChecks::events() const {
    QStringList names;
    QFile log(analyticsLog());
    if (!log.open(QIODevice::ReadOnly)) return names;
    while (!log.atEnd()) names << QJsonDocument::fromJson(log.readLine()).object().value("name").toString();
    return names;
}

bool PanelChecks::otherWindowHasFocus() const {
    const QStringList lines = otherWindowOutput().split('\n', Qt::SkipEmptyParts);
    const auto last = std::find_if(lines.crbegin(), lines.crend(), [](const QString& l) { return l == "focus in" || l == "focus out"; });
    return last != lines.crend() && *last == "focus in";
}

QString PanelChecks::otherWindowSaidSince(qsizetype from) const {
    const QString said = otherWindowOutput().mid(from).trimmed();
    return said.isEmpty() ? QStringLiteral("nothing") : QString(said).replace('\n', "; ");
}

}  // namespace panel
