#include "AggregateDeviceManager.h"

#include <cstdlib>
#include <iostream>
#include <unordered_set>

#include "AudioManager.h"
#include "JsonListStore.h"

namespace {
AggregateDeviceManager* gShared = nullptr;
}

AggregateDeviceManager& AggregateDeviceManager::shared() {
    if (!gShared) {
        std::cerr << "AggregateDeviceManager::shared() used before the process installed it" << std::endl;
        std::abort();
    }
    return *gShared;
}
void AggregateDeviceManager::setShared(AggregateDeviceManager* manager) { gShared = manager; }

std::vector<AggregateDeviceConfig> AggregateDeviceManager::load(const std::string& key) const {
    return json_list::load<AggregateDeviceConfig>(defaults, key, aggregateConfigFromJson);
}

void AggregateDeviceManager::save(const std::string& key, const std::vector<AggregateDeviceConfig>& configs) {
    json_list::save<AggregateDeviceConfig>(defaults, key, configs, aggregateConfigFromJson);
}

void AggregateDeviceManager::saveInputAggregates(const std::vector<AggregateDeviceConfig>& configs) {
    save(inputAggregatesKey, configs);
}
std::vector<AggregateDeviceConfig> AggregateDeviceManager::loadInputAggregates() const {
    return load(inputAggregatesKey);
}
void AggregateDeviceManager::saveOutputAggregates(const std::vector<AggregateDeviceConfig>& configs) {
    save(outputAggregatesKey, configs);
}
std::vector<AggregateDeviceConfig> AggregateDeviceManager::loadOutputAggregates() const {
    return load(outputAggregatesKey);
}

void AggregateDeviceManager::addAggregate(const AggregateDeviceConfig& config) {
    const auto& key = keyFor(config.ioType);
    auto list = load(key);
    list.push_back(config);
    save(key, list);
}

void AggregateDeviceManager::updateAggregate(const AggregateDeviceConfig& config) {
    const auto& key = keyFor(config.ioType);
    auto list = load(key);
    for (auto& entry : list)
        if (entry.id == config.id) {
            entry = config;
            save(key, list);
            return;
        }
}

void AggregateDeviceManager::deleteAggregate(const Uuid& id, const std::string& direction) {
    const auto& key = keyFor(direction);
    auto list = load(key);
    std::erase_if(list, [&](const AggregateDeviceConfig& c) { return c.id == id; });
    save(key, list);
}

void AggregateDeviceManager::restoreAggregateDevices(AudioManager& audio) {
    const auto inputs = loadInputAggregates();
    const auto outputs = loadOutputAggregates();
    // Restoring runs at every connection to the sound server: what is still there stays.
    std::unordered_set<std::string> present;
    for (uint32_t scope : {kScopeOutput, kScopeInput})
        for (const auto& device : audio.getDevices(scope)) present.insert(device.uid);
    for (const auto* list : {&inputs, &outputs})
        for (const auto& config : *list) {
            if (config.subDeviceUIDs.empty()) continue;
            if (present.count(AudioManager::aggregateUID(config))) {
                std::cout << "Aggregate device '" << config.name << "' is already present" << std::endl;
                continue;
            }
            audio.createAggregateDevice(config);
        }
    std::cout << "Restored " << inputs.size() << " input and " << outputs.size() << " output aggregate devices"
              << std::endl;
}
