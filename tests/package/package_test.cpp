// Pebblequart as a desktop application: the shipped desktop entry and the AppStream file a
// build configures pass the desktop's own validators, the addresses and the maintainer they
// name come from the build's options, `cmake --install` and the Debian package put everything
// in its XDG place, and the program they install starts.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "support/ProgramHome.h"

namespace {

// Outcome of one child process; each failure path in run leaves exitCode at -1, so a caller that
// checks for 0 always fails and prints output as the reason.
struct Result {
    // Stays -1 when the program fails to start, times out or crashes, so none of these can pass as
    // exit code 0.
    int exitCode = -1;
    QString output;  // standard output and error together
};

// Starts the program with the given environment and waits up to timeoutMs for it to finish. It
// returns the exit code and the merged output, or -1 and a one-line reason.
Result run(const QString& program, const QStringList& args, int timeoutMs = 120000,
           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    // Standard error goes into the same stream as standard output, so a validator's complaints
    // show up in Result::output whichever stream they were written to.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // A program that is not installed ends here, and its reason becomes the message of the
    // caller's QVERIFY2.
    if (!p.waitForStarted()) return {-1, program + " did not start"};
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        // Waits after kill so the process has ended before p goes out of scope.
        p.waitForFinished();
        return {-1, program + " did not finish"};
    }
    const QString out = QString::fromUtf8(p.readAll());
    // exitCode is read only for a normal exit; a crash gives -1 even though QProcess reports some
    // number for it.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, out};
}

// Both folders come from the environment; initTestCase fails when either is empty.
QString sourceDir() { return qEnvironmentVariable("PQ_SOURCE_DIR"); }
QString buildDir() { return qEnvironmentVariable("PQ_BUILD_DIR"); }

// A cache variable of a configured build folder; empty when unset.
QString cacheValue(const QString& build, const QString& name) {
    // No cache file, meaning an unconfigured folder, gives an empty string, the same as an unset
    // variable.
    QFile cache(build + "/CMakeCache.txt");
    if (!cache.open(QIODevice::ReadOnly)) return {};
    // The name is escaped, so its characters match literally; [A-Z]+ accepts any cache type such
    // as STRING or BOOL. MultilineOption anchors ^ and $ at each line, and only the first matching
    // line counts.
    const auto match = QRegularExpression("^" + QRegularExpression::escape(name) + ":[A-Z]+=(.*)$",
                                          QRegularExpression::MultilineOption)
                           .match(QString::fromUtf8(cache.readAll()));
    return match.captured(1);
}

// Empty when CMakeLists.txt cannot be read or the project() call does not match; initTestCase
// rejects that, since later checks compare against this value.
QString projectVersion() {
    QFile cmake(sourceDir() + "/CMakeLists.txt");
    if (!cmake.open(QIODevice::ReadOnly)) return {};
    // Takes the run of digits and dots after VERSION, for example 1.4.2 from "project(Pebblequart
    // VERSION 1.4.2 ...".
    return QRegularExpression(R"(project\(Pebblequart VERSION ([0-9.]+))").match(cmake.readAll()).captured(1);
}

// What an installation must hold, relative to its prefix.
const QStringList kInstalledFiles = {
    "bin/pebblequart",
    "share/applications/pebblequart.desktop",
    "share/metainfo/com.pebblequart.Pebblequart.metainfo.xml",
    "share/icons/hicolor/scalable/apps/pebblequart.svg",
    "share/icons/hicolor/symbolic/apps/pebblequart-symbolic.svg",
};

}  // namespace

// QTest runs the private slots in declaration order, with initTestCase first; the static helpers
// below are shared checks that report through QVERIFY and return early from themselves on failure.
class PackageTest : public QObject {
    Q_OBJECT

    // The validators report problems as lines of output; a clean file gives none.
    static void validates(const QString& desktopFile, const QString& metainfo) {
        const Result desktop = run("desktop-file-validate", {desktopFile});
        // The desktop entry must give exit code 0 and also print nothing, so a warning alone fails
        // it.
        QVERIFY2(desktop.exitCode == 0 && desktop.output.trimmed().isEmpty(), qPrintable(desktop.output));
        const Result appstream = run("appstreamcli", {"validate", "--no-net", "--explain", metainfo});
        QVERIFY2(appstream.exitCode == 0, qPrintable(appstream.output));
    }

    // Path of the AppStream file that configuring writes into a build folder; no compile step is
    // needed for it to exist.
    static QString builtMetainfo(const QString& build) {
        return build + "/resources/com.pebblequart.Pebblequart.metainfo.xml";
    }

