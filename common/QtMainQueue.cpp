/*
 * Runs engine tasks on the Qt event loop of the thread that built it. Every queued call and timer
 * is bound to one private QObject. post queues onto it directly, while postAfter and
 * startRepeating make their timers on that object's thread. QPointer guards mean nothing runs once
 * the context is deleted.
 */
#include "QtMainQueue.h"

#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>

QtMainQueue::QtMainQueue() : context_(new QObject) {}

QtMainQueue::~QtMainQueue() { delete context_; }

void QtMainQueue::post(std::function<void()> task) {
    QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
}

void QtMainQueue::postAfter(double seconds, std::function<void()> task) {
    // Rounds to the nearest millisecond, so 0.0015 s becomes 2 ms. Zero or negative delays become
    // 0 ms.
    const int ms = seconds <= 0 ? 0 : static_cast<int>(seconds * 1000.0 + 0.5);
    // The timer must be made on the main thread, whichever thread asks.
    QPointer<QObject> context(context_);
    post([context, ms, task = std::move(task)]() mutable {
        if (context) QTimer::singleShot(ms, Qt::PreciseTimer, context, std::move(task));
    });
}

Registration QtMainQueue::startRepeating(double intervalSeconds, std::function<void()> tick) {
    struct State {
        std::atomic<bool> cancelled{false};
        QPointer<QTimer> timer;
    };
    auto state = std::make_shared<State>();
    // Never below 1 ms; 0.0004 s would round to 0 and is raised to 1.
    const int ms = std::max(1, static_cast<int>(intervalSeconds * 1000.0 + 0.5));
    QPointer<QObject> context(context_);
    auto start = [context, state, ms, tick = std::move(tick)] {
        if (!context || state->cancelled) return;
        // The timer is parented to the context, so it is destroyed along with it.
        auto* timer = new QTimer(context);
        timer->setInterval(ms);
        QObject::connect(timer, &QTimer::timeout, context, tick);
        state->timer = timer;
        timer->start();
    };
    // On the owning thread the timer starts at once; from any other thread its creation is queued
    // there.
    if (QThread::currentThread() == context_->thread())
        start();
    else
        post(std::move(start));
    return Registration([context, state] {
        // Set first, so a start that is still queued sees it and makes no timer.
        state->cancelled = true;
        if (!context) return;
        if (QThread::currentThread() == context->thread()) {
            delete state->timer.data();
            return;
        }
        // From another thread, the timer is deleted on its own thread through a queued call.
        QMetaObject::invokeMethod(context.data(), [state] { delete state->timer.data(); }, Qt::QueuedConnection);
    });
}
