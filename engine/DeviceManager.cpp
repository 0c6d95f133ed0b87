/*
 * Reads and writes the four device lists in UserDefaults through json_list, each under its own
 * key. cleanInactiveDevices asks AudioManager which devices are present and rewrites the input and
 * output priority lists to hold only those. It then posts a notification.
 */
#include "DeviceManager.h"

#include "AudioManager.h"
#include "InProcessNotificationCenter.h"
#include "JsonListStore.h"

#include <string_view>
#include <unordered_set>

std::vector<SavedDevice> DeviceManager::load(const std::string& k) const {
    return json_list::load<SavedDevice>(defaults, k, savedDeviceFromJson);
}

void DeviceManager::save(const std::string& k, const std::vector<SavedDevice>& devices) {
    json_list::save<SavedDevice>(defaults, k, devices, savedDeviceFromJson);
}

void DeviceManager::saveInputOrder(const std::vector<SavedDevice>& devices) { save(key, devices); }
std::vector<SavedDevice> DeviceManager::loadInputOrder() const { return load(key); }
void DeviceManager::saveOutputOrder(const std::vector<SavedDevice>& devices) { save(outputKey, devices); }
std::vector<SavedDevice> DeviceManager::loadOutputOrder() const { return load(outputKey); }
std::vector<SavedDevice> DeviceManager::loadIgnoredInputDevices() const { return load(ignoredInputKey); }
std::vector<SavedDevice> DeviceManager::loadIgnoredOutputDevices() const { return load(ignoredOutputKey); }
void DeviceManager::saveIgnoredInputDevices(const std::vector<SavedDevice>& devices) { save(ignoredInputKey, devices); }
void DeviceManager::saveIgnoredOutputDevices(const std::vector<SavedDevice>& devices) {
    save(ignoredOutputKey, devices);
}

void DeviceManager::cleanInactiveDevices(AudioManager& audio, InProcessNotificationCenter& notifications) {
    const auto inputs = audio.getDevices(kScopeInput);
    const auto outputs = audio.getDevices(kScopeOutput);
    // The set holds views into the present devices' UIDs. These stay valid because `present`
    // outlives each call. Stored entries keep their order, and duplicates that match are all kept.
    auto keepPresent = [](const std::vector<SavedDevice>& stored, const std::vector<AudioDevice>& present) {
        std::unordered_set<std::string_view> uids;
        for (const auto& device : present) uids.insert(device.uid);
        std::vector<SavedDevice> kept;
        for (const auto& entry : stored)
            if (uids.count(entry.uid)) kept.push_back(entry);
        return kept;
    };
    // Only the two priority lists are pruned. The ignored-device lists stay as they were stored.
    auto keptInputs = keepPresent(loadInputOrder(), inputs);
    auto keptOutputs = keepPresent(loadOutputOrder(), outputs);
    saveInputOrder(keptInputs);
    saveOutputOrder(keptOutputs);
    // Posted after both saves, even when nothing was removed.
    notifications.post(devicesCleanedNotification);
}
