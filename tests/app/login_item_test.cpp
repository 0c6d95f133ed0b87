#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "app/desktop/LoginItem.h"

class LoginItemTest : public QObject {
    Q_OBJECT

    QTemporaryDir config_;
    QByteArray savedConfigHome_;

    QString entryPath() const { return config_.path() + "/autostart/pebblequart.desktop"; }
    static QByteArray read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void write(const QString& path, const QByteArray& text) {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

private slots:
    void init() {
        QVERIFY(config_.isValid());
        savedConfigHome_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
    }
    void cleanup() {
        qputenv("XDG_CONFIG_HOME", savedConfigHome_);
        QDir(config_.path()).removeRecursively();
        QDir().mkpath(config_.path());
    }

    void entryLivesInTheXdgAutostartFolder() { QCOMPARE(LoginItem::standardEntryPath(), entryPath()); }

    // Register, hide from the desktop's session settings, register again, unregister.
    void lifeOfTheEntry() {
        LoginItem item(LoginItem::standardEntryPath(), "/usr/bin/pebblequart");
        QCOMPARE(item.status(), LoginItem::Status::notRegistered);

        QCOMPARE(item.registerItem(), std::nullopt);
        QCOMPARE(item.status(), LoginItem::Status::enabled);
        const QByteArray text = read(entryPath());
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        QVERIFY(text.contains("\nType=Application\n"));
        QVERIFY(text.contains("\nExec=/usr/bin/pebblequart\n"));
        QVERIFY(!text.contains("Hidden"));
        // Written through a temporary file that was renamed into place: nothing else is left.
        QCOMPARE(QDir(config_.path() + "/autostart").entryList(QDir::Files | QDir::Hidden), QStringList{"pebblequart.desktop"});

        write(entryPath(), text + "Hidden=true\n");
        QCOMPARE(item.status(), LoginItem::Status::notRegistered);
        write(entryPath(), text + "Hidden=false\n");
        QCOMPARE(item.status(), LoginItem::Status::enabled);
        // Only the main group's key counts.
        write(entryPath(), text + "[Desktop Action x]\nHidden=true\n");
        QCOMPARE(item.status(), LoginItem::Status::enabled);

        write(entryPath(), text + "Hidden=true\n");
        QCOMPARE(item.registerItem(), std::nullopt);
        QCOMPARE(item.status(), LoginItem::Status::enabled);
        QCOMPARE(read(entryPath()), text);

        QCOMPARE(item.unregisterItem(), std::nullopt);
        QVERIFY(!QFile::exists(entryPath()));
        QCOMPARE(item.status(), LoginItem::Status::notRegistered);
        // Removing what is not there is no failure.
        QCOMPARE(item.unregisterItem(), std::nullopt);
    }

    // How desktops switch an autostart entry off without removing it; only the main group counts.
    void switchedOffEntries_data() {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("Hidden=true") << QByteArray("Hidden=true\n") << false;
        QTest::newRow("Hidden=false") << QByteArray("Hidden=false\n") << true;
        QTest::newRow("GNOME switch off") << QByteArray("X-GNOME-Autostart-enabled=false\n") << false;
        QTest::newRow("GNOME switch off, spaced") << QByteArray("X-GNOME-Autostart-enabled = false\n") << false;
        QTest::newRow("GNOME switch on") << QByteArray("X-GNOME-Autostart-enabled=true\n") << true;
        QTest::newRow("another group's key") << QByteArray("[Desktop Action x]\nHidden=true\n") << true;
        QTest::newRow("another group's GNOME key")
            << QByteArray("[Desktop Action x]\nX-GNOME-Autostart-enabled=false\n") << true;
    }
    void switchedOffEntries() {
        QFETCH(QByteArray, extra);
        QFETCH(bool, enabled);
        // The entry as written, with its own X-GNOME-Autostart-enabled=true left out, so the
        // added line is the only one of its key.
        QByteArray text = LoginItem::entryContents("/usr/bin/pebblequart");
        text.replace("X-GNOME-Autostart-enabled=true\n", "");
        write(entryPath(), text + extra);
        LoginItem item(LoginItem::standardEntryPath(), "/usr/bin/pebblequart");
        QCOMPARE(item.status() == LoginItem::Status::enabled, enabled);
        QCOMPARE(item.isEnabled(), enabled);
        // Turning it on writes a fresh entry that every desktop reads as on.
        QCOMPARE(item.registerItem(), std::nullopt);
        QVERIFY(item.isEnabled());
        QCOMPARE(read(entryPath()), LoginItem::entryContents("/usr/bin/pebblequart"));
    }

    // Without a program named, the entry starts the running program by its absolute path,
    // so a run from a build folder writes one that works, and so does an installed one.
    void entryStartsTheRunningProgram() {
        LoginItem item;
        QCOMPARE(item.entryPath(), entryPath());
        QCOMPARE(item.registerItem(), std::nullopt);
        const QString program = QCoreApplication::applicationFilePath();
        QVERIFY(QFileInfo(program).isAbsolute());
        QVERIFY(read(entryPath()).split('\n').contains("Exec=" + program.toUtf8()));
    }

    void failuresCarryTheErrorText() {
        // A file where the autostart folder should be: the entry cannot be written.
        write(config_.path() + "/autostart", "in the way");
        LoginItem item(LoginItem::standardEntryPath(), "/usr/bin/pebblequart");
        const auto error = item.registerItem();
        QVERIFY(error.has_value());
        QVERIFY2(QString::fromStdString(*error).contains(config_.path() + "/autostart"), error->c_str());
        QCOMPARE(item.status(), LoginItem::Status::notRegistered);

        // A folder in the entry's place: neither enabled nor removable.
        QFile::remove(config_.path() + "/autostart");
        QVERIFY(QDir().mkpath(entryPath() + "/inside"));
        QCOMPARE(item.status(), LoginItem::Status::notRegistered);
        const auto removeError = item.unregisterItem();
        QVERIFY(removeError.has_value());
        QVERIFY(!removeError->empty());
        QVERIFY(QDir(entryPath()).exists());
    }

    // The program's path reaches the launcher as one argument, whatever it holds.
    void execLineQuoting_data() {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QByteArray>("execLine");
        QTest::newRow("plain") << "/usr/bin/pebblequart" << QByteArray("Exec=/usr/bin/pebblequart");
        QTest::newRow("spaces") << "/opt/My Apps/pebble quart" << QByteArray("Exec=\"/opt/My Apps/pebble quart\"");
        QTest::newRow("quote, dollar, backslash, percent")
            << "/tmp/a$b\"c\\d%e" << QByteArray("Exec=\"/tmp/a\\\\$b\\\\\"c\\\\\\\\d%%e\"");
        QTest::newRow("newline cannot start a new key") << "/tmp/x\nHidden=true"
                                                        << QByteArray("Exec=\"/tmp/x\\nHidden=true\"");
    }
    void execLineQuoting() {
        QFETCH(QString, executable);
        QFETCH(QByteArray, execLine);
        const QList<QByteArray> lines = LoginItem::entryContents(executable).split('\n');
        QVERIFY2(lines.contains(execLine), LoginItem::entryContents(executable).constData());
        for (const QByteArray& line : lines) QVERIFY(!line.startsWith("Hidden"));
    }
};

QTEST_MAIN(LoginItemTest)
#include "login_item_test.moc"
