/*
 * Runs libpulse's threaded main loop and keeps one context connected to the server. start() builds
 * the loop and makes the first connect before the loop thread starts. onState() reacts to ready
 * and failure, and scheduleRetry() and onRetry() build a new context after a back-off timer. A
 * failed context is parked in deadContext_ and released later: in onRetry, on the next failure or
 * in shutdown, never inside the callback that reported it. run() lets another thread issue
 * requests through a PulseWaiter, registers the waiter so a failure or shutdown can abort it, then
 * waits outside the loop lock for at most operationTimeout_ seconds.
 */
#include "PulseContext.h"

#include <algorithm>
#include <chrono>
#include <iterator>

PulseContext::PulseContext(std::string server, std::string applicationName, double operationTimeout)
    : server_(std::move(server)), applicationName_(std::move(applicationName)), operationTimeout_(operationTimeout) {}

PulseContext::~PulseContext() {
    if (loop_) pa_threaded_mainloop_free(loop_);
}

// The first connect() runs under the loop lock, like its other caller onRetry on the loop thread,
// and before the loop thread exists, so no callback can run before the state and subscribe
// callbacks are set.
void PulseContext::start(Hooks hooks) {
    hooks_ = std::move(hooks);
    loop_ = pa_threaded_mainloop_new();
    api_ = pa_threaded_mainloop_get_api(loop_);
    pa_threaded_mainloop_set_name(loop_, "pq-pulse");
    pa_threaded_mainloop_lock(loop_);
    connect();
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_start(loop_);
}

// stopping_ is set first so that a retry armed or firing afterwards does nothing. Every waiter is
// aborted so blocked run() calls return. Both contexts lose their callbacks before being released,
// so libpulse cannot call back into this object. The loop is stopped only after the lock is
// released.
void PulseContext::shutdown() {
    if (!loop_) return;
    {
        LoopLock lock(*this);
        stopping_ = true;
        if (hooks_.closing) hooks_.closing();
        for (PulseWaiter* w : waiters_) w->abort();
        if (retryEvent_) {
            api_->time_free(retryEvent_);
            retryEvent_ = nullptr;
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        if (deadContext_) {
            pa_context_unref(deadContext_);
            deadContext_ = nullptr;
        }
    }
    pa_threaded_mainloop_stop(loop_);
    stopped_ = true;
}

bool PulseContext::inLoopThread() const { return pa_threaded_mainloop_in_thread(loop_) != 0; }

pa_context* PulseContext::ready() const {
    return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY ? context_ : nullptr;
}

void PulseContext::connect() {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, applicationName_.c_str());
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.pebblequart");
    context_ = pa_context_new_with_proplist(api_, applicationName_.c_str(), props);
    pa_proplist_free(props);
    if (!context_) {
        scheduleRetry();
        return;
    }
    pa_context_set_state_callback(context_, &PulseContext::onState, this);
    pa_context_set_subscribe_callback(context_, &PulseContext::onSubscription, this);
    // An empty server string passes null, which lets libpulse pick its default server.
    const char* server = server_.empty() ? nullptr : server_.c_str();
    if (pa_context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        // The state callback may already have seen the failure.
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            // The context is parked as dead unless one is already parked; in that case the new one
            // is released at once, so at most one dead context is held.
            deadContext_ = deadContext_ ? deadContext_ : context_;
            if (deadContext_ != context_) pa_context_unref(context_);
            context_ = nullptr;
        }
        scheduleRetry();
    }
}

// Returns while stopping or while a retry is already armed, so repeated failures never stack
// timers. The index clamps at the last entry: attempts 0 to 5 wait 0.25 to 5 s, and every later
// attempt waits 5 s. Only a ready context resets retryAttempt_.
void PulseContext::scheduleRetry() {
    if (stopping_ || retryEvent_) return;
    // First retry within a second, then backing off to a few seconds.
    static const double delays[] = {0.25, 0.5, 1.0, 2.0, 3.0, 5.0};
    double delay = delays[std::min<size_t>(size_t(retryAttempt_), std::size(delays) - 1)];
    ++retryAttempt_;
    struct timeval tv;
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, pa_usec_t(delay * PA_USEC_PER_SEC));
    retryEvent_ = api_->time_new(api_, &tv, &PulseContext::onRetry, this);
}

