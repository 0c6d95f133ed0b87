/*
 * Declares the engine-backed ShellAudio, which forwards each shell request to one AudioManager and
 * one AggregateDeviceManager held by reference.
 */
#pragma once
#include <functional>

#include "ShellAudio.h"

class AggregateDeviceManager;
class AudioManager;

// The shell's view of the engine's shared instances.
class EngineShellAudio : public ShellAudio {
public:
    EngineShellAudio(AudioManager& audio, AggregateDeviceManager& aggregates, std::function<void()> stopLevelMonitor);
    void addDevicesListener() override;
    void addDefaultDeviceListener(uint32_t selector) override;
    void enforceInputDevice() override;
    void enforceOutputDevice() override;
    void restoreAggregateDevices() override;
    void addConnectionListener() override;
    size_t deviceCount(uint32_t scope) override;
    void stopLevelMonitor() override;

private:
    // Held by reference, not owned: the engine instances must outlive this object and the
    // listeners it registers.
    AudioManager& audio_;
    AggregateDeviceManager& aggregates_;
    // May be empty, in which case stopLevelMonitor() does nothing.
    std::function<void()> stopLevelMonitor_;
};
