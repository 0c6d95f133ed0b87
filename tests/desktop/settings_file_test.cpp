// The real program started against settings files that once crashed or hung it at every
// start: it starts, sets the file aside with a line saying where, and saves small settings.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include "support/ProgramHome.h"

class SettingsFileTest : public QObject {
    Q_OBJECT
private slots:
    void startsPastAnUnusableSettingsFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("nested 47,000 levels deep") << "deep";
        QTest::newRow("a named pipe") << "pipe";
    }
    void startsPastAnUnusableSettingsFile() {
        QFETCH(QString, kind);
        ProgramHome home;
        QVERIFY(home.isValid());
        const QString path = home.filePath("config/pebblequart/defaults.json");
        if (kind == "deep") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{\"future\": " + QByteArray(47000, '[') + QByteArray(47000, ']') + "}");
        } else {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }

        QProcess app;
        QVERIFY(home.start(app));
        QString out;
        // The restore summary comes after settings, enforcement and the status item.
        QTRY_VERIFY_WITH_TIMEOUT((out += QString::fromUtf8(app.readAllStandardOutput())).contains("Restored "), 20000);
        QCOMPARE(app.state(), QProcess::Running);
        const QStringList aside =
            QDir(home.filePath("config/pebblequart")).entryList({"defaults.json.corrupt-*"}, QDir::AllEntries | QDir::System);
        QCOMPARE(aside.size(), 1);
        QVERIFY2(out.contains("; kept it as " + home.filePath("config/pebblequart/" + aside[0])), qPrintable(out));
        const QFileInfo written(path);
        QVERIFY(written.isFile() && !written.isSymLink());
        QVERIFY(written.size() < 1024);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("\"hasLaunchedBefore\": true"));
        app.terminate();
        if (!app.waitForFinished(5000)) app.kill();
    }

    // Known keys holding another type than the program writes: each is kept under a key of
    // its own with a line, before the launch writes over it.
    void keepsValuesOfTheWrongTypeBeforeWritingOverThem() {
        ProgramHome home;
        QVERIFY(home.isValid());
        const QString path = home.filePath("config/pebblequart/defaults.json");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(R"({"hasLaunchedBefore": "yes", "LastDonationReminder": "2020-01-01"})");
        }
        QProcess app;
        QVERIFY(home.start(app));
        QString out;
        auto said = [&](const char* key) {
            return (out += QString::fromUtf8(app.readAllStandardOutput()))
                .contains(QStringLiteral("Stored value \"%1\" could not be read; kept it under \"%1.unreadable\" before "
                                         "replacing it")
                              .arg(key));
        };
        QTRY_VERIFY_WITH_TIMEOUT(said("hasLaunchedBefore") && said("LastDonationReminder"), 20000);
        app.terminate();
        if (!app.waitForFinished(5000)) app.kill();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        QVERIFY2(written.contains(R"("hasLaunchedBefore.unreadable": "yes")"), written.constData());
        QVERIFY2(written.contains(R"("LastDonationReminder.unreadable": "2020-01-01")"), written.constData());
        QVERIFY2(written.contains(R"("hasLaunchedBefore": true)"), written.constData());
    }
};

QTEST_GUILESS_MAIN(SettingsFileTest)
#include "settings_file_test.moc"