// The one-shot timer is freed and cleared first, so that a connect() failing again can arm a new
// one through scheduleRetry(). The parked dead context is released here, outside the state
// callback that produced it.
void PulseContext::onRetry(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* userdata) {
    auto* self = static_cast<PulseContext*>(userdata);
    api->time_free(e);
    self->retryEvent_ = nullptr;
    if (self->deadContext_) {
        pa_context_unref(self->deadContext_);
        self->deadContext_ = nullptr;
    }
    if (!self->stopping_ && !self->context_) self->connect();
}

void PulseContext::onState(pa_context* c, void* userdata) {
    auto* self = static_cast<PulseContext*>(userdata);
    // Callbacks from a context that was already replaced or parked are ignored.
    if (c != self->context_) return;
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
        // A ready connection resets the back-off, so the next loss retries after 0.25 s again.
        self->retryAttempt_ = 0;
        // The subscribe request is handed to detach and not waited on; sink, source and server
        // events then reach hooks_.event through onSubscription.
        detach(pa_context_subscribe(
            c, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
            nullptr, nullptr));
        if (self->hooks_.ready) self->hooks_.ready(c);
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        // A failed context stays failed: the next attempt needs a new one.
        pa_context_set_state_callback(c, nullptr, nullptr);
        pa_context_set_subscribe_callback(c, nullptr, nullptr);
        // Any earlier dead context is released before this one takes its place.
        if (self->deadContext_) pa_context_unref(self->deadContext_);
        self->deadContext_ = c;
        self->context_ = nullptr;
        // Waiters are aborted before the lost hook runs, so blocked run() calls stop waiting for
        // answers that died with the context.
        for (PulseWaiter* w : self->waiters_) w->abort();
        if (self->hooks_.lost) self->hooks_.lost();
        self->scheduleRetry();
        break;
    default:
        break;
    }
}

void PulseContext::onSubscription(pa_context* c, pa_subscription_event_type_t t, uint32_t index, void* userdata) {
    auto* self = static_cast<PulseContext*>(userdata);
    if (self->hooks_.event) self->hooks_.event(c, t, index);
}

// On the loop thread it returns kAudioIllegalOperationError at once, since it would block the
// thread that delivers the answers.
OSStatus PulseContext::run(PulseWaiter& w, const std::function<bool(pa_context*, PulseWaiter&)>& issue) {
    if (inLoopThread()) return kAudioIllegalOperationError;
    {
        LoopLock lock(*this);
        pa_context* c = ready();
        if (!c) return kAudioBadObjectError;
        // If issue fails or adds no operation, whatever it did start is cancelled and the call
        // fails without waiting.
        bool ok = issue(c, w);
        if (!ok || w.operations.empty()) {
            for (PulseOperation& op : w.operations) op.cancel();
            w.operations.clear();
            return kAudioUnspecifiedError;
        }
        // Registering the waiter lets onState and shutdown abort it while this thread waits.
        waiters_.insert(&w);
    }
    bool finished;
    {
        std::unique_lock lock(w.mutex);
        // Only w.mutex is held, not the loop lock, so the loop thread can deliver answers. For
        // example, with operationTimeout_ 2.0 the wait gives up after two seconds unless w.done is
        // set.
        finished = w.cv.wait_for(lock, std::chrono::duration<double>(operationTimeout_), [&] { return w.done; });
    }
    {
        // The waiter is unregistered and its leftover operations cancelled under the loop lock, so
        // no callback or abort reaches w after run returns.
        LoopLock lock(*this);
        waiters_.erase(&w);
        for (PulseOperation& op : w.operations) op.cancel();
        w.operations.clear();
    }
    std::lock_guard lock(w.mutex);
    // An answer that set done just after the wait timed out still counts as finished; otherwise
    // w.failed decides between kAudioUnspecifiedError and kAudioNoError.
    if (!finished && !w.done) return kAudioTimeoutError;
    return w.failed ? kAudioUnspecifiedError : kAudioNoError;
}
