#pragma once
#include <QObject>

#include "engine/MainQueue.h"

// The engine's main queue on the Qt event loop of the thread that made it (the GUI thread).
// post() and postAfter() may be called from any thread; tasks run in the order posted.
class QtMainQueue : public MainQueue {
public:
    QtMainQueue();
    ~QtMainQueue() override;
    void post(std::function<void()> task) override;
    void postAfter(double seconds, std::function<void()> task) override;
    [[nodiscard]] Registration startRepeating(double intervalSeconds, std::function<void()> tick) override;

private:
    QObject* context_;
};
