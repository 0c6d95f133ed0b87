#pragma once
#include <string>
#include <vector>

#include "AggregateDeviceConfig.h"
#include "UserDefaults.h"

class AudioManager;

// The stored aggregate configurations, one list per direction. Keeps no copy in memory.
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
    void restoreAggregateDevices(AudioManager& audio);

private:
    const std::string& keyFor(const std::string& direction) const {
        return direction == "input" ? inputAggregatesKey : outputAggregatesKey;
    }
    std::vector<AggregateDeviceConfig> load(const std::string& key) const;
    void save(const std::string& key, const std::vector<AggregateDeviceConfig>& configs);
};
