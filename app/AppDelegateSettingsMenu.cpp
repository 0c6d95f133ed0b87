/*
 * Builds the gear's settings menu and the status item's menu from one shared list of entries, and
 * carries out what those entries trigger. Both menus are built again for every showing, so labels
 * such as add or remove login item always match the current state. Their symbol icons come from a
 * cache keyed by name and tint that is cleared when the application is torn down. Each show method
 * closes the menu it showed before, pops up a new one that deletes itself on close, and logs the
 * showing. Actions log an analytics event, and those that change what the status item's menu shows
 * ask the status item to refresh it.
 */
#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QHash>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QWidget>
#include <functional>
#include <iostream>

#include "AlertPresenter.h"
#include "AppDelegate.h"
#include "InfoDictionary.h"
#include "app/desktop/AnalyticsClient.h"
#include "app/desktop/LoginItemService.h"
#include "app/popover/PopoverWindow.h"
#include "app/tray/StatusItem.h"
#include "common/LocalizationManager.h"
#include "common/SymbolImage.h"
#include "engine/AudioManager.h"
#include "engine/DeviceManager.h"
#include "engine/InProcessNotificationCenter.h"
#include "engine/UserDefaults.h"

namespace {

const char* const kUpdateSymbol = "arrow.triangle.2.circlepath";
const char* const kStatusSymbol = "music.mic";

void printLine(const std::string& line) { std::cout << line << std::endl; }

// Menus follow the application's palette, so their symbols do too.
bool appearanceIsDark() { return QApplication::palette().color(QPalette::Window).lightness() < 128; }

// A window lightness under 128 counts as dark. For example, a window colour of lightness 40 gives
// white symbols.
QColor symbolTint() { return appearanceIsDark() ? Qt::white : Qt::black; }

// Menus are made again for every showing: an icon made anew each time would render its symbol
// again at every size, and each copy would take a place of its own in Qt's pixmap cache.
QIcon madeOnce(const QString& name, const QColor& tint, const std::function<QIcon()>& make) {
    // Lives for the whole process. The post routine below empties it when QCoreApplication is
    // destroyed, so no QIcon outlives the application.
    static QHash<QString, QIcon> icons;
    // The initialiser of a function-local static runs once, so the post routine is registered only
    // on the first call.
    static const bool dropsWithTheApplication = [] {
        qAddPostRoutine([] { icons.clear(); });
        return true;
    }();
    (void)dropsWithTheApplication;
    // The key includes the tint, so one symbol in two colours gets two entries, for example "trash
    // #ff000000" and "trash #ffffffff".
    const QString key = name + QLatin1Char(' ') + tint.name(QColor::HexArgb);
    auto it = icons.constFind(key);
    // make() runs only on a miss; later calls with the same name and tint share the stored icon.
    if (it == icons.constEnd()) it = icons.insert(key, make());
    return *it;
}

QIcon symbolIcon(const QString& symbol, const QColor& tint) {
    return madeOnce(symbol, tint, [&] { return SymbolImage::icon(symbol, tint); });
}

QAction* addItem(QMenu* menu, const char* key, const QString& symbol, const QIcon& icon) {
    QString title = LocalizationManager::localizedString(QString::fromLatin1(key));
    // An ampersand in a translation is text, not a mnemonic marker.
    title.replace(QLatin1Char('&'), QLatin1String("&&"));
    QAction* action = menu->addAction(icon, title);
    action->setObjectName(QString::fromLatin1(key));
    action->setProperty("symbol", symbol);
    action->setIconVisibleInMenu(true);
    return action;
}

}  // namespace

QMenu* AppDelegate::makeSettingsMenu() {
    auto* menu = new QMenu;
    menu->setTitle(QStringLiteral("Settings Menu"));
    menu->setObjectName(QStringLiteral("Settings Menu"));
    addSettingsItems(menu, symbolTint());
    return menu;
}

