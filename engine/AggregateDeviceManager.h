#pragma once
#include <map>
#include <string>
#include <vector>

#include "AggregateDeviceConfig.h"
#include "UserDefaults.h"

class AudioManager;

// The stored aggregate configurations, one list per direction. Keeps no copy in memory, only
// which of them still wait to be restored.
class AggregateDeviceManager {
public:
    explicit AggregateDeviceManager(UserDefaults& defaults) : defaults(defaults) {}

    // The process-wide instance, installed once at start.
    static AggregateDeviceManager& shared();
    static void setShared(AggregateDeviceManager* manager);

    UserDefaults& defaults;
    const std::string inputAggregatesKey = "InputAggregateDevices";
    const std::string outputAggregatesKey = "OutputAggregateDevices";

    void saveInputAggregates(const std::vector<AggregateDeviceConfig>& configs);
    std::vector<AggregateDeviceConfig> loadInputAggregates() const;
    void saveOutputAggregates(const std::vector<AggregateDeviceConfig>& configs);
    std::vector<AggregateDeviceConfig> loadOutputAggregates() const;
    void addAggregate(const AggregateDeviceConfig& config);
    void updateAggregate(const AggregateDeviceConfig& config);
    void deleteAggregate(const Uuid& id, const std::string& direction);
    // At launch and at every connection to the audio system: makes each stored configuration
    // that is not present, and has each present one take back the members it lost. One that
    // cannot be made (a member not there yet: on PipeWire the devices arrive after the
    // connection) waits for restorePendingAndRepairAggregateDevices.
    void restoreAggregateDevices(AudioManager& audio);
    // On a change of the device list: makes the waiting configurations whose members are all
    // present now, each at most maxRestoreAttempts times until the next restore, and has the
    // present ones take back members that came back (what came of that is printed later).
    void restorePendingAndRepairAggregateDevices(AudioManager& audio);
    static constexpr int maxRestoreAttempts = 3;

private:
    const std::string& keyFor(const std::string& direction) const {
        return direction == "input" ? inputAggregatesKey : outputAggregatesKey;
    }
    std::vector<AggregateDeviceConfig> load(const std::string& key) const;
    void save(const std::string& key, const std::vector<AggregateDeviceConfig>& configs);
    bool restore(AudioManager& audio, const AggregateDeviceConfig& config);

    std::map<Uuid, int> pending_;  // configuration id -> attempts made since the last restore
};
