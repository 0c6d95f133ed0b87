// Launch at login from an installed copy: the program installed with `cmake --install`
// asks on its first launch, the user answers yes, and the autostart entry it writes starts
// that installed program.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {
QString run(const QString& program, const QStringList& args, int* exitCode = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool finished = p.waitForFinished(120000);
    if (exitCode) *exitCode = finished && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll());
}
}  // namespace

class AutostartTest : public QObject {
    Q_OBJECT
private slots:
    void installedProgramWritesAnEntryThatStartsIt() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under scripts/with-xvfb");
        QTemporaryDir prefix, home;
        QVERIFY(prefix.isValid() && home.isValid());
        int status = -1;
        const QString out = run(qEnvironmentVariable("PQ_CMAKE", "cmake"),
                                {"--install", qEnvironmentVariable("PQ_BUILD_DIR"), "--prefix", prefix.path()}, &status);
        QVERIFY2(status == 0, qPrintable(out));
        const QString program = prefix.filePath("bin/pebblequart");

        for (const char* d : {"config", "state", "data", "cache", "runtime", "tmp"}) QVERIFY(QDir().mkpath(home.filePath(d)));
        QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_STATE_HOME", home.filePath("state"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_CACHE_HOME", home.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        env.insert("TMPDIR", home.filePath("tmp"));
        env.insert("LANGUAGE", "en");
        env.insert("LC_ALL", "C.UTF-8");
        env.insert("QT_QPA_PLATFORM", "xcb");
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(program, {"--audio=simulated"});
        QVERIFY(app.waitForStarted());

        // The first launch asks; Return takes the default answer, yes.
        QString prompt;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(prompt = run("xdotool", {"search", "--onlyvisible", "--name", "Start Pebblequart at login"}).trimmed()).isEmpty(),
            30000);
        const QString entryPath = home.filePath("config/autostart/pebblequart.desktop");
        QTRY_VERIFY_WITH_TIMEOUT(
            (run("xdotool", {"windowfocus", prompt.section('\n', 0, 0), "key", "Return"}), QFile::exists(entryPath)), 20000);
        app.terminate();
        if (!app.waitForFinished(10000)) app.kill();

        const QString valid = run("desktop-file-validate", {entryPath}, &status);
        QVERIFY2(status == 0 && valid.trimmed().isEmpty(), qPrintable(valid));
        QFile entry(entryPath);
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString exec = QRegularExpression("^Exec=(.*)$", QRegularExpression::MultilineOption)
                                 .match(QString::fromUtf8(entry.readAll()))
                                 .captured(1);
        QCOMPARE(exec, program);
        const QString version = run(exec, {"--version"}, &status);
        QCOMPARE(status, 0);
        QVERIFY2(version.startsWith("pebblequart "), qPrintable(version));
    }
};

QTEST_GUILESS_MAIN(AutostartTest)
#include "autostart_test.moc"
