/*
 * Records the default source as mono float samples and hands them to a callback in blocks of a
 * fixed frame count, on the loop thread. start opens a stream under the loop lock and adds it to
 * the owner's running set, then waits outside the lock until the state callback settles it as
 * ready or failed. stop, release and lose each tear the stream down. lose, used when a running
 * stream fails or when loseAll runs, also posts the lost callback to the main queue, where it is
 * skipped if stop came first.
 */
#include "PulseCapture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

// A capture of the default source, delivered in whole buffers on the loop thread.
class PulseCaptures::Stream : public CaptureStream {
public:
    Stream(std::shared_ptr<PulseCaptures> owner, uint32_t frames, CaptureCallback callback, CaptureLostCallback onLost)
        : owner_(std::move(owner)), frames_(frames), callback_(std::move(callback)), onLost_(std::move(onLost)) {
        // Room for two blocks: a partial block left from one read plus the next fragment, which is
        // asked to be about one block.
        buffer_.reserve(frames_ * 2);
    }
    ~Stream() override { stop(); }

    bool isRunning() const override { return running_.load(); }
    void stop() override {
        *ownerStopped_ = true;
        // When the context reports stopped, the stream is only marked not running; no loop lock is
        // taken and nothing is released here.
        if (owner_->context_->stopped()) {
            running_ = false;
            return;
        }
        LoopLock lock(*owner_->context_);
        release();
        owner_->running_.erase(this);
    }

    // Loop lock held.
    bool open(uint32_t rate, std::string& error) {
        pa_context* c = owner_->context_->ready();
        if (!c) {
            error = "not connected to the sound server";
            return false;
        }
        // A rate of 0 means 48000 Hz; one channel, so a frame is one float.
        pa_sample_spec format{PA_SAMPLE_FLOAT32NE, rate ? rate : 48000, 1};
        stream_ = pa_stream_new(c, "Level monitor", &format, nullptr);
        if (!stream_) {
            error = pa_strerror(pa_context_errno(c));
            return false;
        }
        pa_stream_set_state_callback(stream_, &Stream::onState, this);
        pa_stream_set_read_callback(stream_, &Stream::onRead, this);
        pa_buffer_attr attr;
        // The -1 values leave those sizes to the server.
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(-1);
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        // With PA_STREAM_ADJUST_LATENCY this asks for reads of about one block: 1024 frames give
        // 4096 bytes.
        attr.fragsize = frames_ * uint32_t(sizeof(float));
        if (pa_stream_connect_record(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
            error = pa_strerror(pa_context_errno(c));
            release();
            return false;
        }
        // Set before the stream is ready; onRead hands out blocks only while this stays true.
        running_ = true;
        return true;
    }

    // Loop lock not held: waits until the stream runs or fails.
    bool waitReady(double seconds, std::string& error) {
        std::unique_lock lock(stateMutex_);
        // settled_ is set by onState or by release, whichever comes first; a timeout leaves it
        // false.
        stateCv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return settled_; });
        if (settled_ && ready_) return true;
        error = settled_ ? failure_ : "the capture stream did not start in time";
        return false;
    }

    // Loop lock held: the stream ended by itself; its owner hears of it on the main queue.
    void lose() {
        const bool wasRunning = running_.load();
        release();
        if (!wasRunning || !onLost_) return;
        // The lambda holds copies of the shared flag and the callback, not this, so it still runs
        // after the Stream is destroyed.
        owner_->mainQueue_.post([stopped = ownerStopped_, onLost = onLost_] {
            if (!*stopped) onLost();
        });
    }

    // Loop lock held.
    void release() {
        running_ = false;
        {
            // A start still waiting for the stream hears that it is gone.
            std::lock_guard lock(stateMutex_);
            if (!settled_) {
                settled_ = true;
                failure_ = "the connection to the sound server was lost";
                stateCv_.notify_all();
            }
        }
        if (!stream_) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

private:
    static void onState(pa_stream* s, void* userdata) {
        auto* self = static_cast<Stream*>(userdata);
        pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            // A stream that had been ready is lost. A stream that fails before ready instead
            // settles the waiting start with the server's error.
            if (state != PA_STREAM_READY && self->ready_) {
                // A running stream that failed: nothing more comes from it.
                self->owner_->running_.erase(self);
                self->lose();
                return;
            }
            if (state != PA_STREAM_READY) self->running_ = false;
            std::lock_guard lock(self->stateMutex_);
            if (!self->settled_) {
                self->settled_ = true;
                self->ready_ = state == PA_STREAM_READY;
                if (!self->ready_) self->failure_ = pa_strerror(pa_context_errno(pa_stream_get_context(s)));
            }
            self->stateCv_.notify_all();
        }
    }

    static void onRead(pa_stream* s, size_t, void* userdata) {
        auto* self = static_cast<Stream*>(userdata);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(s) > 0) {
            // Data may be null with a nonzero size; that is a hole, dropped without adding
            // samples.
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
            if (data) {
                const float* samples = static_cast<const float*>(data);
                self->buffer_.insert(self->buffer_.end(), samples, samples + bytes / sizeof(float));
            }
            pa_stream_drop(s);
            // With 1024 frames and 2500 buffered samples, the callback runs twice and 452 samples
            // stay for the next read.
            while (self->buffer_.size() >= self->frames_ && self->running_) {
                self->callback_(self->buffer_.data(), self->frames_);
                // The callback may have stopped the capture, and with it this stream.
                if (!self->stream_) return;
                self->buffer_.erase(self->buffer_.begin(), self->buffer_.begin() + self->frames_);
            }
        }
    }

    std::shared_ptr<PulseCaptures> owner_;
    uint32_t frames_;
    CaptureCallback callback_;
    CaptureLostCallback onLost_;
    std::shared_ptr<std::atomic<bool>> ownerStopped_ = std::make_shared<std::atomic<bool>>(false);
    std::vector<float> buffer_;
    pa_stream* stream_ = nullptr;
    std::atomic<bool> running_{false};
    std::mutex stateMutex_;
    std::condition_variable stateCv_;
    bool settled_ = false;
    bool ready_ = false;
    std::string failure_;
};

std::unique_ptr<CaptureStream> PulseCaptures::start(uint32_t rate, uint32_t frames, CaptureCallback callback,
                                                    std::string& error, CaptureLostCallback onLost) {
    auto capture = std::make_unique<Stream>(shared_from_this(), frames, std::move(callback), std::move(onLost));
    {
        LoopLock lock(*context_);
        // A capture that cannot open is destroyed here; stop in its destructor takes the loop lock
        // again.
        if (context_->stopping() || !capture->open(rate, error)) return nullptr;
        running_.insert(capture.get());
    }
    // Waits without the loop lock, because the state callback that settles the wait runs on the
    // loop thread. On failure the capture's destructor removes it from the running set.
    if (!capture->waitReady(context_->operationTimeout(), error)) return nullptr;
    return capture;
}

void PulseCaptures::releaseAll() {
    // Releases without a lost notice, unlike loseAll.
    for (Stream* capture : running_) capture->release();
    running_.clear();
}

void PulseCaptures::loseAll() {
    const auto lost = std::exchange(running_, {});
    for (Stream* capture : lost) capture->lose();
}
