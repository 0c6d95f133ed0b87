// The set-up step of ./run, ./run --demo and ./test on a machine described to them: the package
// tools are replaced on PATH by a recorder that reports every package missing unless told
// otherwise. What each command would install is read from the recorded apt-get calls.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

// initTestCase links each of these names to the recorder. cmake is among them so that ran("cmake")
// can tell whether the set-up step went on to build.
const QStringList kRecordedTools = {"dpkg-query", "apt-get", "apt-cache", "sudo", "id", "cmake"};

// What building and running cannot do without.
const QStringList kBuildCore = {"build-essential", "cmake",        "ninja-build",      "qt6-base-dev",
                                "qt6-svg-dev",     "libpulse-dev", "nlohmann-json3-dev"};
// What ./run must never install on a person's desktop: sound servers, panels, virtual
// displays, test tools.
const QStringList kNeverForRun = {"pulseaudio", "pipewire",  "pipewire-pulse", "wireplumber", "pulseaudio-utils",
                                  "xvfb",       "xauth",     "trayer",         "xdotool",     "imagemagick",
                                  "xfce4-panel", "xfconf",   "gnome-shell",    "sway",        "waybar",
                                  "cinnamon",   "xapp-sn-watcher", "libgtest-dev", "libgmock-dev", "libbenchmark-dev",
                                  "appstream",  "dbus",      "pipewire-alsa",  "pipewire-audio-client-libraries"};

// Describes the machine a command is set up on. setUp turns each field into an environment
// variable for the recorder and the scripts.
struct Machine {
    QStringList installed;
    // Each entry is a package, a colon, then the packages apt would remove to install it, e.g.
    // "qt6-base-dev:libqt5-example".
    QString aptRemoves;  // "pkg:removed,removed ..."
    // True gives PQ_FAKE_UID=0, false gives 1000.
    bool root = true;
    bool sudo = false;
    // True sets DISPLAY to ":99". False leaves it unset, because setUp starts from an empty
    // environment.
    bool display = false;
    QString soundServer;  // PQ_SOUND_SERVER; empty: unset
};

struct Outcome {
    // This stays -1 when the scratch directory cannot be made, the command times out or it does
    // not exit normally.
    int exitCode = -1;
    QString output;
    QList<QStringList> calls;  // each: the tool's name, then its arguments

    // Collects the apt-get calls with a whole "install" argument and no "-s". apt-get's "-s" only
    // simulates, so those calls install nothing.
    QList<QStringList> installs() const {
        QList<QStringList> out;
        for (const QStringList& c : calls)
            if (c.first() == "apt-get" && c.contains("install") && !c.contains("-s")) out.append(c);
        return out;
    }
    QSet<QString> asked() const {
        QSet<QString> packages;
        // Only the arguments after the first "install" are read as packages.
        for (const QStringList& c : installs()) packages.unite(packagesOf(c.mid(c.indexOf("install") + 1)));
        return packages;
    }
    // The command printed for the user to run, when nothing could be installed here.
    QStringList printedCommand() const {
        // Takes the first line of output that starts, after trimming, with "sudo apt-get install",
        // split on spaces into words.
        for (const QString& line : output.split('\n'))
            if (line.trimmed().startsWith("sudo apt-get install")) return line.trimmed().split(' ', Qt::SkipEmptyParts);
        return {};
    }
    bool ran(const QString& tool) const {
        for (const QStringList& c : calls)
            if (c.first() == tool) return true;
        return false;
    }
    // Skips "-o" together with the value after it, and any other argument starting with "-". For
    // example, {"-y", "-o", "X=1", "cmake"} yields {"cmake"}.
    static QSet<QString> packagesOf(const QStringList& args) {
        QSet<QString> packages;
        for (int i = 0; i < args.size(); ++i) {
            if (args[i] == "-o") ++i;
            else if (!args[i].startsWith('-')) packages.insert(args[i]);
        }
        return packages;
    }
};

