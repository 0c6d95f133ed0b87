#include "EngineShellAudio.h"

#include "engine/AggregateDeviceManager.h"
#include "engine/AudioManager.h"

EngineShellAudio::EngineShellAudio(AudioManager& audio, AggregateDeviceManager& aggregates,
                                   std::function<void()> stopLevelMonitor)
    : audio_(audio), aggregates_(aggregates), stopLevelMonitor_(std::move(stopLevelMonitor)) {}

void EngineShellAudio::addDevicesListener() {
    // Registered for the life of the process.
    AudioManager* audio = &audio_;
    AggregateDeviceManager* aggregates = &aggregates_;
    audio_.addDevicesListener([audio, aggregates] {
              // A multi device whose members have just arrived is made before enforcing, so the
              // default goes straight to it.
              aggregates->restorePendingAndRepairAggregateDevices(*audio);
              audio->handleDevicesChanged();
          }).detach();
}

void EngineShellAudio::addDefaultDeviceListener(uint32_t selector) {
    AudioManager* audio = &audio_;
    const bool input = selector == kPropDefaultInput;
    audio_.addDefaultDeviceListener(selector, [audio, input] {
              if (input)
                  audio->enforceInputDevice();
              else
                  audio->enforceOutputDevice();
          }).detach();
}

void EngineShellAudio::enforceInputDevice() { audio_.enforceInputDevice(); }
void EngineShellAudio::enforceOutputDevice() { audio_.enforceOutputDevice(); }
void EngineShellAudio::restoreAggregateDevices() { aggregates_.restoreAggregateDevices(audio_); }
void EngineShellAudio::addConnectionListener() {
    AudioManager* audio = &audio_;
    AggregateDeviceManager* aggregates = &aggregates_;
    // A server that starts anew has none of our multi devices: the launch's restore stands
    // for every such start.
    audio_.addConnectionListener([audio, aggregates] {
              aggregates->restoreAggregateDevices(*audio);
              audio->enforceInputDevice();
              audio->enforceOutputDevice();
          }).detach();
}

size_t EngineShellAudio::deviceCount(uint32_t scope) { return audio_.getDevices(scope).size(); }
void EngineShellAudio::stopLevelMonitor() {
    if (stopLevelMonitor_) stopLevelMonitor_();
}
