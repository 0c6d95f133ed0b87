/*
 * Keeps the stored aggregate-device configurations in user defaults, one list per direction, and
 * brings them back into the audio system. Adding, updating and deleting each read the whole list
 * from defaults, change it and write it back, so nothing is cached between calls.
 * restoreAggregateDevices creates or repairs each stored configuration on a connection and records
 * the ones it could not make in pending_. restorePendingAndRepairAggregateDevices then retries
 * those entries on device-list changes, a bounded number of times, and repairs the others.
 * AudioManager does all the device work; this class only decides which configuration to hand it
 * and when.
 */
#include "AggregateDeviceManager.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <set>
#include <unordered_map>
#include <utility>

#include "AudioManager.h"
#include "JsonListStore.h"

namespace {
// Set by setShared, which takes no ownership; the installed manager must outlive every call to
// shared().
AggregateDeviceManager* gShared = nullptr;
}

// Aborts the process instead of returning a reference to nothing, so a missed installation fails
// at its first use.
AggregateDeviceManager& AggregateDeviceManager::shared() {
    if (!gShared) {
        std::cerr << "AggregateDeviceManager::shared() used before the process installed it" << std::endl;
        std::abort();
    }
    return *gShared;
}
void AggregateDeviceManager::setShared(AggregateDeviceManager* manager) { gShared = manager; }

// An empty or unparsable stored value comes back as whatever json_list::load yields; the parser is
// what decides which entries survive.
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

// A read-modify-write of the whole list; an id that is already stored is not checked, so adding
// the same configuration twice stores it twice.
void AggregateDeviceManager::addAggregate(const AggregateDeviceConfig& config) {
    const auto& key = keyFor(config.ioType);
    auto list = load(key);
    list.push_back(config);
    save(key, list);
}

// The list is chosen by the new config's ioType, so an entry is found only if it is stored under
// that direction. When no id matches, nothing is written back.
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

// Any direction other than "input" selects the output list (see keyFor). The list is saved even
// when no entry matched.
void AggregateDeviceManager::deleteAggregate(const Uuid& id, const std::string& direction) {
    const auto& key = keyFor(direction);
    auto list = load(key);
    std::erase_if(list, [&](const AggregateDeviceConfig& c) { return c.id == id; });
    save(key, list);
}

namespace {

// The present devices of the scopes by UID.
std::unordered_map<std::string, AudioObjectID> presentDevices(AudioManager& audio,
                                                              std::initializer_list<uint32_t> scopes) {
    // A UID present in both scopes keeps the ID from the first scope passed, because emplace never
    // overwrites. Entries without an ID (offline) are left out.
    std::unordered_map<std::string, AudioObjectID> present;
    for (uint32_t scope : scopes)
        for (const auto& device : audio.getDevices(scope))
            if (device.id) present.emplace(device.uid, *device.id);
    return present;
}

// Looks only in the configuration's own scope. An empty member list counts as all present, since
// all_of over nothing is true.
bool membersPresent(AudioManager& audio, const AggregateDeviceConfig& config) {
    const auto present = presentDevices(audio, {config.ioType == "input" ? kScopeInput : kScopeOutput});
    return std::all_of(config.subDeviceUIDs.begin(), config.subDeviceUIDs.end(),
                       [&](const std::string& uid) { return present.count(uid) > 0; });
}

}  // namespace

// Looks in both scopes, because the aggregate's own UID is what is searched for and it may be
// listed under either. A found device is repaired and counts as restored; otherwise the result is
// whether creation returned an ID.
bool AggregateDeviceManager::restore(AudioManager& audio, const AggregateDeviceConfig& config) {
    // Restoring runs at every connection to the sound server: what is still there stays,
    // and takes back the members it lost meanwhile.
    const auto present = presentDevices(audio, {kScopeOutput, kScopeInput});
    if (auto device = present.find(AudioManager::aggregateUID(config)); device != present.end()) {
        std::cout << "Aggregate device '" << config.name << "' is already present" << std::endl;
        audio.repairAggregateDevice(device->second, config);
        return true;
    }
    return audio.createAggregateDevice(config).has_value();
}

void AggregateDeviceManager::restoreAggregateDevices(AudioManager& audio) {
    const auto inputs = loadInputAggregates();
    const auto outputs = loadOutputAggregates();
    // Starts the attempt counts afresh, so a configuration that gave up earlier gets new attempts
    // after each connection.
    pending_.clear();
    for (const auto* list : {&inputs, &outputs})
        for (const auto& config : *list) {
            // A configuration without members is never created or counted as pending.
            if (config.subDeviceUIDs.empty()) continue;
            // A member that is not there yet makes this no attempt of the few it gets.
            if (!restore(audio, config)) pending_[config.id] = membersPresent(audio, config) ? 1 : 0;
        }
    std::cout << "Restored " << inputs.size() << " input and " << outputs.size() << " output aggregate devices"
              << std::endl;
}

// pending_ is swapped out whole, so ids of configurations deleted since the last restore are
// dropped simply by never being re-added.
void AggregateDeviceManager::restorePendingAndRepairAggregateDevices(AudioManager& audio) {
    // Read afresh: one the user deleted or changed meanwhile is restored as it is stored now.
    auto configs = loadInputAggregates();
    const auto outputs = loadOutputAggregates();
    configs.insert(configs.end(), outputs.begin(), outputs.end());
    std::erase_if(configs, [](const AggregateDeviceConfig& c) { return c.subDeviceUIDs.empty(); });
    // With nothing stored that has members, any waiting entries are dropped as well.
    if (configs.empty()) {
        pending_.clear();
        return;
    }
    auto waiting = std::exchange(pending_, {});
    std::set<Uuid> restored;
    for (const auto& config : configs) {
        auto entry = waiting.find(config.id);
        if (entry == waiting.end()) continue;
        restored.insert(config.id);
        int attempts = entry->second;
        // Members still missing: the entry keeps waiting with its count unchanged, because no
        // attempt was made.
        if (!membersPresent(audio, config)) {
            pending_[config.id] = attempts;
        } else if (!restore(audio, config)) {
            // With maxRestoreAttempts at 3, an entry at 0 fails to 1, then 2, and is dropped when
            // the third failure makes it 3; one that came from restoreAggregateDevices with 1 gets
            // two more tries.
            if (++attempts < maxRestoreAttempts)
                pending_[config.id] = attempts;
            else
                std::cout << "Gave up restoring aggregate device '" << config.name << "' after " << attempts
                          << " attempts" << std::endl;
        }
    }
    // A member that was unplugged left its multi device; when it is back it is taken back.
    const auto present = presentDevices(audio, {kScopeOutput, kScopeInput});
    // Every configuration that was waiting is skipped here, including one whose members were still
    // missing, so each is handled at most once per call.
    for (const auto& config : configs) {
        if (restored.count(config.id)) continue;
        if (auto device = present.find(AudioManager::aggregateUID(config)); device != present.end())
            audio.repairAggregateDevice(device->second, config);
    }
}
