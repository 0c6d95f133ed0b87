// Our status item hosted by Cinnamon's real xapp-sn-watcher (on a bus of the test's own and a
// virtual display): the watcher turns the item into an XApp status icon whose IconName
// Cinnamon's applet draws. A name with "symbolic" in it the applet takes for a themed symbolic
// icon, which it finds only when the desktop's theme holds it; any other absolute path it loads
// as an image. Run from the build folder the icon is a file in the panel's colours; installed,
// the themed name, which Cinnamon recolours.
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/tray/StatusItem.h"
#include "app/tray/TintedStatusIcons.h"
#include "common/SymbolImage.h"
#include "support/PrivateBus.h"

namespace {
const char* const kXAppWatcher = "/usr/libexec/xapps/sn-watcher/xapp-sn-watcher";
const QString kIcon = QStringLiteral("pebblequart-status-symbolic");

using Interfaces = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, Interfaces>;

// The IconName of every XApp status icon the watcher's connection exports.
QStringList xappIconNames(const QDBusConnection& bus) {
    const QString owner = bus.interface()->serviceOwner(QStringLiteral("org.kde.StatusNotifierWatcher")).value();
    if (owner.isEmpty()) return {};
    const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(owner, QStringLiteral("/org/x/StatusIcon"),
                                                                       QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                                       QStringLiteral("GetManagedObjects")),
                                        QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    const auto objects = qdbus_cast<ManagedObjects>(reply.arguments().first().value<QDBusArgument>());
    QStringList names;
    for (const Interfaces& interfaces : objects) {
        const QString name = interfaces.value(QStringLiteral("org.x.StatusIcon")).value(QStringLiteral("IconName")).toString();
        if (!name.isEmpty()) names << name;
    }
    return names;
}
}  // namespace

Q_DECLARE_METATYPE(Interfaces)
Q_DECLARE_METATYPE(ManagedObjects)

class XAppStatusIconTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        qDBusRegisterMetaType<Interfaces>();
        qDBusRegisterMetaType<ManagedObjects>();
        QVERIFY2(QFile::exists(kXAppWatcher), "xapp-sn-watcher is missing (apt-get install xapp-sn-watcher)");
        QVERIFY2(!qEnvironmentVariable("DISPLAY").isEmpty(), "run through ctest: it needs a display");
    }

    void cinnamonGetsAnIconItCanDraw_data() {
        QTest::addColumn<bool>("installed");
        QTest::newRow("run from the build folder") << false;
        QTest::newRow("installed") << true;
    }
    void cinnamonGetsAnIconItCanDraw() {
        QFETCH(bool, installed);
        QTemporaryDir data, runtime;
        QVERIFY(data.isValid() && runtime.isValid());
        // The desktop's data folders, for the watcher's icon theme and for our item alike.
        if (installed) {
            QVERIFY(QDir(data.path()).mkpath("icons/hicolor/scalable/status"));
            QVERIFY(QFile::copy(qEnvironmentVariable("PQ_SOURCE_DIR") + "/resources/hicolor/scalable/status/" + kIcon + ".svg",
                                data.filePath("icons/hicolor/scalable/status/" + kIcon + ".svg")));
        }
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        qputenv("XDG_DATA_DIRS", "/usr/share");

        PrivateBus bus;
        QVERIFY(!bus.address().isEmpty());
        // The applet's part: a status icon monitor, without which XApp icons are not exported.
        QDBusConnection applet = bus.connect(QStringLiteral("applet"));
        QVERIFY(applet.registerService(QStringLiteral("org.x.StatusIconMonitor.pebblequart_test")));

        QProcess watcher;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        env.insert("XDG_CURRENT_DESKTOP", "X-Cinnamon");
        env.insert("GSETTINGS_BACKEND", "memory");
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        watcher.setProcessEnvironment(env);
        watcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        watcher.start(QString::fromLatin1(kXAppWatcher), {});
        QVERIFY(watcher.waitForStarted(5000));
        QVERIFY2(QTest::qWaitFor([&] { return applet.interface()->isServiceRegistered("org.kde.StatusNotifierWatcher").value(); },
                                 10000),
                 "xapp-sn-watcher took no org.kde.StatusNotifierWatcher");

        QTemporaryDir icons;
        const QString tinted = TintedStatusIcons::write(icons.path(), Qt::white, QColor("#555555"));
        QVERIFY(!tinted.isEmpty());
        {
            StatusItem item(bus.connect(QStringLiteral("app")), [] { return false; });
            QCOMPARE(item.kind(), StatusItem::Kind::StatusNotifier);
            item.setIcon(kIcon, SymbolImage::icon("music.mic", Qt::white), tinted);
            QVERIFY2(QTest::qWaitFor([&] { return item.hostProgram() == QLatin1String("xapp-sn-watcher"); }, 10000),
                     qPrintable("the watcher's program: " + item.hostProgram()));
            // The watcher settles on the last icon the item gave.
            QStringList names;
            static_cast<void>(QTest::qWaitFor(
                [&] {
                    names = xappIconNames(applet);
                    return names.size() == 1 && (installed ? names[0] == kIcon : QFile::exists(names[0]));
                },
                10000));
            QCOMPARE(names.size(), qsizetype(1));
            if (installed) {
                QCOMPARE(names[0], kIcon);
            } else {
                QVERIFY2(names[0].startsWith('/') && !names[0].contains("symbolic"), qPrintable(names[0]));
                QSvgRenderer file(names[0]);
                QVERIFY2(file.isValid(), qPrintable(names[0]));
                QCOMPARE(QFile(names[0]).size(), qint64(TintedStatusIcons::plainSvg(kIcon, Qt::white, QColor("#555555")).size()));
            }
        }
        watcher.terminate();
        QVERIFY(watcher.waitForFinished(5000));
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    XAppStatusIconTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "xapp_status_icon_test.moc"
