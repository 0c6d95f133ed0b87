#pragma once
#include <string>
#include <vector>

#include "SavedDevice.h"
#include "UserDefaults.h"

class AudioManager;
class InProcessNotificationCenter;

// The four stored device lists. Holds no state of its own: make one where a list is used.
class DeviceManager {
public:
    explicit DeviceManager(UserDefaults& defaults) : defaults(defaults) {}

    UserDefaults& defaults;
    const std::string key = "DeviceOrder";
    const std::string outputKey = "OutputDeviceOrder";
    const std::string ignoredInputKey = "IgnoredInputDevices";
    const std::string ignoredOutputKey = "IgnoredOutputDevices";

    void saveInputOrder(const std::vector<SavedDevice>& devices);
    std::vector<SavedDevice> loadInputOrder() const;
    void saveOutputOrder(const std::vector<SavedDevice>& devices);
    std::vector<SavedDevice> loadOutputOrder() const;
    // Drops stored priority entries whose device is not present, then posts "DevicesCleaned".
    void cleanInactiveDevices(AudioManager& audio, InProcessNotificationCenter& notifications);
    std::vector<SavedDevice> loadIgnoredInputDevices() const;
    std::vector<SavedDevice> loadIgnoredOutputDevices() const;
    void saveIgnoredInputDevices(const std::vector<SavedDevice>& devices);
    void saveIgnoredOutputDevices(const std::vector<SavedDevice>& devices);

    static constexpr const char* devicesCleanedNotification = "DevicesCleaned";

private:
    std::vector<SavedDevice> load(const std::string& k) const;
    void save(const std::string& k, const std::vector<SavedDevice>& devices);
};