    // A configured AppStream file: valid, naming the desktop entry, its release the project's
    // version, and screenshots only where the build gives their address, each one of ours.
    static void metainfoFollowsTheBuild(const QString& metainfo, const QString& screenshotsUrl) {
        const Result appstream = run("appstreamcli", {"validate", "--no-net", "--explain", metainfo});
        QVERIFY2(appstream.exitCode == 0, qPrintable(appstream.output));
        QFile meta(metainfo);
        QVERIFY(meta.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(meta.readAll());
        // The launchable must name the desktop entry that is installed as
        // share/applications/pebblequart.desktop.
        QVERIFY(text.contains(R"(<launchable type="desktop-id">pebblequart.desktop</launchable>)"));
        // Only the first <release> element is compared with the project's version.
        const auto release = QRegularExpression("<release version=\"([^\"]+)\"").match(text);
        QCOMPARE(release.captured(1), projectVersion());
        // Without an address there may be neither a screenshot element nor "://" anywhere, so no
        // URL of any kind is allowed in the file.
        if (screenshotsUrl.isEmpty()) {
            QVERIFY2(!text.contains("<screenshot"), qPrintable(text));
            QVERIFY2(!text.contains("://"), qPrintable(text));
            return;
        }
        // Trailing slashes are dropped, so an option given as ".../shots/" and one given as
        // ".../shots" produce the same base.
        QString base = screenshotsUrl;
        while (base.endsWith('/')) base.chop(1);
        int count = 0;
        // count is incremented after each checked image; a failing QVERIFY2 leaves the helper
        // before the count is checked.
        for (auto it = QRegularExpression("<image>([^<]*)</image>").globalMatch(text); it.hasNext(); ++count) {
            const QString image = it.next().captured(1);
            // Each image must sit directly under base: with base B, B/main.png passes, while
            // B/sub/main.png and an address outside B both fail.
            QVERIFY2(image.startsWith(base + "/") && !image.mid(base.size() + 1).contains('/'), qPrintable(image));
            // The file name after base must also exist in docs/screenshots of the source tree.
            QVERIFY2(QFile::exists(sourceDir() + "/docs/screenshots/" + image.mid(base.size() + 1)), qPrintable(image));
        }
        // An address was given, so at least one image must be listed.
        QVERIFY(count > 0);
    }

    // Runs an installed program: it answers --version, then starts on simulated audio with
    // folders of its own, settles in (its launch event is logged) and is stopped by its pid.
    static void programStarts(const QString& program, const QString& prefix) {
        const Result version = run(program, {"--version"}, 30000);
        QCOMPARE(version.exitCode, 0);
        // The output is merged, so anything printed to standard error besides the version line
        // breaks this comparison.
        QCOMPARE(version.output.trimmed(), "pebblequart " + projectVersion());

        ProgramHome home;
        QVERIFY(home.isValid());
        QVERIFY(home.writeLaunchedBefore());
        // The environment comes from home, so the program's folders are temporary. XDG_DATA_DIRS
        // points at the installed share folder, and the offscreen platform lets it run without a
        // display.
        QProcessEnvironment env = home.environment();
        env.insert("XDG_DATA_DIRS", prefix + "/share");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess app;
        app.setProcessEnvironment(env);
        // The program's output goes straight to the test's own output and is not collected.
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(program, {"--audio=simulated"});
        QVERIFY(app.waitForStarted());
        // The log is JSON Lines; a line that does not parse gives an empty object and so an empty
        // name.
        const QString log = home.filePath("state/pebblequart/analytics.jsonl");
        auto launched = [&] {
            QFile f(log);
            if (!f.open(QIODevice::ReadOnly)) return false;
            while (!f.atEnd())
                if (QJsonDocument::fromJson(f.readLine()).object().value("name").toString() == "app_launched") return true;
            return false;
        };
        // Waits up to 30 s for the launch event or for the program to exit. The next check tells
        // them apart: an early exit fails there.
        QTRY_VERIFY_WITH_TIMEOUT(launched() || app.state() != QProcess::Running, 30000);
        QCOMPARE(app.state(), QProcess::Running);
        app.terminate();
        // Ten seconds after terminate, a program that still runs is killed and reaped.
        if (!app.waitForFinished(10000)) {
            app.kill();
            app.waitForFinished();
        }
    }

private slots:
    void initTestCase() {
        // The two PQ_ variables are set by the test's ctest registration, as the failure message
        // says.
        QVERIFY2(!sourceDir().isEmpty() && !buildDir().isEmpty(), "run through ctest");
        QVERIFY(!projectVersion().isEmpty());
    }

    // The desktop entry as shipped, and the AppStream file this build configured.
    void shippedFilesValidate() {
        const QString desktopFile = sourceDir() + "/resources/pebblequart.desktop";
        const Result validate = run("desktop-file-validate", {desktopFile});
        QVERIFY2(validate.exitCode == 0 && validate.output.trimmed().isEmpty(), qPrintable(validate.output));

        QFile desktop(desktopFile);
        QVERIFY(desktop.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = desktop.readAll().split('\n');
        // Each setting must appear as a whole line with exactly this text, so for example
        // "Exec=pebblequart %U" would not count.
        for (const char* line : {"Exec=pebblequart", "Icon=pebblequart", "StartupNotify=false", "X-GNOME-UsesNotifications=true"})
            QVERIFY2(lines.contains(line), line);
        QVERIFY(QFile::exists(sourceDir() + "/resources/hicolor/scalable/apps/pebblequart.svg"));

        // The screenshot address is read back from this build's own cache, so the check follows
        // however the build was configured.
        metainfoFollowsTheBuild(builtMetainfo(buildDir()), cacheValue(buildDir(), "PQ_SCREENSHOTS_URL"));
    }

    // Addresses and the maintainer come from the build's options only: without them no
    // screenshot is listed and the package says it is unofficial.
    void buildOptionsNameScreenshotsAndMaintainer_data() {
        QTest::addColumn<QString>("screenshotsUrl");
        QTest::addColumn<QString>("maintainer");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("none given") << "" << "" << true;
        QTest::newRow("both given") << "https://downloads.example.org/pebblequart/shots/" << "Jane Doe <jane@example.org>"
                                    << true;
        // Rows with accepted false expect configuring to fail; nothing is written or checked after
        // that.
        QTest::newRow("screenshots at an address that is not http") << "javascript:alert(1)" << "" << false;
        QTest::newRow("a maintainer that would break the XML") << "" << "Jane & Joe <j@example.org>" << false;
    }
    void buildOptionsNameScreenshotsAndMaintainer() {
        QFETCH(QString, screenshotsUrl);
        QFETCH(QString, maintainer);
        QFETCH(bool, accepted);
        QTemporaryDir build;
        QVERIFY(build.isValid());
        // A fresh configure into a temporary folder, with tests and bench turned off; only the two
        // options under test differ between rows. PQ_CMAKE can name a different cmake.
        const Result configure = run(qEnvironmentVariable("PQ_CMAKE", "cmake"),
                                     {"-S", sourceDir(), "-B", build.path(), "-G", "Ninja", "-DPQ_BUILD_TESTS=OFF",
                                      "-DPQ_BUILD_BENCH=OFF", "-DPQ_SCREENSHOTS_URL=" + screenshotsUrl,
                                      "-DPQ_PACKAGE_MAINTAINER=" + maintainer});
        if (!accepted) {
            QVERIFY2(configure.exitCode != 0, qPrintable(configure.output));
            return;
        }
        QVERIFY2(configure.exitCode == 0, qPrintable(configure.output));
        metainfoFollowsTheBuild(builtMetainfo(build.path()), screenshotsUrl);
        // A failure inside metainfoFollowsTheBuild returns only from that helper, so the test has
        // to stop here itself.
        if (QTest::currentTestFailed()) return;

        QFile cpack(build.filePath("CPackConfig.cmake"));
        QVERIFY(cpack.open(QIODevice::ReadOnly));
        const QString config = QString::fromUtf8(cpack.readAll());
        auto setting = [&](const QString& name) {
            // Reads the quoted value of set(NAME "...") from the generated CPack configuration; no
            // match gives an empty string.
            return QRegularExpression(QStringLiteral("set\\(%1 \"([^\"]*)\"\\)").arg(name)).match(config).captured(1);
        };
        const QString packageMaintainer = setting("CPACK_DEBIAN_PACKAGE_MAINTAINER");
        const QString description = setting("CPACK_PACKAGE_DESCRIPTION");
        QVERIFY(!description.isEmpty());
        // With no maintainer, the Debian maintainer field must begin with "Unofficial build" and
        // the description must say "unofficial build". With a maintainer, the field equals it and
        // the description may not contain "unofficial" in any letter case.
        if (maintainer.isEmpty()) {
            QVERIFY2(packageMaintainer.startsWith("Unofficial build"), qPrintable(packageMaintainer));
            QVERIFY2(description.contains("unofficial build"), qPrintable(description));
        } else {
            QCOMPARE(packageMaintainer, maintainer);
            QVERIFY2(!description.contains("unofficial", Qt::CaseInsensitive), qPrintable(description));
        }
    }

    void installedWithCMakeStarts() {
        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        // Installs the folder named by PQ_BUILD_DIR, which must already be built, into a temporary
        // prefix.
        const Result install = run(qEnvironmentVariable("PQ_CMAKE", "cmake"),
                                   {"--install", buildDir(), "--prefix", prefix.path()});
        QVERIFY2(install.exitCode == 0, qPrintable(install.output));
        for (const QString& file : kInstalledFiles) QVERIFY2(QFile::exists(prefix.filePath(file)), qPrintable(file));
        // Existence alone is not enough; the installed binary must carry the execute permission.
        QVERIFY(QFileInfo(prefix.filePath("bin/pebblequart")).isExecutable());
        validates(prefix.filePath("share/applications/pebblequart.desktop"),
                  prefix.filePath("share/metainfo/com.pebblequart.Pebblequart.metainfo.xml"));
        programStarts(prefix.filePath("bin/pebblequart"), prefix.path());
    }

    void debianPackageInstallsAndStarts() {
        QTemporaryDir out;
        QVERIFY(out.isValid());
        // The package is made from the existing build's CPack configuration, and it may take up to
        // 280 s.
        const Result pack = run(qEnvironmentVariable("PQ_CPACK", "cpack"),
                                {"-G", "DEB", "--config", buildDir() + "/CPackConfig.cmake", "-B", out.path()}, 280000);
        QVERIFY2(pack.exitCode == 0, qPrintable(pack.output));
        const QStringList debs = QDir(out.path()).entryList({"*.deb"}, QDir::Files);
        // Exactly one .deb file is expected; its name is not checked.
        QCOMPARE(debs.size(), 1);
        const QString deb = out.filePath(debs.first());

        const Result info = run("dpkg-deb", {"-I", deb});
        QCOMPARE(info.exitCode, 0);
        QVERIFY2(info.output.contains(QRegularExpression(R"(^ Package: pebblequart$)", QRegularExpression::MultilineOption)),
                 qPrintable(info.output));
        QVERIFY2(info.output.contains(" Version: " + projectVersion() + "\n"), qPrintable(info.output));
        // Its maintainer is the one the build names; without one it says it is unofficial.
        const QString maintainer = cacheValue(buildDir(), "PQ_PACKAGE_MAINTAINER");
        const QString field =
            QRegularExpression(R"(^ Maintainer: (.*)$)", QRegularExpression::MultilineOption).match(info.output).captured(1);
        if (maintainer.isEmpty()) {
            QVERIFY2(field.startsWith("Unofficial build"), qPrintable(info.output));
            QVERIFY2(info.output.contains(QRegularExpression(R"(^  This is an unofficial build\b)", QRegularExpression::MultilineOption)),
                     qPrintable(info.output));
        } else {
            QCOMPARE(field, maintainer);
        }
        const QString depends =
            QRegularExpression(R"(^ Depends: (.*)$)", QRegularExpression::MultilineOption).match(info.output).captured(1);
        for (const char* library : {"libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6dbus6", "libqt6network6",
                                    "libqt6svg6", "libpulse0", "libc6", "libstdc++6"})
            QVERIFY2(depends.contains(QRegularExpression(QStringLiteral(R"((^|, )%1( \(|,|$))")
                                                             .arg(QRegularExpression::escape(library)))),
                     qPrintable(QString(library) + " missing from: " + depends));

        const Result contents = run("dpkg-deb", {"-c", deb});
        QCOMPARE(contents.exitCode, 0);
        for (const QString& file : kInstalledFiles)
            QVERIFY2(contents.output.contains(" ./usr/" + file + "\n"), qPrintable(file + " not in\n" + contents.output));

        // Unpacked into a throw-away root, the program there starts.
        const QString root = out.filePath("root");
        // Extraction only writes the files under root; the program is then started with root/usr
        // as its prefix.
        const Result unpack = run("dpkg-deb", {"-x", deb, root});
        QVERIFY2(unpack.exitCode == 0, qPrintable(unpack.output));
        programStarts(root + "/usr/bin/pebblequart", root + "/usr");
    }
};

// The tests run under a QCoreApplication with no GUI; the program under test gets the offscreen
// platform separately in programStarts.
QTEST_GUILESS_MAIN(PackageTest)
#include "package_test.moc"
