// Pebblequart as a desktop application: the shipped desktop entry and AppStream file pass
// the desktop's own validators, `cmake --install` and the Debian package put everything in
// its XDG place, and the program they install starts.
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

struct Result {
    int exitCode = -1;
    QString output;  // standard output and error together
};

Result run(const QString& program, const QStringList& args, int timeoutMs = 120000,
           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted()) return {-1, program + " did not start"};
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {-1, program + " did not finish"};
    }
    const QString out = QString::fromUtf8(p.readAll());
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, out};
}

QString sourceDir() { return qEnvironmentVariable("PQ_SOURCE_DIR"); }
QString buildDir() { return qEnvironmentVariable("PQ_BUILD_DIR"); }

QString projectVersion() {
    QFile cmake(sourceDir() + "/CMakeLists.txt");
    if (!cmake.open(QIODevice::ReadOnly)) return {};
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

class PackageTest : public QObject {
    Q_OBJECT

    // The validators report problems as lines of output; a clean file gives none.
    static void validates(const QString& desktopFile, const QString& metainfo) {
        const Result desktop = run("desktop-file-validate", {desktopFile});
        QVERIFY2(desktop.exitCode == 0 && desktop.output.trimmed().isEmpty(), qPrintable(desktop.output));
        const Result appstream = run("appstreamcli", {"validate", "--no-net", "--explain", metainfo});
        QVERIFY2(appstream.exitCode == 0, qPrintable(appstream.output));
    }

    // Runs an installed program: it answers --version, then starts on simulated audio with
    // folders of its own, settles in (its launch event is logged) and is stopped by its pid.
    static void programStarts(const QString& program, const QString& prefix) {
        const Result version = run(program, {"--version"}, 30000);
        QCOMPARE(version.exitCode, 0);
        QCOMPARE(version.output.trimmed(), "pebblequart " + projectVersion());

        ProgramHome home;
        QVERIFY(home.isValid());
        QVERIFY(home.writeLaunchedBefore());
        QProcessEnvironment env = home.environment();
        env.insert("XDG_DATA_DIRS", prefix + "/share");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(program, {"--audio=simulated"});
        QVERIFY(app.waitForStarted());
        const QString log = home.filePath("state/pebblequart/analytics.jsonl");
        auto launched = [&] {
            QFile f(log);
            if (!f.open(QIODevice::ReadOnly)) return false;
            while (!f.atEnd())
                if (QJsonDocument::fromJson(f.readLine()).object().value("name").toString() == "app_launched") return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(launched() || app.state() != QProcess::Running, 30000);
        QCOMPARE(app.state(), QProcess::Running);
        app.terminate();
        if (!app.waitForFinished(10000)) {
            app.kill();
            app.waitForFinished();
        }
    }

private slots:
    void initTestCase() {
        QVERIFY2(!sourceDir().isEmpty() && !buildDir().isEmpty(), "run through ctest");
        QVERIFY(!projectVersion().isEmpty());
    }

    // The files in resources/ as shipped: valid, naming each other, and the release the
    // project's version.
    void shippedFilesValidate() {
        const QString desktopFile = sourceDir() + "/resources/pebblequart.desktop";
        const QString metainfo = sourceDir() + "/resources/com.pebblequart.Pebblequart.metainfo.xml";
        validates(desktopFile, metainfo);

        QFile desktop(desktopFile);
        QVERIFY(desktop.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = desktop.readAll().split('\n');
        for (const char* line : {"Exec=pebblequart", "Icon=pebblequart", "StartupNotify=false", "X-GNOME-UsesNotifications=true"})
            QVERIFY2(lines.contains(line), line);
        QVERIFY(QFile::exists(sourceDir() + "/resources/hicolor/scalable/apps/pebblequart.svg"));

        QFile meta(metainfo);
        QVERIFY(meta.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(meta.readAll());
        QVERIFY(text.contains(R"(<launchable type="desktop-id">pebblequart.desktop</launchable>)"));
        const auto release = QRegularExpression("<release version=\"([^\"]+)\"").match(text);
        QCOMPARE(release.captured(1), projectVersion());
        // The screenshots it names are the project's own.
        const auto shots = QRegularExpression(R"(<image>[^<]*/([^/<]+\.png)</image>)").globalMatch(text);
        int count = 0;
        for (auto it = shots; it.hasNext(); ++count) {
            const QString name = it.next().captured(1);
            QVERIFY2(QFile::exists(sourceDir() + "/docs/screenshots/" + name), qPrintable(name));
        }
        QVERIFY(count > 0);
    }

    void installedWithCMakeStarts() {
        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        const Result install = run(qEnvironmentVariable("PQ_CMAKE", "cmake"),
                                   {"--install", buildDir(), "--prefix", prefix.path()});
        QVERIFY2(install.exitCode == 0, qPrintable(install.output));
        for (const QString& file : kInstalledFiles) QVERIFY2(QFile::exists(prefix.filePath(file)), qPrintable(file));
        QVERIFY(QFileInfo(prefix.filePath("bin/pebblequart")).isExecutable());
        validates(prefix.filePath("share/applications/pebblequart.desktop"),
                  prefix.filePath("share/metainfo/com.pebblequart.Pebblequart.metainfo.xml"));
        programStarts(prefix.filePath("bin/pebblequart"), prefix.path());
    }

    void debianPackageInstallsAndStarts() {
        QTemporaryDir out;
        QVERIFY(out.isValid());
        const Result pack = run(qEnvironmentVariable("PQ_CPACK", "cpack"),
                                {"-G", "DEB", "--config", buildDir() + "/CPackConfig.cmake", "-B", out.path()}, 280000);
        QVERIFY2(pack.exitCode == 0, qPrintable(pack.output));
        const QStringList debs = QDir(out.path()).entryList({"*.deb"}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        const QString deb = out.filePath(debs.first());

        const Result info = run("dpkg-deb", {"-I", deb});
        QCOMPARE(info.exitCode, 0);
        QVERIFY2(info.output.contains(QRegularExpression(R"(^ Package: pebblequart$)", QRegularExpression::MultilineOption)),
                 qPrintable(info.output));
        QVERIFY2(info.output.contains(" Version: " + projectVersion() + "\n"), qPrintable(info.output));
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
        const Result unpack = run("dpkg-deb", {"-x", deb, root});
        QVERIFY2(unpack.exitCode == 0, qPrintable(unpack.output));
        programStarts(root + "/usr/bin/pebblequart", root + "/usr");
    }
};

QTEST_GUILESS_MAIN(PackageTest)
#include "package_test.moc"
