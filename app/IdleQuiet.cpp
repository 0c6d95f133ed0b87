#include "IdleQuiet.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QPixmapCache>
#include <QThreadPool>
#include <QWidget>

IdleQuiet::IdleQuiet(QObject* parent) : QObject(parent) {
    // A parked thread costs its stack; one that expires costs a wakeup each time.
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &IdleQuiet::comingToRest);
}

void IdleQuiet::comingToRest() {
    // Qt's XEmbed tray icon is shown for good, and draws little.
    for (const QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && !window->inherits("QSystemTrayIconSys")) return;
    // Emptying the cache stops its trim timer; the next showing draws afresh.
    QPixmapCache::clear();
}
