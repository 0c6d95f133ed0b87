#include "AggregateDeviceManager.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <unordered_set>
#include <utility>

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

namespace {

std::unordered_set<std::string> presentUIDs(AudioManager& audio, std::initializer_list<uint32_t> scopes) {
    std::unordered_set<std::string> present;
    for (uint32_t scope : scopes)
        for (const auto& device : audio.getDevices(scope)) present.insert(device.uid);
    return present;
}

bool membersPresent(AudioManager& audio, const AggregateDeviceConfig& config) {
    const auto present = presentUIDs(audio, {config.ioType == "input" ? kScopeInput : kScopeOutput});
    return std::all_of(config.subDeviceUIDs.begin(), config.subDeviceUIDs.end(),
                       [&](const std::string& uid) { return present.count(uid) > 0; });
}

}  // namespace

bool AggregateDeviceManager::restore(AudioManager& audio, const AggregateDeviceConfig& config) {
    // Restoring runs at every connection to the sound server: what is still there stays.
    if (presentUIDs(audio, {kScopeOutput, kScopeInput}).count(AudioManager::aggregateUID(config))) {
        std::cout << "Aggregate device '" << config.name << "' is already present" << std::endl;
        return true;
    }
    return audio.createAggregateDevice(config).has_value();
}

void AggregateDeviceManager::restoreAggregateDevices(AudioManager& audio) {
    const auto inputs = loadInputAggregates();
    const auto outputs = loadOutputAggregates();
    pending_.clear();
    for (const auto* list : {&inputs, &outputs})
        for (const auto& config : *list) {
            if (config.subDeviceUIDs.empty()) continue;
            // A member that is not there yet makes this no attempt of the few it gets.
            if (!restore(audio, config)) pending_[config.id] = membersPresent(audio, config) ? 1 : 0;
        }
    std::cout << "Restored " << inputs.size() << " input and " << outputs.size() << " output aggregate devices"
              << std::endl;
}

void AggregateDeviceManager::restorePendingAggregateDevices(AudioManager& audio) {
    if (pending_.empty()) return;
    // Read afresh: one the user deleted or changed meanwhile is restored as it is stored now.
    auto configs = loadInputAggregates();
    const auto outputs = loadOutputAggregates();
    configs.insert(configs.end(), outputs.begin(), outputs.end());
    auto waiting = std::exchange(pending_, {});
    for (const auto& config : configs) {
        auto entry = waiting.find(config.id);
        if (entry == waiting.end() || config.subDeviceUIDs.empty()) continue;
        int attempts = entry->second;
        if (!membersPresent(audio, config)) {
            pending_[config.id] = attempts;
        } else if (!restore(audio, config)) {
            if (++attempts < maxRestoreAttempts)
                pending_[config.id] = attempts;
            else
                std::cout << "Gave up restoring aggregate device '" << config.name << "' after " << attempts
                          << " attempts" << std::endl;
        }
    }
}