// The one description of the settings menu's entries, for the gear's menu and the status item's.
void AppDelegate::addSettingsItems(QMenu* menu, const QColor& tint) {
    // Captures menu and tint by reference; it is used only while this call runs.
    auto symbolItem = [&](const char* key, const char* symbol) {
        return addItem(menu, key, QString::fromLatin1(symbol), symbolIcon(QString::fromLatin1(symbol), tint));
    };

    connect(symbolItem("new_multi_device", "plus.rectangle.on.folder"), &QAction::triggered, this,
            [this] { createMultiDevice(); });
    menu->addSeparator();

    QAction* update;
    // An entry stored under pendingUpdateVersionKey picks the badged "update available" entry; its
    // absence picks plain "check for updates".
    if (services_.defaults->stringForKey(pendingUpdateVersionKey)) {
        // The "badged-update" name keeps this drawn icon apart from symbol icons in the shared
        // cache. It is drawn at ratios 1 and 2 in the menu's tint.
        const QIcon icon = madeOnce(QStringLiteral("badged-update"), tint, [&] {
            QIcon made;
            for (int ratio : {1, 2}) made.addPixmap(QPixmap::fromImage(badgedUpdateMenuImage(ratio, tint)));
            return made;
        });
        update = addItem(menu, "settings_update_available", QStringLiteral("badged-update"), icon);
    } else {
        update = symbolItem("settings_check_updates", kUpdateSymbol);
    }
    connect(update, &QAction::triggered, this, [this] { checkForUpdates(); });

    // The label offers the opposite of the current state; toggleLoginItems rereads that state when
    // triggered.
    QAction* login = isLoginItemEnabled() ? symbolItem("settings_remove_login_items", "minus.circle")
                                          : symbolItem("settings_add_login_items", "plus.circle");
    connect(login, &QAction::triggered, this, [this] { toggleLoginItems(); });

    connect(symbolItem("settings_clean_inactive", "trash"), &QAction::triggered, this, [this] { cleanInactiveDevices(); });
    connect(symbolItem("settings_get_support", "questionmark.circle"), &QAction::triggered, this, [this] { getSupport(); });
    // Queued, so quit is delivered through the event loop after the action's trigger handling has
    // returned.
    connect(symbolItem("settings_quit", "power"), &QAction::triggered, qApp, &QCoreApplication::quit,
            Qt::QueuedConnection);
}

QMenu* AppDelegate::makeStatusItemMenu(std::optional<QColor> tint) {
    auto* menu = new QMenu;
    menu->setTitle(QStringLiteral("Pebblequart"));
    menu->setObjectName(QStringLiteral("Status Item Menu"));
    // The label is fixed when the menu is built. The popoverShown and popoverHidden signals call
    // statusItemMenuChanged, so the host can fetch a fresh menu with the right label.
    const bool open = popover && popover->isShown();
    const QColor symbols = tint.value_or(symbolTint());
    QAction* toggle = addItem(menu, open ? "status_menu_close" : "status_menu_open", QString::fromLatin1(kStatusSymbol),
                              symbolIcon(QString::fromLatin1(kStatusSymbol), symbols));
    // When the popover is closed, locate runs first, so statusButtonGeometry can place it at the
    // item. When it is open, the toggle closes it directly.
    connect(toggle, &QAction::triggered, this, [this] {
        // Chosen in a menu: the item's place is found first, so that the popover opens at it.
        if (statusItem && !(popover && popover->isShown()))
            statusItem->locate([this] { togglePopover(statusItem.get()); });
        else
            togglePopover(statusItem.get());
    });
    menu->addSeparator();
    addSettingsItems(menu, symbols);
    return menu;
}

void AppDelegate::showStatusItemMenu(const QPoint& at) {
    // QPointer becomes null once the earlier menu has deleted itself on close, so this only
    // reaches a menu that still exists.
    if (statusItemMenu) statusItemMenu->close();
    QMenu* menu = makeStatusItemMenu();
    // The menu is made again on each showing, so each one is freed when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    statusItemMenu = menu;
    menu->popup(at);
    services_.analytics->logEvent("show_settings_menu");
}

void AppDelegate::statusItemMenuChanged() {
    if (statusItem) statusItem->refreshMenu();
}

void AppDelegate::showSettingsMenu(QWidget* source) {
    if (settingsMenu) settingsMenu->close();
    QMenu* menu = makeSettingsMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    settingsMenu = menu;
    // Under the gear it was asked from, whatever kind of tray holds the icon; else at the pointer.
    if (source && source->isVisible()) menu->popup(source->mapToGlobal(QPoint(0, source->height())));
    else menu->popup(QCursor::pos());
    services_.analytics->logEvent("show_settings_menu");
}

// The public overload uses the palette's symbol tint; the status item's menu passes its own tint
// to the private overload.
QImage AppDelegate::badgedUpdateMenuImage(int devicePixelRatio) { return badgedUpdateMenuImage(devicePixelRatio, symbolTint()); }

