// The real program on a virtual X display with a tray host: its icon appears, a click opens
// the popover under it, a second click closes it, a screenshot shows it, and a right click
// shows its menu.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>

namespace {
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000)) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Visible top-level and embedded windows of the program, with their global geometry.
std::vector<QRect> programWindows() {
    std::vector<QRect> out;
    const QStringList ids =
        run("xdotool", {"search", "--onlyvisible", "--classname", "pebblequart"}).split('\n', Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        QRect r;
        for (const QString& line : run("xdotool", {"getwindowgeometry", "--shell", id}).split('\n')) {
            const QString key = line.section('=', 0, 0), value = line.section('=', 1);
            if (key == "X") r.moveLeft(value.toInt());
            if (key == "Y") r.moveTop(value.toInt());
            if (key == "WIDTH") r.setWidth(value.toInt());
            if (key == "HEIGHT") r.setHeight(value.toInt());
        }
        out.push_back(r);
    }
    return out;
}
std::optional<QRect> trayIcon() {
    for (const QRect& r : programWindows())
        if (r.width() >= 8 && r.width() <= 64 && r.height() >= 8 && r.height() <= 64) return r;
    return std::nullopt;
}
std::optional<QRect> popover() {
    for (const QRect& r : programWindows())
        if (r.size() == QSize(340, 400)) return r;
    return std::nullopt;
}
void click(const QPoint& p) {
    run("xdotool", {"mousemove", QString::number(p.x()), QString::number(p.y()), "click", "1"});
}
}  // namespace

class TrayTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under scripts/with-xvfb --tray");
        QVERIFY(home_.isValid());
        for (const char* d : {"config/pebblequart", "state", "runtime"}) QVERIFY(QDir().mkpath(home_.filePath(d)));
        QFile::setPermissions(home_.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile defaults(home_.filePath("config/pebblequart/defaults.json"));
        QVERIFY(defaults.open(QIODevice::WriteOnly));
        // No first-launch question and no donation reminder over the lists.
        const qint64 now = QDateTime::currentSecsSinceEpoch() - 978307200;
        defaults.write(QStringLiteral(R"({"hasLaunchedBefore": true, "LastDonationReminder": {"$date": %1}})")
                           .arg(now)
                           .toUtf8());
        defaults.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home_.filePath("config"));
        env.insert("XDG_STATE_HOME", home_.filePath("state"));
        env.insert("XDG_RUNTIME_DIR", home_.filePath("runtime"));
        env.insert("QT_QPA_PLATFORM", "xcb");
        app_.setProcessEnvironment(env);
        app_.setProcessChannelMode(QProcess::ForwardedChannels);
        app_.start(qEnvironmentVariable("PQ_BUILD_DIR") + "/app/pebblequart", {"--audio=simulated"});
        QVERIFY(app_.waitForStarted());
    }
    void cleanupTestCase() {
        app_.terminate();
        if (!app_.waitForFinished(5000)) app_.kill();
    }

    void iconAppearsAndClicksToggleThePopoverUnderIt() {
        QTRY_VERIFY_WITH_TIMEOUT(trayIcon().has_value(), 20000);
        const QRect icon = *trayIcon();
        QVERIFY(!popover());

        click(icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(popover().has_value(), 10000);
        const QRect shown = *popover();
        // Right below the tray, whose 24 px (scripts/with-xvfb) hold the icon a pixel from the top:
        // no work area says so, the icon's place does.
        QCOMPARE(shown.top(), 24);
        QVERIFY(shown.top() > icon.bottom());
        // Centred under the icon unless that would leave the screen.
        QVERIFY(shown.left() <= icon.center().x() && shown.right() >= icon.center().x());
        QTRY_VERIFY_WITH_TIMEOUT(events().contains("popover_opened"), 10000);
        QVERIFY(!events().contains("popover_opened_detached"));

        const QString shot = home_.filePath("shot.png");
        const QString printed = run(qEnvironmentVariable("PQ_SOURCE_DIR") + "/scripts/screenshot", {"--screen", shot}).trimmed();
        QCOMPARE(printed, shot);
        const QImage image(shot);
        QVERIFY(!image.isNull());
        // The popover's face is drawn where it stands; the bare root window is black.
        QVERIFY(image.pixelColor(shown.topLeft() + QPoint(4, 4)).lightness() > 100);
        QVERIFY(image.pixelColor(shown.center()).lightness() > 100);

        click(icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(!popover().has_value(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(events().contains("popover_closed"), 10000);
        QCOMPARE(events().count("popover_opened"), 1);  // the closing click did not reopen it
    }

    // A right click pops the status item's menu up at the pointer; its first entry opens the
    // popover at the icon, and Escape closes the menu. (Two right clicks in a row would make a
    // double click: a left click comes between them.)
    void rightClickShowsTheMenu() {
        QTRY_VERIFY_WITH_TIMEOUT(trayIcon().has_value(), 20000);
        const QRect icon = *trayIcon();
        QVERIFY(!popover());
        const int shown = events().count("show_settings_menu");
        auto menu = [] {
            for (const QRect& r : programWindows())
                if (r.height() > 150 && r.size() != QSize(340, 400)) return std::optional<QRect>(r);
            return std::optional<QRect>();
        };
        auto rightClick = [&] {
            run("xdotool", {"mousemove", QString::number(icon.center().x()), QString::number(icon.center().y()), "click", "3"});
        };

        rightClick();
        QTRY_VERIFY_WITH_TIMEOUT(menu().has_value(), 10000);
        QCOMPARE(menu()->top(), icon.center().y());
        QTRY_COMPARE_WITH_TIMEOUT(events().count("show_settings_menu"), shown + 1, 10000);
        run("xdotool", {"key", "Down", "Return"});
        QTRY_VERIFY_WITH_TIMEOUT(popover().has_value(), 10000);
        QVERIFY(!menu().has_value());
        // Where a click on the icon opens it: below the 24 px tray, under the icon.
        const QRect opened = *popover();
        QCOMPARE(opened.top(), 24);
        QVERIFY(opened.left() <= icon.center().x() && opened.right() >= icon.center().x());
        click(icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(!popover().has_value(), 10000);

        rightClick();
        QTRY_VERIFY_WITH_TIMEOUT(menu().has_value(), 10000);
        run("xdotool", {"key", "Escape"});
        QTRY_VERIFY_WITH_TIMEOUT(!menu().has_value(), 10000);
        QCOMPARE(events().count("show_settings_menu"), shown + 2);
        QVERIFY(!popover());
    }

    void aSecondStartTogglesThePopoverAndExits() {
        for (bool open : {true, false}) {
            QProcess second;
            second.setProcessEnvironment(app_.processEnvironment());
            second.start(app_.program(), app_.arguments());
            QVERIFY(second.waitForFinished(10000));
            QCOMPARE(second.exitCode(), 0);
            QTRY_COMPARE_WITH_TIMEOUT(popover().has_value(), open, 10000);
        }
        QCOMPARE(app_.state(), QProcess::Running);
    }

private:
    QStringList events() const {
        QStringList names;
        QFile log(home_.filePath("state/pebblequart/analytics.jsonl"));
        if (!log.open(QIODevice::ReadOnly)) return names;
        while (!log.atEnd()) names << QJsonDocument::fromJson(log.readLine()).object().value("name").toString();
        return names;
    }

    QTemporaryDir home_;
    QProcess app_;
};

QTEST_GUILESS_MAIN(TrayTest)
#include "tray_test.moc"
