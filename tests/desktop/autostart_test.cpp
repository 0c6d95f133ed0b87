// Launch at login from an installed copy: the program installed with `cmake --install`
// asks on its first launch, the user answers yes, and the autostart entry it writes starts
// that installed program.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "support/ProgramHome.h"

namespace {
// Runs a program to completion with stdout and stderr merged, and returns that output. exitCode
// gets -1 when the process does not finish within 120 s, does not start, or crashes; otherwise it
// gets the exit code.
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
        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        int status = -1;
        // Installs the build tree named by PQ_BUILD_DIR into the temporary prefix, with cmake
        // taken from PQ_CMAKE when it is set; on failure the install log is shown.
        const QString out = run(qEnvironmentVariable("PQ_CMAKE", "cmake"),
                                {"--install", qEnvironmentVariable("PQ_BUILD_DIR"), "--prefix", prefix.path()}, &status);
        QVERIFY2(status == 0, qPrintable(out));
        const QString program = prefix.filePath("bin/pebblequart");

        ProgramHome home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = home.environment();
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
        // Polls xdotool until a visible window with the prompt's title exists; its output may list
        // several window IDs, one per line.
        QTRY_VERIFY_WITH_TIMEOUT(
            !(prompt = run("xdotool", {"search", "--onlyvisible", "--name", "Start Pebblequart at login"}).trimmed()).isEmpty(),
            30000);
        const QString entryPath = home.filePath("config/autostart/pebblequart.desktop");
        // Each poll focuses the first listed window, presses Return, and then checks for the
        // entry. The comma operator makes the file's existence the condition, so the key is sent
        // again until the entry appears or 20 s pass.
        QTRY_VERIFY_WITH_TIMEOUT(
            (run("xdotool", {"windowfocus", prompt.section('\n', 0, 0), "key", "Return"}), QFile::exists(entryPath)), 20000);
        app.terminate();
        if (!app.waitForFinished(10000)) app.kill();

        const QString valid = run("desktop-file-validate", {entryPath}, &status);
        QVERIFY2(status == 0 && valid.trimmed().isEmpty(), qPrintable(valid));
        QFile entry(entryPath);
        QVERIFY(entry.open(QIODevice::ReadOnly));
        // MultilineOption lets ^ and $ match at each line of the entry. The captured Exec value
        // must equal the installed binary's path exactly, with no arguments.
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
