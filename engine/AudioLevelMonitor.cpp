/*
 * Measures the default input's level and smooths it for display. start and stop flip isActive_ at
 * once and post the rest to the main queue, where the permission check, the capture stream and a
 * 60 Hz timer are set up or torn down. The capture thread only computes a level per buffer and
 * posts it; the timer moves level_ towards that raw value and tells the observers. Every callback
 * holds a weak pointer to life_, which the destructor resets first, so queued work finds the
 * monitor gone instead of touching freed memory. A reconnection of the sound server restarts
 * capture when metering is still wanted.
 */
#include "AudioLevelMonitor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>

namespace {
AudioLevelMonitor* gShared = nullptr;
}

CapturePermission CapturePermission::alwaysAuthorized() {
    // Reports authorized and answers any request with true at once.
    return {[] { return CaptureAuthorization::authorized; }, [](std::function<void(bool)> answer) { answer(true); }};
}

AudioLevelMonitor::AudioLevelMonitor(AudioHardware& hardware, MainQueue& mainQueue, CapturePermission permission)
    : hardware_(hardware),
      mainQueue_(mainQueue),
      permission_(std::move(permission)),
      life_(std::make_shared<Life>(Life{this})),
      observers_(std::make_shared<std::vector<std::shared_ptr<std::function<void(float)>>>>()) {
    // Only this weak pointer is captured, so a connection event after destruction does nothing.
    std::weak_ptr<Life> life = life_;
    connection_ = hardware_.addConnectionListener([life] {
        if (auto alive = life.lock()) alive->monitor->connected();
    });
}

AudioLevelMonitor::~AudioLevelMonitor() {
    // Tasks still queued for this monitor find it gone; the capture ends with it.
    life_.reset();
    connection_.reset();
    updateTimer_.reset();
    audioEngine_.reset();
}

AudioLevelMonitor& AudioLevelMonitor::shared() {
    if (!gShared) {
        std::cerr << "AudioLevelMonitor::shared() used before the process installed it" << std::endl;
        std::abort();
    }
    return *gShared;
}
void AudioLevelMonitor::setShared(AudioLevelMonitor* monitor) { gShared = monitor; }
bool AudioLevelMonitor::hasShared() { return gShared != nullptr; }

// Every deferred step of start and stop goes through here, so each runs on the main queue and only
// while the monitor still exists.
void AudioLevelMonitor::onMain(std::function<void(AudioLevelMonitor&)> task) {
    std::weak_ptr<Life> life = life_;
    mainQueue_.post([life, task = std::move(task)] {
        if (auto alive = life.lock()) task(*alive->monitor);
    });
}

// A second start while active is a no-op, so repeated calls post no duplicate work.
void AudioLevelMonitor::start() {
    if (isActive_) return;
    isActive_ = true;
    onMain([](AudioLevelMonitor& m) {
        // A stop that came before this turn wins: nothing is started for it.
        if (!m.isActive_) return;
        // The timer starts even when permission is still pending or denied, so observers keep
        // getting ticks that decay towards the last raw level.
        m.requestPermissionAndStart();
        m.startUpdateTimer();
    });
}

// The posted work runs even if a start is still queued; that queued start then sees isActive_
// false and does nothing.
void AudioLevelMonitor::stop() {
    if (!isActive_) return;
    isActive_ = false;
    onMain([](AudioLevelMonitor& m) {
        m.stopEngine();
        m.updateTimer_.reset();
        m.rawLevel_ = 0;
        m.setLevel(0);
    });
}

void AudioLevelMonitor::requestPermissionAndStart() {
    // A permission without a status function is treated as authorized.
    switch (permission_.status ? permission_.status() : CaptureAuthorization::authorized) {
        case CaptureAuthorization::authorized:
            startEngine();
            return;
        case CaptureAuthorization::notDetermined: {
            // Without a request function nothing happens now; a later reconnection tries again.
            if (!permission_.request) return;
            std::weak_ptr<Life> life = life_;
            MainQueue* queue = &mainQueue_;
            permission_.request([life, queue](bool granted) {
                // A refusal changes nothing; a grant is moved to the main queue, because the
                // answer may come on any thread.
                if (!granted) return;
                queue->post([life] {
                    auto alive = life.lock();
                    // An answer that arrives after stop must not leave the capture running.
                    if (alive && alive->monitor->isActive_) alive->monitor->startEngine();
                });
            });
            return;
        }
        case CaptureAuthorization::denied:
        case CaptureAuthorization::restricted:
            return;
    }
}

void AudioLevelMonitor::startEngine() {
    // Any earlier stream is stopped first, so at most one capture runs at a time.
    stopEngine();
    const CaptureFormat format = hardware_.captureFormat();
    // The negated comparison also rejects a NaN sample rate.
    if (!(format.sampleRate > 0) || format.channelCount == 0) return;

    std::weak_ptr<Life> life = life_;
    MainQueue* queue = &mainQueue_;
    std::string error;
    // Each stream gets its own number, so a loss reported by an old stream cannot end its
    // replacement.
    const uint64_t generation = ++engineGeneration_;
    // The callback runs on the capture's thread and never touches the monitor itself.
    auto stream = hardware_.startCapture(
        framesPerBuffer, [life, queue](const float* channel0, uint32_t frames) {
            // Runs on the capture thread; only the queue and the weak pointer are used there.
            handBuffer(*queue, life, channel0, frames);
        },
        error,
        [life, generation] {
            if (auto alive = life.lock()) alive->monitor->captureLost(generation);
        });
    // On failure no stream is kept, so engineRunning() stays false and connected() may start it
    // later.
    if (!stream) {
        std::cout << "Audio engine failed: " << error << std::endl;
        return;
    }
    audioEngine_ = std::move(stream);
}