QImage AppDelegate::badgedUpdateMenuImage(int devicePixelRatio, const QColor& tint) {
    QImage image(16 * devicePixelRatio, 16 * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.scale(devicePixelRatio, devicePixelRatio);
    if (SymbolImage::exists(kUpdateSymbol)) drawBadgedUpdateMenuIcon(painter, QRectF(0, 0, 16, 16), tint);
    painter.end();
    // The image is 16 × ratio pixels square but is painted in 16-unit coordinates through the
    // scale. Setting the ratio makes QIcon treat the 32 px image as the 2x form of the 16 px one.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

// Reports false without drawing when the symbol is missing; the three-argument overload draws
// unconditionally.
bool AppDelegate::drawBadgedUpdateMenuIcon(QPainter& painter, const QRectF& destination) {
    if (!SymbolImage::exists(kUpdateSymbol)) return false;
    drawBadgedUpdateMenuIcon(painter, destination, symbolTint());
    return true;
}

void AppDelegate::drawBadgedUpdateMenuIcon(QPainter& painter, const QRectF& destination, const QColor& tint) {
    SymbolImage::draw(painter, kUpdateSymbol, destination, tint);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(52, 199, 89));  // system green
    // A 6 × 6 dot flush with the bottom-right corner: for a 16-unit square it spans 10 to 16 on
    // both axes.
    painter.drawEllipse(QRectF(destination.x() + destination.width() - 6, destination.y() + destination.height() - 6, 6, 6));
    painter.restore();
}

void AppDelegate::createMultiDevice() {
    InProcessNotificationCenter::defaultCenter().post("createMultiDevice");
    services_.analytics->logEvent("create_multi_device_from_menu");
}

// The event is logged even when no updater exists.
void AppDelegate::checkForUpdates() {
    if (softwareUpdater) softwareUpdater->checkForUpdates();
    services_.analytics->logEvent("check_for_updates");
}

// No login item service counts as not enabled.
bool AppDelegate::isLoginItemEnabled() const { return services_.loginItems && services_.loginItems->isEnabled(); }

void AppDelegate::toggleLoginItems() {
    if (isLoginItemEnabled()) removeFromLoginItems();
    else addToLoginItems();
    // The gear's menu is rebuilt on each showing anyway; the status item's menu must be told its
    // add or remove entry has changed.
    statusItemMenuChanged();
}

void AppDelegate::addToLoginItems() {
    if (!services_.loginItems) return;
    // An engaged optional is the failure message; nullopt means the item was registered.
    if (const auto error = services_.loginItems->registerItem()) {
        printLine("Failed to add app to login items: " + *error);
        services_.analytics->logEvent("add_to_login_items_failure", {{"error", *error}});
        return;
    }
    services_.analytics->logEvent("add_to_login_items_success");
    printLine("Successfully added app to login items");
}

void AppDelegate::removeFromLoginItems() {
    if (!services_.loginItems) return;
    if (const auto error = services_.loginItems->unregisterItem()) {
        printLine("Failed to remove app from login items: " + *error);
        services_.analytics->logEvent("remove_from_login_items_failure", {{"error", *error}});
        return;
    }
    services_.analytics->logEvent("remove_from_login_items_success");
}

void AppDelegate::cleanInactiveDevices() {
    // Without a shared AudioManager nothing is cleaned, but the click is still logged.
    if (AudioManager::hasShared()) {
        DeviceManager devices(*services_.defaults);
        devices.cleanInactiveDevices(AudioManager::shared(), InProcessNotificationCenter::defaultCenter());
    }
    services_.analytics->logEvent("clean_inactive_devices");
}

void AppDelegate::getSupport() {
    // A missing key yields an empty string, which fails the checks below and is only printed.
    const QString text = QString::fromStdString(services_.info->string(InfoDictionary::supportURLKey).value_or(""));
    // Strict parsing, plus the scheme and host checks, turn away anything that is not an http or
    // https address with a host; for example "https:" has no host and is refused.
    const QUrl url(text, QUrl::StrictMode);
    // Only a web address goes to the desktop's opener.
    if (url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) &&
        !url.host().isEmpty()) {
        QDesktopServices::openUrl(url);
    } else {
        printLine("No support address to open: \"" + text.toStdString() + "\"");
    }
    services_.analytics->logEvent("support_clicked");
}

void AppDelegate::showLoginItemsPrompt() {
    if (!services_.alerts) return;
    const int answer = services_.alerts->runModal(
        {LocalizationManager::localizedString(QStringLiteral("login_items_title")),
         LocalizationManager::localizedString(QStringLiteral("login_items_message")),
         {LocalizationManager::localizedString(QStringLiteral("alert_yes")),
          LocalizationManager::localizedString(QStringLiteral("alert_no"))}});
    // Only the first button ("alert_yes") adds the item. The menu is refreshed whatever the
    // answer.
    if (answer == 0) addToLoginItems();
    statusItemMenuChanged();
}
