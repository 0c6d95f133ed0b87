#pragma once
// Folders of its own for a started copy of the program: every XDG folder, a runtime folder
// only it may enter, and a TMPDIR, so that its single-instance socket never meets another
// test's program.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

class ProgramHome {
public:
    ProgramHome() {
        for (const char* d : {"config/pebblequart", "state", "data", "cache", "runtime", "tmp"})
            ok_ = ok_ && QDir().mkpath(dir_.filePath(d));
        QFile::setPermissions(dir_.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool isValid() const { return dir_.isValid() && ok_; }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

    // Settings of a program that has run before, so no first-launch question waits for an answer.
    bool writeLaunchedBefore() const {
        QFile defaults(dir_.filePath("config/pebblequart/defaults.json"));
        if (!defaults.open(QIODevice::WriteOnly)) return false;
        const qint64 now = QDateTime::currentSecsSinceEpoch() - 978307200;
        return defaults.write(QStringLiteral(R"({"hasLaunchedBefore": true, "LastDonationReminder": {"$date": %1}})")
                                  .arg(now)
                                  .toUtf8()) > 0;
    }

    // An environment (this process's unless given) with its XDG folders and TMPDIR here.
    QProcessEnvironment environment(QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) const {
        env.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
        env.insert("XDG_STATE_HOME", dir_.filePath("state"));
        env.insert("XDG_DATA_HOME", dir_.filePath("data"));
        env.insert("XDG_CACHE_HOME", dir_.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", dir_.filePath("runtime"));
        env.insert("TMPDIR", dir_.filePath("tmp"));
        return env;
    }

    // Starts the built program on simulated devices, headless, in these folders (with this
    // process's environment unless given).
    bool start(QProcess& app, const QProcessEnvironment& base = QProcessEnvironment::systemEnvironment()) const {
        QProcessEnvironment env = environment(base);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        app.setProcessEnvironment(env);
        app.start(qEnvironmentVariable("PQ_BUILD_DIR") + "/app/pebblequart", {"--audio=simulated"});
        return app.waitForStarted();
    }

private:
    QTemporaryDir dir_;
    bool ok_ = true;
};
