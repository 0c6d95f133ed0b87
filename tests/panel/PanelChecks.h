#pragma once
// What a person sees and does with the real program's status icon in a real desktop's panel,
// checked the same way on every desktop: the icon is in the panel and reads on it; a click
// opens the popover at the icon and off the panel; the keyboard reaches it; a second click on
// the icon, a click outside and Escape each close it, and a click opens it again after each;
// a right click shows a menu; the analytics log says how it opened and that a click on the
// icon closed it. A desktop subclass starts the session privately and gives the checks its
// pointer, keyboard and screenshots; another application's window is open beside the tray, as
// on a person's desktop. A failed check leaves a screenshot in the build folder's
// panel-failures.
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStringList>
#include <initializer_list>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

#include "support/ProgramHome.h"

struct xcb_connection_t;

namespace panel {

// How long a desktop and the program may take to come up, and each later step, beside other
// test suites on a loaded machine.
constexpr int kStartUp = 90000;
constexpr int kStep = 20000;
constexpr QSize kScreen{1280, 800};
// The other application's window is filled with this, so that a screenshot finds it.
constexpr QRgb kOtherWindowColour = 0xffff00ff;

// The processes of one desktop session, ended newest first by their own pid. Whatever they
// started and left behind (a compositor's Xwayland, a bus's activated services) comes back to
// this process, their subreaper, and is ended by its pid too.
class SessionProcesses {
public:
    SessionProcesses();
    ~SessionProcesses() { stopAll(); }
    SessionProcesses(const SessionProcesses&) = delete;
    SessionProcesses& operator=(const SessionProcesses&) = delete;

    // Output goes to logFile when given, else nowhere; standard input stays open.
    QProcess& start(const QStringList& argv, const QProcessEnvironment& env, const QString& logFile = {});
    static void stop(QProcess& p);
    void stopAll();

private:
    std::vector<std::unique_ptr<QProcess>> processes_;
};

// The bus connection of the program with that pid once it has published its status item.
QString statusItemOwner(const QDBusConnection& bus, qint64 pid);
// What is wrong if the status watcher does not list that connection's item, or nothing.
QString watcherListing(const QDBusConnection& bus, const QString& owner);
// Waits until the program has published its status item and sets owner to its connection;
// what went wrong, with the end of its log, or nothing.
QString waitForStatusItem(const QDBusConnection& bus, const QProcess& program, const QString& log, QString& owner);

// What is wrong if one of these programs is not installed, or nothing.
QString missingPrograms(const QStringList& names);
// Runs a program to its end (at most 10 s) and returns its standard output.
QString run(const QStringList& argv, const QProcessEnvironment& env);
// The last lines of a log, for a failure message.
QString tail(const QString& path, int lines = 8);
// A whole file's text; empty when it cannot be read.
QString fileText(const QString& path);

struct XWindow {
    uint32_t id = 0;
    QRect rect;
};

// The program's viewable windows on an X display (Xwayland), in screen coordinates.
class XDisplay {
public:
    XDisplay() = default;
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;
    bool open(const QString& display, const QString& authority = {});
    // As the user the display belongs to, where its server lets in no one else (when root).
    bool openAs(uid_t user, const QString& display);
    std::vector<XWindow> programWindows();
    // The whole screen as the X server has it; null when it cannot be read.
    QImage screenshot();

private:
    xcb_connection_t* c_ = nullptr;
};

// The bounding box of the pixels that differ between two screenshots inside `within`, leaving
// out `excluding`.
QRect changedArea(const QImage& a, const QImage& b, const QRect& within, const std::vector<QRect>& excluding = {});
// The bounding box of the pixels of that colour, or one that far from it (the sum of the
// channels' differences).
QRect areaOfColour(const QImage& image, QRgb colour, int tolerance = 0);
// The bounding box of what is drawn in `area` apart from its commonest colour.
QRect inkIn(const QImage& image, const QRect& area);
// The icon in `after` that `before` did not show anywhere in `area`, where the icons beside it
// may have moved to make room: the bounding box of the drawn shapes of `after` that match no
// shape of `before`.
QRect newShape(const QImage& before, const QImage& after, const QRect& area);
// The commonest colour in `area`, leaving out colours near `apartFrom`.
std::optional<QRgb> commonestColour(const QImage& image, const QRect& area, std::optional<QRgb> apartFrom = {});

// Runs each desktop's checks in turn; the number of failed checks.
int runEach(std::initializer_list<QObject*> desktops, int argc, char** argv);

class PanelChecks : public QObject {
    Q_OBJECT
public:
    enum class Edge { Top, Bottom };

protected:
    explicit PanelChecks(Edge edge) : edge_(edge) {}

