/*
 * Builds the content view's service bundle from pointers into an EngineWorld, so the returned
 * struct must not outlive engine.
 */
#pragma once
#include <QUrl>

#include "support/EngineFixture.h"
#include "ui/ContentViewWidget.h"

// The popover root's services on a test's engine; links open nowhere.
inline ContentViewWidget::Services rootViewServices(EngineWorld& engine) {
    ContentViewWidget::Services s;
    s.audio = &engine.audio;
    s.analytics = &engine.analytics;
    s.topBar.defaults = &engine.defaults;
    s.topBar.clock = &engine.clock;
    s.topBar.mainQueue = &engine.queue;
    s.topBar.analytics = &engine.analytics;
    s.topBar.donateURL = QUrl(QStringLiteral("https://pebblequart.com/donate"));
    s.topBar.openURL = [](const QUrl&) {};
    return s;
}
