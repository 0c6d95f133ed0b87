#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "MainQueue.h"
#include "Registration.h"
#include "hal/AudioHardware.h"

enum class CaptureAuthorization { notDetermined, authorized, denied, restricted };

// How the monitor learns whether it may capture. `request` may answer on any thread.
struct CapturePermission {
    std::function<CaptureAuthorization()> status;
    std::function<void(std::function<void(bool granted)>)> request;

    // A desktop session has no per-application microphone permission.
    static CapturePermission alwaysAuthorized();
};

// The live level of the default input, smoothed at 60 Hz, for the level bar.
// Main thread only, except processBuffer, which the capture calls on its own thread.
class AudioLevelMonitor {
public:
    AudioLevelMonitor(AudioHardware& hardware, MainQueue& mainQueue,
                      CapturePermission permission = CapturePermission::alwaysAuthorized());
    ~AudioLevelMonitor();
    AudioLevelMonitor(const AudioLevelMonitor&) = delete;
    AudioLevelMonitor& operator=(const AudioLevelMonitor&) = delete;

    // The process-wide instance, installed once at start.
    static AudioLevelMonitor& shared();
    static void setShared(AudioLevelMonitor* monitor);
    static bool hasShared();

    static constexpr float attackFactor = 0.3f;
    static constexpr float releaseFactor = 0.08f;
    static constexpr uint32_t framesPerBuffer = 1024;
    static constexpr double updateInterval = 1.0 / 60.0;

    // Both change isActive at once; the rest of their work runs on the main queue.
    void start();
    void stop();

    float level() const { return level_; }
    float rawLevel() const { return rawLevel_; }
    bool isActive() const { return isActive_; }
    bool engineRunning() const { return audioEngine_ != nullptr; }
    bool timerRunning() const { return updateTimer_.active(); }

    // Called with the new level at every assignment (each tick, and on stop), also when
    // the value did not change.
    [[nodiscard]] Registration observeLevel(std::function<void(float)> observer);

    // The level of one buffer of channel 0: 0 for -50 dB and below, 1 at full scale.
    static float levelOfSamples(const float* channel0, uint32_t frames);

    // Any thread: hands the buffer's level to the main queue.
    void processBuffer(const float* channel0, uint32_t frames);
    // One smoothing step; the timer calls it.
    void updateLevel();

private:
    struct Life {
        AudioLevelMonitor* monitor;
    };
    static void handBuffer(MainQueue& queue, const std::weak_ptr<Life>& life, const float* channel0,
                           uint32_t frames);
    void onMain(std::function<void(AudioLevelMonitor&)> task);

    void requestPermissionAndStart();
    void startEngine();
    void stopEngine();
    void startUpdateTimer();
    void setLevel(float value);
    void captureLost(uint64_t generation);
    void connected();

    AudioHardware& hardware_;
    MainQueue& mainQueue_;
    CapturePermission permission_;

    float level_ = 0;
    bool isActive_ = false;
    std::unique_ptr<CaptureStream> audioEngine_;
    uint64_t engineGeneration_ = 0;  // tells a lost capture from the one that replaced it
    Registration updateTimer_;
    float rawLevel_ = 0;

    std::shared_ptr<Life> life_;
    Registration connection_;
    std::shared_ptr<std::vector<std::shared_ptr<std::function<void(float)>>>> observers_;
};