    // Starts the desktop with the other application's window shown, up to the moment before
    // the program starts; returns what went wrong, or nothing.
    virtual QString startDesktop() = 0;
    // Starts the program and waits until the panel's host has taken its item.
    virtual QString startProgram();
    void stopProgram();
    // Starts the program afresh, its icon looked for against the desktop as it is without it;
    // returns what went wrong, or nothing.
    QString restartProgram();
    // Ends every process of the session, newest first, and leaves its bus.
    virtual void stopDesktop();
    virtual QImage screenshot() = 0;
    // One press and release of a real pointer button (1 left, 2 middle, 3 right) where the
    // pointer is, held as long as a hand holds it.
    virtual void pointerButton(int button) = 0;
    virtual void pointerMove(QPoint to) = 0;
    virtual void pressEscape() = 0;
    // How a person opens the popover from the icon once the first click has been tried: a
    // click, where the host does not keep single clicks for its own menu.
    virtual void clickToOpen(QPoint at) { click(at); }
    // How far from the panel the popover may open: a little room for a host that names a
    // point, not the panel.
    virtual int roomFromPanel() const { return 40; }
    // The panel's strip across the screen, and the part of it where a new icon may appear.
    virtual QRect panel() const = 0;
    virtual QRect iconArea() const { return panel(); }
    // Where the program's icon is drawn in a screenshot: by default what the icon area shows
    // now and did not before the program started; invalid when nothing is drawn.
    virtual QRect locateIcon(const QImage& shot);
    // The place the host gives the program's item, where it can tell, even with nothing drawn in it.
    virtual std::optional<QRect> hostSlot() { return std::nullopt; }
    // The colour the icon is drawn on, as `shot` shows it.
    virtual std::optional<QRgb> iconBackdrop(const QImage& shot);
    // The session's environment with what the desktop gives the programs it runs.
    virtual QProcessEnvironment programEnvironment() const = 0;
    // A command line that runs as the session's user.
    virtual QStringList asSessionUser(const QStringList& argv) const { return argv; }

    // Makes the private folders, as for a program that has run before, and the session's
    // environment from them, PATH and LANG; returns what went wrong, or nothing.
    QString prepareHome();
    QProcess& startInSession(const QStringList& argv, const QProcessEnvironment& env, const QString& log = {});
    static QString programPath();
    std::vector<XWindow> programWindows();
    // What is wrong if the panel's host does not list the program's status item, or nothing.
    QString hostListsItem();
    QString analyticsLog() const;
    QString otherWindowOutput() const;

    // Clicks far enough apart that no two make a double click, and a double click.
    void click(QPoint at, int button = 1);
    void doubleClick(QPoint at);

    // The program's icon in the panel, once found.
    const std::optional<QRect>& icon() const { return icon_; }
    const QImage& withoutProgram() const { return withoutProgram_; }
    std::optional<QRect> popover();
    std::optional<QRect> settledPopover(int timeout);
    bool waitClosed(int timeout);
    // What is wrong with where the popover opened for the icon at `at`, or nothing.
    QString placementProblem(const QRect& popover, QPoint at) const;
    // What is wrong if the screen does not show the popover where its window is, or nothing.
    QString drawnProblem(const QRect& popover);
    // What is wrong if the popover does not take the keyboard (Escape closes it), or nothing.
    QString keyboardProblem();
    // Closes the popover and menus, the host's or ours; starts the program afresh when nothing
    // a person can do closes the popover.
    void closeEverything();
    QRect appearedNearIcon(const QImage& before);
    // How often the analytics log holds the event.
    qsizetype logged(const QString& event) const { return events().count(event); }
    // Saves a screenshot into the build folder's panel-failures and says where.
    void keepScreenshot(const QString& name);
    static QString describe(const QRect& r);
    static QString describe(QPoint p);

    // Declared in this order so that the session's processes end before its folders go.
    ProgramHome home_;
    SessionProcesses processes_;
    // The X display where the program's windows are: the session's Xwayland, or its X server.
    XDisplay x_;
    QProcessEnvironment env_;
    // The name of this test's connection to the session's bus.
    QString busName_;
    // The program's connection on that bus, once it has published its status item.
    QString owner_;
    QProcess* program_ = nullptr;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void theIconIsShownInThePanel();
    void aClickOnTheIconOpensThePopoverAtItOffThePanel();
    void escapeClosesIt();
    void aSecondClickOnTheIconClosesIt();
    void aClickOutsideClosesIt_data();
    void aClickOutsideClosesIt();
    void aClickOpensItAgainAfterItClosed_data();
    void aClickOpensItAgainAfterItClosed();
    void aRightClickShowsAMenu();

private:
    static QString failuresFolder();
    std::optional<QRect> findIcon(int timeout);
    QString openPopover();
    // What is wrong if an event is logged within a moment, or nothing.
    QString notLoggedSince(const QString& event, qsizetype before) const;
    QPoint farSideOfIcon() const;
    QPoint desktopPoint() const;
    QStringList events() const;
    QString otherWindowSaidSince(qsizetype from) const;
    // Whether the other application's window has the keyboard focus, by what it last said.
    bool otherWindowHasFocus() const;

    const Edge edge_;
    QImage withoutProgram_;
    QRect otherWindow_;
    std::optional<QRect> icon_;
    // Whether anything is drawn at the icon's place; a host may give the item an empty slot.
    bool iconDrawn_ = false;
    QString startError_;
    QElapsedTimer sinceClick_;
};

}  // namespace panel
