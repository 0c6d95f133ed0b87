/*
 * Watches application-wide events through an event filter and turns each burst of theme or palette
 * changes into a single queued changed() signal.
 */
#include "IconThemeWatcher.h"

#include <QCoreApplication>
#include <QEvent>

IconThemeWatcher::IconThemeWatcher(QObject* parent) : QObject(parent) {
    QCoreApplication::instance()->installEventFilter(this);
}

bool IconThemeWatcher::eventFilter(QObject* watched, QEvent* event) {
    const bool themeChange = event->type() == QEvent::ThemeChange;
    const bool paletteChange =
        event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance();
    // pending_ stays set until the queued call runs, so every change delivered before then
    // collapses into one emit.
    if ((themeChange || paletteChange) && !pending_) {
        pending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                pending_ = false;
                emit changed();
            },
            Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}
