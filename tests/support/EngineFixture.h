#pragma once
#include <algorithm>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "ManualMainQueue.h"
#include "RecordingFakes.h"
#include "TempDir.h"
#include "engine/AudioManager.h"
#include "engine/DeviceManager.h"
#include "engine/InProcessNotificationCenter.h"
#include "engine/UserDefaults.h"
#include "engine/hal/SimulatedHardware.h"

// Everything the engine needs, on simulated hardware, with a settings file in a temporary
// folder. The AudioManager is installed as the shared instance for the test's duration.
struct EngineWorld {
    TempDir dir;
    ManualMainQueue queue;
    FakeClock clock;
    UserDefaults defaults{dir.file("defaults.json")};
    RecordingAnalytics analytics;
    RecordingNotificationCenter notifications;
    InProcessNotificationCenter appNotifications;
    SimulatedHardware hardware{queue};
    AudioManager audio{hardware, queue, clock, defaults, analytics, notifications};

    EngineWorld() { AudioManager::setShared(&audio); }
    ~EngineWorld() { AudioManager::setShared(nullptr); }

    AudioObjectID addInput(const std::string& name, const std::string& uid) {
        return hardware.addDevice(SimulatedDevice::make(name, uid, true, false));
    }
    AudioObjectID addOutput(const std::string& name, const std::string& uid) {
        return hardware.addDevice(SimulatedDevice::make(name, uid, false, true));
    }
    DeviceManager store() { return DeviceManager(defaults); }
};

// Captures what the code under test prints on standard output, line by line.
class StdoutCapture {
public:
    StdoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~StdoutCapture() { std::cout.rdbuf(old_); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(buffer_.str());
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    std::vector<std::string> take() {
        auto l = lines();
        buffer_.str({});
        return l;
    }
    // How many lines printed so far are exactly `line`.
    size_t count(const std::string& line) const {
        const auto l = lines();
        return size_t(std::count(l.begin(), l.end(), line));
    }

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

inline SavedDevice saved(const std::string& name, const std::string& uid) { return SavedDevice{name, uid, {}, false, {}}; }
