#pragma once
// A D-Bus daemon of the test's own. The test binaries run side by side on one session bus, where
// a test that owns a well-known name, or counts the calls made to it, would also meet the
// programs that other tests start.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <sys/prctl.h>

class PrivateBus {
public:
    PrivateBus() {
        // Gone with the test, even one that crashes or is killed for taking too long.
        daemon_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {"--session", "--nofork", "--print-address=1", "--address=unix:dir=" + dir_.path()});
        if (daemon_.waitForStarted(5000) && daemon_.waitForReadyRead(5000))
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
        daemon_.terminate();
        daemon_.waitForFinished(5000);
    }
    QString address() const { return address_; }
    QDBusConnection connect(const QString& name) {
        names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

    // Makes this the process's session bus, for code that takes QDBusConnection::sessionBus().
    // It must come before anything connects to the session bus; says whether it did.
    bool becomeSessionBus() {
        if (address_.isEmpty()) return false;
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
        const QDBusConnection probe = connect(QStringLiteral("private-bus-probe"));
        QDBusConnectionInterface* session = QDBusConnection::sessionBus().interface();
        return probe.isConnected() && session && session->isServiceRegistered(probe.baseService()).value();
    }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    QStringList names_;
};
