#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

// What the shell asks of the audio engine at start-up and while it runs. The process wires
// it to the engine's shared instances; tests put a recording fake in its place.
class ShellAudio {
public:
    virtual ~ShellAudio() = default;
    // Kept for the life of the process: a change of the device list first restores the
    // multi devices still waiting for their members, then runs the engine's handleDevicesChanged.
    virtual void addDevicesListener() = 0;
    // 'dIn ' enforces the input priority, 'dOut' the output priority.
    virtual void addDefaultDeviceListener(uint32_t selector) = 0;
    virtual void enforceInputDevice() = 0;
    virtual void enforceOutputDevice() = 0;
    virtual void restoreAggregateDevices() = 0;
    // Kept for the life of the process: at every later connection to the sound server (a
    // server that starts after us, or one that came back), the stored multi devices are
    // restored, then both directions are enforced.
    virtual void addConnectionListener() = 0;
    // How many devices are listed for scope 'inpt' or 'outp' right now.
    virtual size_t deviceCount(uint32_t scope) = 0;
    virtual void stopLevelMonitor() = 0;
};