void AudioLevelMonitor::stopEngine() {
    if (audioEngine_ && audioEngine_->isRunning()) audioEngine_->stop();
    audioEngine_.reset();
}

void AudioLevelMonitor::captureLost(uint64_t generation) {
    // A stale generation or an already ended stream is ignored. Only rawLevel_ is zeroed; the
    // timer then lets level_ fall at the release rate.
    if (generation != engineGeneration_ || !audioEngine_) return;
    // No more buffers come: the level falls to 0 instead of staying at the last one.
    audioEngine_.reset();
    rawLevel_ = 0;
}

// Requires the update timer, so a start whose posted step never ran does not capture on its own.
void AudioLevelMonitor::connected() {
    // The sound server is back: metering that is still wanted resumes by itself.
    if (isActive_ && !audioEngine_ && updateTimer_.active()) requestPermissionAndStart();
}

float AudioLevelMonitor::levelOfSamples(const float* channel0, uint32_t frames) {
    // Non-finite samples add nothing, so one NaN cannot turn the level into NaN.
    float sum = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        const float x = channel0[i];
        if (std::isfinite(x)) sum += x * x;
    }
    // Skipped samples still count in the divisor.
    const float rms = std::sqrt(sum / float(frames));
    // The floor of 0.00001 maps silence to -100 dB instead of log10(0). An rms of 0.1 gives -20
    // dB.
    const float dB = 20.0f * std::log10(std::max(rms, 0.00001f));
    // Maps -50 dB to 0 and 0 dB to 1: -20 dB gives (−20 + 50) / 50 = 0.6.
    float n = (dB + 50.0f) / 50.0f;
    n = n < 1.0f ? n : 1.0f;  // NaN compares false: 1
    if (n < 0.0f) n = 0.0f;
    // The 0.6 power lifts quiet levels: 0.6 becomes about 0.74, while 0 and 1 stay put.
    return std::pow(n, 0.6f);
}

void AudioLevelMonitor::handBuffer(MainQueue& queue, const std::weak_ptr<Life>& life, const float* channel0,
                                   uint32_t frames) {
    // A null buffer or zero frames posts nothing, which also keeps levelOfSamples from dividing by
    // zero frames.
    if (!channel0 || frames == 0) return;
    const float value = levelOfSamples(channel0, frames);
    // Only the computed number crosses threads; rawLevel_ is written on the main queue.
    queue.post([life, value] {
        auto alive = life.lock();
        // A buffer that was on its way when the capture stopped must not revive the level.
        if (alive && alive->monitor->audioEngine_) alive->monitor->rawLevel_ = value;
    });
}

void AudioLevelMonitor::processBuffer(const float* channel0, uint32_t frames) {
    handBuffer(mainQueue_, life_, channel0, frames);
}

void AudioLevelMonitor::startUpdateTimer() {
    std::weak_ptr<Life> life = life_;
    // The timer holds only the weak pointer, so a tick after destruction does nothing.
    updateTimer_ = mainQueue_.startRepeating(updateInterval, [life] {
        if (auto alive = life.lock()) alive->monitor->updateLevel();
    });
}

void AudioLevelMonitor::updateLevel() {
    // Rising uses 0.3 and falling 0.08: from 0 towards 1 the first step gives 0.3; from 0.5
    // towards 0 it gives 0.46.
    const float factor = rawLevel_ > level_ ? attackFactor : releaseFactor;
    float next = level_ + (rawLevel_ - level_) * factor;
    next = std::min(next, 1.0f);
    if (next < 0.0f) next = 0.0f;
    // Levels under 0.01 snap to 0, so a fading level actually reaches 0 instead of approaching it
    // forever.
    if (next < 0.01f) next = 0.0f;
    setLevel(next);
}

Registration AudioLevelMonitor::observeLevel(std::function<void(float)> observer) {
    // Each observer is its own shared object, so the Registration can remove exactly this entry by
    // pointer identity even when two observers wrap equal functions.
    auto entry = std::make_shared<std::function<void(float)>>(std::move(observer));
    observers_->push_back(entry);
    std::weak_ptr<std::vector<std::shared_ptr<std::function<void(float)>>>> list = observers_;
    std::weak_ptr<std::function<void(float)>> weakEntry = entry;
    // Both captures are weak: after the monitor is gone, or once this entry has already been
    // removed, dropping the registration does nothing.
    return Registration([list, weakEntry] {
        auto l = list.lock();
        auto e = weakEntry.lock();
        if (l && e) std::erase(*l, e);
    });
}

void AudioLevelMonitor::setLevel(float value) {
    level_ = value;
    // An observer may drop its registration while being told.
    const auto observers = *observers_;
    // Each observer is called with the value even when it equals the previous level.
    for (const auto& o : observers) (*o)(value);
}