// The set is sorted first so that failure messages do not depend on the set's iteration order.
QString describe(const QSet<QString>& set) {
    QStringList list(set.begin(), set.end());
    list.sort();
    return list.join(' ');
}

}  // namespace

// tools_ lives as long as the test object, so the recorder links made in initTestCase serve every
// test function.
class InstallDepsTest : public QObject {
    Q_OBJECT

    QTemporaryDir tools_;

    // The recorders first, then the system's own programs.
    QString path() const { return tools_.path() + ":/usr/bin:/bin"; }

    // Runs `command args` from the source tree, set up only, on the machine described.
    Outcome setUp(const QString& command, const QStringList& args, const Machine& m) {
        Outcome o;
        // This directory is the command's home, temporary directory, working directory and the
        // place of the record file. It is removed when setUp returns.
        QTemporaryDir scratch;
        if (!scratch.isValid()) return o;
        // The environment starts empty, so nothing from the machine running the tests is
        // inherited: no DISPLAY, no PQ_SOUND_SERVER, and no PATH other than the recorders' one.
        QProcessEnvironment env;
        env.insert("PATH", path());
        env.insert("HOME", scratch.path());
        env.insert("TMPDIR", scratch.path());
        env.insert("LANG", "C.UTF-8");
        env.insert("PQ_SETUP_ONLY", "1");
        env.insert("PQ_RECORD", scratch.filePath("record"));
        env.insert("PQ_FAKE_INSTALLED", m.installed.join(' '));
        env.insert("PQ_FAKE_APT_REMOVES", m.aptRemoves);
        env.insert("PQ_FAKE_UID", m.root ? "0" : "1000");
        if (m.sudo) env.insert("PQ_FAKE_SUDO", "yes");
        if (m.display) env.insert("DISPLAY", ":99");
        // An empty soundServer means the variable is left unset.
        if (!m.soundServer.isEmpty()) env.insert("PQ_SOUND_SERVER", m.soundServer);

        QProcess p;
        p.setProcessEnvironment(env);
        // Merging the channels lets the checks on output also see messages written to standard
        // error.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setWorkingDirectory(scratch.path());
        p.start(qEnvironmentVariable("PQ_SOURCE_DIR") + "/" + command, args);
        // On a timeout the process is killed. exitCode stays -1, calls stay empty and output only
        // names the command.
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            o.output = command + " did not finish";
            return o;
        }
        o.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        o.output = QString::fromUtf8(p.readAll());
        QFile record(scratch.filePath("record"));
        // If no record file exists, no recorded tool was called, and calls stay empty.
        if (record.open(QIODevice::ReadOnly))
            for (const QString& line : QString::fromUtf8(record.readAll()).split('\n', Qt::SkipEmptyParts))
                o.calls.append(line.split('\t'));
        return o;
    }

    // When a QVERIFY2 fails inside this helper, only the helper returns, but the calling test is
    // still marked failed. Callers check nothing after it that depends on it passing.
    static void everyInstallKeepsPackages(const Outcome& o) {
        for (const QStringList& c : o.installs()) QVERIFY2(c.contains("--no-remove"), qPrintable(c.join(' ')));
    }

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariable("PQ_SOURCE_DIR").isEmpty(), "run through ctest");
        const QString recorder = qEnvironmentVariable("PQ_TOOL_RECORDER");
        QVERIFY2(QFileInfo(recorder).isExecutable(), "PQ_TOOL_RECORDER names no program");
        QVERIFY(tools_.isValid());
        // QFile::link does not replace an existing file, so each name must be new in tools_.
        for (const QString& t : kRecordedTools) QVERIFY(QFile::link(recorder, tools_.filePath(t)));

        // Nothing may reach the real package tools.
        QProcessEnvironment env;
        env.insert("PATH", path());
        QProcess which;
        which.setProcessEnvironment(env);
        // Asks bash which program each name resolves to on the very PATH the commands get. The
        // output must list the links in the order of kRecordedTools.
        which.start("/bin/bash", {"-c", "for t in " + kRecordedTools.join(' ') + "; do command -v $t; done"});
        QVERIFY(which.waitForFinished(10000));
        QStringList expected;
        for (const QString& t : kRecordedTools) expected << tools_.filePath(t);
        QVERIFY2(QString::fromUtf8(which.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts) == expected,
                 "the recorders do not shadow the package tools");
    }

    // ./run: the build packages only, every way it may install them.
    void runInstallsOnlyWhatBuildingNeeds_data() {
        QTest::addColumn<bool>("root");
        QTest::addColumn<bool>("sudo");
        QTest::newRow("as root") << true << false;
        QTest::newRow("through sudo") << false << true;
        // No root and no sudo: nothing can be installed here, so the command must print what to
        // run instead.
        QTest::newRow("printed for the user") << false << false;
    }
    void runInstallsOnlyWhatBuildingNeeds() {
        QFETCH(bool, root);
        QFETCH(bool, sudo);
        Machine m;
        m.root = root;
        m.sudo = sudo;
        // The default Machine has nothing installed, so every package counts as missing.
        const Outcome o = setUp("run", {}, m);
        QSet<QString> asked;
        // With root or sudo there is exactly one real install. Without either, the command fails
        // and the packages are read from the printed command instead.
        if (root || sudo) {
            QVERIFY2(o.exitCode == 0, qPrintable(o.output));
            QCOMPARE(o.installs().size(), qsizetype(1));
            everyInstallKeepsPackages(o);
            asked = o.asked();
        } else {
            QVERIFY2(o.exitCode != 0, qPrintable(o.output));
            QVERIFY(o.installs().isEmpty());
            const QStringList command = o.printedCommand();
            QVERIFY2(command.contains("--no-remove"), qPrintable(o.output));
            // The words before "install" in the printed line ("sudo", "apt-get") are skipped, and
            // packagesOf drops the options after it.
            asked = Outcome::packagesOf(command.mid(command.indexOf("install") + 1));
        }
        for (const QString& p : kBuildCore) QVERIFY2(asked.contains(p), qPrintable(p + " not in " + describe(asked)));
        for (const QString& p : kNeverForRun) QVERIFY2(!asked.contains(p), qPrintable(p + " in " + describe(asked)));
        QVERIFY2(!o.ran("cmake"), "the set-up step went on to build");
    }

    // ./run --demo: a private server of the kind the machine has, a virtual display and tray
    // only without a display, and never a second server beside the machine's own.
    void demoUsesTheServerTheMachineHas_data() {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("soundServer");
        QTest::addColumn<bool>("display");
        // Each row names the packages already installed, the requested PQ_SOUND_SERVER (empty if
        // unset), whether a display exists, and the server the demo should choose. The last two
        // columns list the packages it must and must not ask for.
        QTest::addColumn<QString>("server");  // the demo's choice; empty: it refuses
        QTest::addColumn<QStringList>("mustAsk");
        QTest::addColumn<QStringList>("mustNotAsk");
        const QStringList displayKit = {"xvfb", "trayer", "xdotool"};
        const QStringList pipewireKit = {"pipewire", "pipewire-pulse", "wireplumber"};
        // pipewire-pulse is installed but wireplumber is not, so only wireplumber is added. A
        // display exists, so no display kit is asked for.
        QTest::newRow("PipeWire desktop")
            << QStringList{"pipewire", "pipewire-pulse"} << "" << true << "PipeWire" << QStringList{"wireplumber"}
            << QStringList{"pulseaudio", "xvfb", "trayer", "xdotool", "xauth", "xfce4-panel"};
        QTest::newRow("PulseAudio desktop")
            << QStringList{"pulseaudio", "pulseaudio-utils"} << "" << true << "PulseAudio" << QStringList{}
            << pipewireKit + displayKit;
        QTest::newRow("both servers installed")
            << QStringList{"pulseaudio", "pipewire", "pipewire-pulse", "wireplumber"} << "" << true << "PipeWire"
            << QStringList{} << displayKit;
        // Nothing installed, no request and no display: the demo chooses PulseAudio and asks for
        // the display kit, but not for PipeWire or the panel.
        QTest::newRow("no server, no display") << QStringList{} << "" << false << "PulseAudio"
                                               << QStringList{"pulseaudio", "pulseaudio-utils"} + displayKit
                                               << pipewireKit + QStringList{"xfce4-panel"};
        QTest::newRow("PipeWire asked for on a bare machine")
            << QStringList{} << "pipewire" << false << "PipeWire" << pipewireKit + displayKit
            << QStringList{"pulseaudio"};
        // The requested server differs from the one installed, so the demo refuses and installs
        // nothing.
        QTest::newRow("PulseAudio asked for on a PipeWire desktop")
            << QStringList{"pipewire", "pipewire-pulse"} << "pulseaudio" << true << "" << QStringList{}
            << QStringList{};
        QTest::newRow("PipeWire asked for on a PulseAudio desktop")
            << QStringList{"pulseaudio"} << "pipewire" << true << "" << QStringList{} << QStringList{};
    }
    void demoUsesTheServerTheMachineHas() {
        QFETCH(QStringList, installed);
        QFETCH(QString, soundServer);
        QFETCH(bool, display);
        QFETCH(QString, server);
        QFETCH(QStringList, mustAsk);
        QFETCH(QStringList, mustNotAsk);
        Machine m;
        m.installed = installed;
        m.soundServer = soundServer;
        m.display = display;
        const Outcome o = setUp("run", {"--demo"}, m);
        // An empty server marks a refusal: a non-zero exit, the message about a second server, and
        // no install.
        if (server.isEmpty()) {
            QVERIFY2(o.exitCode != 0, qPrintable(o.output));
            QVERIFY2(o.output.contains("will not install a second"), qPrintable(o.output));
            QVERIFY(o.installs().isEmpty());
            return;
        }
        QVERIFY2(o.exitCode == 0, qPrintable(o.output));
        QVERIFY2(o.output.contains("Sound server: a private " + server + "\n"), qPrintable(o.output));
        everyInstallKeepsPackages(o);
        const QSet<QString> asked = o.asked();
        for (const QString& p : kBuildCore + mustAsk) QVERIFY2(asked.contains(p), qPrintable(p + " not in " + describe(asked)));
        for (const QString& p : mustNotAsk) QVERIFY2(!asked.contains(p), qPrintable(p + " in " + describe(asked)));
        // A package that is already installed is never asked for again.
        for (const QString& p : installed) QVERIFY2(!asked.contains(p), qPrintable(p + " is installed already"));
        QVERIFY2(!o.ran("cmake"), "the set-up step went on to build");
    }

    // CI's machine: root, nothing installed, no display. ./test installs everything it runs.
    void testInstallsEverythingOnAFreshMachine() {
        // Machine{} means root, nothing installed, no display and no requested sound server.
        const Outcome o = setUp("test", {}, Machine{});
        QVERIFY2(o.exitCode == 0, qPrintable(o.output));
        QCOMPARE(o.installs().size(), qsizetype(1));
        everyInstallKeepsPackages(o);
        const QSet<QString> asked = o.asked();
        const QStringList needed = kBuildCore + QStringList{"pulseaudio", "pulseaudio-utils", "pipewire", "pipewire-pulse",
                                                            "wireplumber", "xvfb", "trayer", "xdotool", "xfce4-panel",
                                                            "xfconf", "gnome-shell", "gnome-shell-extension-appindicator",
                                                            "sway", "waybar", "cinnamon", "xapp-sn-watcher",
                                                            "libgtest-dev", "appstream", "dpkg-dev"};
        for (const QString& p : needed) QVERIFY2(asked.contains(p), qPrintable(p + " not in " + describe(asked)));
        // These PipeWire audio packages must not be asked for even here, where everything else is.
        for (const char* p : {"pipewire-alsa", "pipewire-audio-client-libraries", "pipewire-audio"})
            QVERIFY2(!asked.contains(p), p);
        // The package lists are fresh before the install.
        int update = -1, install = -1;
        // update records the first apt-get update call, install the last real install call. If
        // there was no install, it stays -1 and the check below fails.
        for (int i = 0; i < o.calls.size(); ++i) {
            if (o.calls[i].first() != "apt-get") continue;
            if (o.calls[i].contains("update") && update < 0) update = i;
            if (o.calls[i].contains("install") && !o.calls[i].contains("-s")) install = i;
        }
        QVERIFY(update >= 0 && update < install);
        QVERIFY2(!o.ran("cmake"), "the set-up step went on to build");
    }

    // Where apt would have to remove a package, or a second sound server would be installed
    // beside the desktop's own, nothing is installed and the command fails saying what to do.
    void conflictsStopWithWhatToDo_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("aptRemoves");
        QTest::addColumn<bool>("root");
        QTest::addColumn<bool>("display");
        QTest::addColumn<QStringList>("says");
        // pulseaudio would remove the three packages after the colon, in the format that
        // Machine::aptRemoves describes.
        const QString gnome = "pulseaudio:pipewire-alsa,pipewire-audio,gnome-core";
        const QString container = "Run the tests in a container or on a machine without a desktop.";
        QTest::newRow("./test where pulseaudio would remove pipewire-alsa")
            << "test" << QStringList{} << gnome << true << false
            << QStringList{"pulseaudio would remove: pipewire-alsa pipewire-audio gnome-core", container};
        // Without root, the check only looks for the first removed package's name.
        QTest::newRow("./test without root where pulseaudio would remove pipewire-alsa")
            << "test" << QStringList{} << gnome << false << false
            << QStringList{"pulseaudio would remove: pipewire-alsa", container};
        // Nothing is listed as removed here. The conflict comes from the installed PipeWire and a
        // display being present.
        QTest::newRow("./test on a PipeWire desktop")
            << "test" << QStringList{"pipewire", "pipewire-pulse", "wireplumber"} << "" << true << true
            << QStringList{"pipewire-pulse", container};
        QTest::newRow("./run where a build package would remove one")
            << "run" << QStringList{} << "qt6-base-dev:libqt5-example" << true << true
            << QStringList{"qt6-base-dev would remove: libqt5-example", "Nothing was installed"};
    }
    void conflictsStopWithWhatToDo() {
        QFETCH(QString, command);
        QFETCH(QStringList, installed);
        QFETCH(QString, aptRemoves);
        QFETCH(bool, root);
        QFETCH(bool, display);
        QFETCH(QStringList, says);
        Machine m;
        m.installed = installed;
        m.aptRemoves = aptRemoves;
        m.root = root;
        m.display = display;
        const Outcome o = setUp(command, {}, m);
        // Requiring more than 0 also rules out -1, which stands for a timeout or an abnormal end.
        QVERIFY2(o.exitCode > 0, qPrintable(o.output));
        for (const QString& line : says) QVERIFY2(o.output.contains(line), qPrintable(o.output));
        // value(0) gives an empty list when there are no installs, so the message is empty then.
        QVERIFY2(o.installs().isEmpty(), qPrintable(o.installs().value(0).join(' ')));
        // Nothing may be printed for the user to install either.
        QVERIFY2(o.printedCommand().isEmpty(), qPrintable(o.output));
    }
};

// Runs the tests in a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(InstallDepsTest)
#include "install_deps_test.moc"
