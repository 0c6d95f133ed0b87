#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include "DelegateWorld.h"
#include "app/tray/StatusItem.h"
#include "common/LocalizationManager.h"
#include "common/SymbolImage.h"
#include "app/updates/UpdateWindow.h"

namespace {

// Receives every URL that QDesktopServices would open for the handled schemes; setUrlHandler calls
// the slot by name, so it must stay a slot named open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Cleared before each test by init.
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

// Looks an action up by object name, which is the item's localization key; it returns null when
// the menu lacks that item, as checked for the add item after registration.
QAction* item(QMenu* menu, const char* key) { return menu->findChild<QAction*>(QString::fromLatin1(key)); }

// Accepts a range of opaque greenish pixels rather than one exact colour.
bool isGreen(QRgb p) { return qAlpha(p) > 200 && qGreen(p) > 150 && qRed(p) < 120 && qBlue(p) < 140; }

}  // namespace

class SettingsMenuTest : public QObject {
    Q_OBJECT

    UrlCatcher urls_;

private slots:
    // English is forced so that the expected titles and messages come from one known table; both
    // schemes are routed to urls_, so nothing is handed to the desktop.
    void initTestCase() {
        LocalizationManager::setLocaleOverride(QLocale(QLocale::English, QLocale::UnitedStates));
        QDesktopServices::setUrlHandler("https", &urls_, "open");
        QDesktopServices::setUrlHandler("file", &urls_, "open");
    }
    // Undoes both settings so that no handler still points at urls_ after the tests.
    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("file");
        LocalizationManager::setLocaleOverride(std::nullopt);
    }
    void init() { urls_.opened.clear(); }

    // Six items in their order, the separator after the first, each title looked up by its
    // key, each with its symbol; the update and login items follow the state at the call.
    void itemsFollowTheState_data() {
        QTest::addColumn<bool>("pending");
        QTest::addColumn<QString>("entry");  // "none", "enabled", "hidden"
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("symbols");
        // badged-update is not a name in the icon set; it stands for the pending-update image, so
        // it is skipped in the existence check below.
        const QString plain = "arrow.triangle.2.circlepath", badged = "badged-update";
        auto keys = [](const char* update, const char* login) {
            return QStringList{"new_multi_device", update, login, "settings_clean_inactive", "settings_get_support",
                               "settings_quit"};
        };
        auto symbols = [](const QString& update, const char* login) {
            return QStringList{"plus.rectangle.on.folder", update, login, "trash", "questionmark.circle", "power"};
        };
        QTest::newRow("nothing pending, no entry") << false << "none"
                                                   << keys("settings_check_updates", "settings_add_login_items")
                                                   << symbols(plain, "plus.circle");
        QTest::newRow("pending, entry enabled") << true << "enabled"
                                                << keys("settings_update_available", "settings_remove_login_items")
                                                << symbols(badged, "minus.circle");
        QTest::newRow("nothing pending, entry hidden") << false << "hidden"
                                                       << keys("settings_check_updates", "settings_add_login_items")
                                                       << symbols(plain, "plus.circle");
        QTest::newRow("pending, no entry") << true << "none"
                                           << keys("settings_update_available", "settings_add_login_items")
                                           << symbols(badged, "plus.circle");
    }
    void itemsFollowTheState() {
        QFETCH(bool, pending);
        QFETCH(QString, entry);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, symbols);
        DelegateWorld world;
        if (pending) world.engine.defaults.setString("PendingUpdateVersion", "3.1");
        if (entry != "none") {
            // The entry is registered first, and registerItem's result must test false for the row
            // to go on.
            QVERIFY(!world.loginItem.registerItem());
            if (entry == "hidden") {
                // Hidden=true in an autostart entry marks it as removed, so the hidden row expects
                // the add item, just as when there is no entry.
                QFile file(world.entryPath());
                QVERIFY(file.open(QIODevice::Append));
                file.write("Hidden=true\n");
            }
        }
        std::unique_ptr<QMenu> menu(world.delegate->makeSettingsMenu());
        QCOMPARE(menu->title(), QString("Settings Menu"));
        const QList<QAction*> actions = menu->actions();
        // Six items plus the separator.
        QCOMPARE(actions.size(), 7);
        QVERIFY(actions[1]->isSeparator());
        QStringList gotKeys, gotSymbols;
        for (QAction* a : actions) {
            if (a->isSeparator()) continue;
            gotKeys << a->objectName();
            gotSymbols << a->property("symbol").toString();
            // The text must be the localized title for the key and must differ from the key
            // itself, which shows that the English table has an entry for it.
            const QString title = LocalizationManager::localizedString(a->objectName());
            QCOMPARE(a->text(), title);
            QVERIFY2(title != a->objectName(), "the English table has a text for every item");
            QVERIFY(!a->icon().isNull());
            // No item carries a keyboard shortcut.
            QVERIFY(a->shortcut().isEmpty());
        }
        QCOMPARE(gotKeys, keys);
        QCOMPARE(gotSymbols, symbols);
        // Every symbol the menu names is drawn from our own icon set.
        for (const QString& s : symbols)
            if (s != "badged-update") QVERIFY2(SymbolImage::exists(s), qPrintable(s));
    }

    // The pending-update image: the circular arrows in the text colour with a green dot in
    // the bottom right corner.
    void badgedUpdateImage() {
        DelegateWorld world;
        // With the argument 2 the image is 32×32 pixels.
        const QImage image = world.delegate->badgedUpdateMenuImage(2);
        QCOMPARE(image.size(), QSize(32, 32));
        // The dot sits only in the bottom-right corner: the other two corners, at the same
        // offsets, are not green.
        QVERIFY(isGreen(image.pixel(27, 27)));
        QVERIFY(!isGreen(image.pixel(27, 4)));
        QVERIFY(!isGreen(image.pixel(4, 27)));
        // A window lightness below 128 counts as a dark palette, where the symbol must be light,
        // and the other way round.
        const bool dark = QApplication::palette().color(QPalette::Window).lightness() < 128;
        int symbolPixels = 0;
        // The left 20 columns hold the symbol, clear of the dot; its opaque pixels are counted,
        // and each one is checked against the palette.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 20; ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() > 200) {
                    ++symbolPixels;
                    QCOMPARE(c.lightness() > 128, dark);
                }
            }
        // More than 20 opaque pixels shows that the symbol was drawn at all.
        QVERIFY(symbolPixels > 20);
    }

    // At the gear it was asked from, also where the tray tells where its icon is; else at the pointer.
    void showingTheMenu() {
        DelegateWorld world;
        // A status item and a tray geometry are both present, yet the gear still decides where the
        // menu opens.
        world.delegate->statusItem = std::make_unique<StatusItem>();
        world.trayGeometry = QRect(120, 0, 24, 24);
        QWidget popover;
        popover.setGeometry(100, 200, 340, 400);
        auto* gear = new QPushButton(&popover);
        gear->setGeometry(200, 10, 24, 24);
        popover.show();
        QVERIFY(QTest::qWaitForWindowExposed(&popover));
        // The gear's bottom-left corner in screen coordinates, where the menu's top-left corner
        // must land.
        const QPoint underTheGear = gear->mapToGlobal(QPoint(0, 24));

        world.delegate->showSettingsMenu(gear);
        // Held through a QPointer so that its deletion can be seen.
        QPointer<QMenu> first = world.delegate->settingsMenu;
        QVERIFY(first);
        QVERIFY(first->isVisible());
        QCOMPARE(first->pos(), underTheGear);
        QCOMPARE(world.analytics.names(), std::vector<std::string>{"show_settings_menu"});
        // Again: a new menu, built from the state now, replaces the open one.
        world.engine.defaults.setString("PendingUpdateVersion", "3.1");
        world.delegate->showSettingsMenu(gear);
        // A second call builds a new menu from the current state, so the pending update now shows.
        QVERIFY(world.delegate->settingsMenu != first);
        QCOMPARE(world.delegate->settingsMenu->pos(), underTheGear);
        QVERIFY(item(world.delegate->settingsMenu, "settings_update_available"));
        // The old menu is not deleted at once, so the check waits for the pointer to clear.
        QTRY_VERIFY(!first);
        QCOMPARE(world.analytics.names(), (std::vector<std::string>{"show_settings_menu", "show_settings_menu"}));

        // Without a gear the menu opens at the cursor; comparing with QCursor::pos() rather than
        // (200, 150) allows for a platform where setPos has no effect.
        QCursor::setPos(200, 150);
        world.delegate->showSettingsMenu();
        QCOMPARE(world.delegate->settingsMenu->pos(), QCursor::pos());
        QCOMPARE(world.analytics.names().size(), size_t(3));
        world.delegate->settingsMenu->close();
    }

    void newMultiDevicePostsItsNotification() {
        DelegateWorld world;
        int posted = 0;
        // Counts the posts of createMultiDevice while the observer is held.
        Registration observer =
            InProcessNotificationCenter::defaultCenter().observe("createMultiDevice", [&] { ++posted; });
        std::unique_ptr<QMenu> menu(world.delegate->makeSettingsMenu());
        item(menu.get(), "new_multi_device")->trigger();
        QCOMPARE(posted, 1);
        QCOMPARE(world.analytics.names(), std::vector<std::string>{"create_multi_device_from_menu"});
    }

    // The clean-up drops stored entries of absent devices, posts "DevicesCleaned" and does
    // nothing else: no ignored list, default device or other event changes.
    void cleanInactiveDevices() {
        DelegateWorld world;
        EngineWorld& e = world.engine;
        const AudioObjectID mic = e.addInput("Mic", "mic");
        const AudioObjectID speakers = e.addOutput("Speakers", "spk");
        // Both devices are made the defaults, and the queued engine work is drained so they are in
        // place before the stored lists are written.
        e.hardware.setDefaultDevice(kPropDefaultInput, mic);
        e.hardware.setDefaultDevice(kPropDefaultOutput, speakers);
        e.queue.drain();
        DeviceManager store = e.store();
        // Each stored list mixes a device that is present with one that is gone.
        store.saveInputOrder({saved("Gone Mic", "gone-mic"), saved("Mic", "mic")});
        store.saveOutputOrder({saved("Speakers", "spk"), saved("Gone Speakers", "gone-spk")});
        // The ignored list also names an absent device, but the clean-up must leave it alone.
        store.saveIgnoredInputDevices({saved("Old", "old")});
        e.defaults.setBool("ForceInputEnabled", true);
        int cleaned = 0;
        Registration observer = InProcessNotificationCenter::defaultCenter().observe("DevicesCleaned", [&] { ++cleaned; });

        std::unique_ptr<QMenu> menu(world.delegate->makeSettingsMenu());
        item(menu.get(), "settings_clean_inactive")->trigger();
        // Drained so that any engine work the clean-up queued has run before the checks.
        e.queue.drain();

        QCOMPARE(cleaned, 1);
        QCOMPARE(store.loadInputOrder(), std::vector<SavedDevice>{saved("Mic", "mic")});
        QCOMPARE(store.loadOutputOrder(), std::vector<SavedDevice>{saved("Speakers", "spk")});
        QCOMPARE(store.loadIgnoredInputDevices(), std::vector<SavedDevice>{saved("Old", "old")});
        QCOMPARE(e.hardware.defaultDevice(kPropDefaultInput), mic);
        QCOMPARE(world.analytics.names(), std::vector<std::string>{"clean_inactive_devices"});
        // No engine-side analytics or notifications are recorded; DevicesCleaned goes through the
        // in-process notification center instead.
        QVERIFY(e.analytics.events.empty());
        QVERIFY(e.notifications.posted.empty());
    }

    // Add, then remove, through the menu; each step shows in the next menu.
    void loginItemToggle() {
        DelegateWorld world;
        // Captures what the delegate prints to standard output, line by line.
        StdoutCapture out;
        std::unique_ptr<QMenu> menu(world.delegate->makeSettingsMenu());
        // The add item writes the autostart entry and prints one success line.
        item(menu.get(), "settings_add_login_items")->trigger();
        QVERIFY(QFile::exists(world.entryPath()));
        QCOMPARE(world.analytics.names(), std::vector<std::string>{"add_to_login_items_success"});
        QCOMPARE(out.take(), std::vector<std::string>{"Successfully added app to login items"});

        // A menu built after the add shows the remove item in its place.
        menu.reset(world.delegate->makeSettingsMenu());
        QVERIFY(!item(menu.get(), "settings_add_login_items"));
        item(menu.get(), "settings_remove_login_items")->trigger();
        QVERIFY(!QFile::exists(world.entryPath()));
        QCOMPARE(world.analytics.names(),
                 (std::vector<std::string>{"add_to_login_items_success", "remove_from_login_items_success"}));
        // A successful removal prints nothing.
        QVERIFY(out.take().empty());
    }

    void loginItemFailures() {
        DelegateWorld world;
        StdoutCapture out;
        // A file where the autostart folder belongs.
        {
            // A plain file where the autostart folder would go makes creating the entry fail, and
            // the error names that path.
            QFile blocker(world.configHome + "/autostart");
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        // With nothing registered, toggleLoginItems attempts the add.
        world.delegate->toggleLoginItems();
        QCOMPARE(world.analytics.events.size(), size_t(1));
        QCOMPARE(world.analytics.events[0].name, std::string("add_to_login_items_failure"));
        const std::string error = std::get<std::string>(world.analytics.events[0].params.at("error"));
        QVERIFY2(error.find(world.configHome.toStdString() + "/autostart") != std::string::npos, error.c_str());
        // The printed line carries the same error text as the analytics parameter.
        QCOMPARE(out.take(), std::vector<std::string>{"Failed to add app to login items: " + error});

        // An entry that cannot be removed (a folder in its place, made to look enabled).
        QFile::remove(world.configHome + "/autostart");
        // A folder at the entry's path, with a child inside, makes removal fail while the entry
        // still looks present.
        QVERIFY(QDir().mkpath(world.entryPath() + "/inside"));
        world.analytics.events.clear();
        world.delegate->removeFromLoginItems();
        QCOMPARE(world.analytics.events.size(), size_t(1));
        QCOMPARE(world.analytics.events[0].name, std::string("remove_from_login_items_failure"));
        const std::string removeError = std::get<std::string>(world.analytics.events[0].params.at("error"));
        QVERIFY(!removeError.empty());
        QCOMPARE(out.take(), std::vector<std::string>{"Failed to remove app from login items: " + removeError});
    }

    // The first-launch question: its localized texts, and only its first button registers.
    void loginItemsPrompt() {
        // 0 is the first button, yes; 1 and -1 both leave nothing registered.
        for (int answer : {1, -1, 0}) {
            DelegateWorld world;
            world.alerts.answer = answer;
            world.delegate->showLoginItemsPrompt();
            QCOMPARE(world.alerts.shown.size(), size_t(1));
            const auto& alert = world.alerts.shown[0];
            QCOMPARE(alert.title, LocalizationManager::localizedString("login_items_title"));
            QCOMPARE(alert.message, LocalizationManager::localizedString("login_items_message"));
            QCOMPARE(alert.buttons, (QStringList{LocalizationManager::localizedString("alert_yes"),
                                                 LocalizationManager::localizedString("alert_no")}));
            // Only the first button writes the entry and records the success event.
            QCOMPARE(QFile::exists(world.entryPath()), answer == 0);
            QCOMPARE(world.analytics.names(),
                     answer == 0 ? std::vector<std::string>{"add_to_login_items_success"} : std::vector<std::string>{});
        }
    }

    void getSupport() {
        {
            DelegateWorld world;
            std::unique_ptr<QMenu> menu(world.delegate->makeSettingsMenu());
            item(menu.get(), "settings_get_support")->trigger();
            // The default support address goes through QDesktopServices and is caught here.
            QCOMPARE(urls_.opened, QList<QUrl>{QUrl("https://pebblequart.com/support")});
            QCOMPARE(world.analytics.names(), std::vector<std::string>{"support_clicked"});
        }
        // Something that is not a web address is not handed to the desktop.
        urls_.opened.clear();
        for (const char* bad : {"file:///etc/passwd", "", "not a url"}) {
            // Each world gets its SupportURL replaced: a file address, an empty string or text
            // that is no URL is not opened, though the click is still recorded.
            DelegateWorld world({}, InfoDictionary(QJsonObject{{"SupportURL", bad}}));
            world.delegate->getSupport();
            QVERIFY(urls_.opened.isEmpty());
            QCOMPARE(world.analytics.names(), std::vector<std::string>{"support_clicked"});
        }
    }

    // The update item asks the updater for a check the user follows in its window.
    void checkForUpdatesItem() {
        // A world built with the standard updater factory; setupSoftwareUpdater must run before
        // the menu is built, so that the item has an updater to ask.
        DelegateWorld world(&AppDelegate::makeStandardSoftwareUpdater);
        world.delegate->setupSoftwareUpdater();
        QVERIFY(world.delegate->softwareUpdater);
        std::unique_ptr<QMenu> menu(world.delegate->makeSettingsMenu());
        item(menu.get(), "settings_check_updates")->trigger();
        // The check opens the updater's window.
        QVERIFY(world.delegate->softwareUpdater->window());
        QVERIFY(world.delegate->softwareUpdater->window()->isVisible());
        QCOMPARE(world.analytics.names(), std::vector<std::string>{"check_for_updates"});
    }

    // Quit ends the application's event loop.
    void quitEndsTheEventLoop() {
        DelegateWorld world;
        std::unique_ptr<QMenu> menu(world.delegate->makeSettingsMenu());
        // Triggered from the event loop once exec below is running; quitting before exec would
        // have no loop to end.
        QTimer::singleShot(0, [&] { item(menu.get(), "settings_quit")->trigger(); });
        QTimer guard;
        guard.setSingleShot(true);
        // If quit fails, the guard ends the loop with 1 after 20 s, so the test fails instead of
        // hanging.
        connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        guard.start(20000);
        // An exit code of 0 shows the loop ended through the quit item, not through the guard.
        QCOMPARE(QApplication::exec(), 0);
        // Quitting records no analytics.
        QVERIFY(world.analytics.events.empty());
    }
};

QTEST_MAIN(SettingsMenuTest)
#include "settings_menu_test.moc"
