/*
 * Hashes an aggregate device configuration and converts it to and from JSON. toJson writes every
 * field, and writes the main sub-device only when one is set. aggregateConfigFromJson accepts only
 * an object whose required fields all have the right types and whose id parses. Any bad member
 * rejects the whole record.
 */
#include "AggregateDeviceConfig.h"

#include <nlohmann/json.hpp>

#include "HashCombine.h"

size_t AggregateDeviceConfig::hash() const {
    size_t seed = 0;
    hashValue(seed, id.toString());
    hashValue(seed, name);
    hashValue(seed, ioType);
    // The count goes in before the members, and the presence flag before the main uid. As a
    // result, an absent main uid and an empty string hash differently.
    hashValue(seed, subDeviceUIDs.size());
    for (const auto& uid : subDeviceUIDs) hashValue(seed, uid);
    hashValue(seed, mainSubDeviceUID.has_value());
    if (mainSubDeviceUID) hashValue(seed, *mainSubDeviceUID);
    hashValue(seed, createdAt);
    return seed;
}

nlohmann::json toJson(const AggregateDeviceConfig& c) {
    nlohmann::json j = {{"id", c.id.toString()},
                        {"name", c.name},
                        {"ioType", c.ioType},
                        {"subDeviceUIDs", c.subDeviceUIDs},
                        {"createdAt", c.createdAt}};
    // The key is left out when unset; the reader treats a missing key and null alike.
    if (c.mainSubDeviceUID) j["mainSubDeviceUID"] = *c.mainSubDeviceUID;
    return j;
}

std::optional<AggregateDeviceConfig> aggregateConfigFromJson(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    auto str = [&](const char* key) -> const nlohmann::json* {
        auto it = j.find(key);
        return it != j.end() && it->is_string() ? &*it : nullptr;
    };
    const auto* id = str("id");
    const auto* name = str("name");
    const auto* ioType = str("ioType");
    auto members = j.find("subDeviceUIDs");
    auto created = j.find("createdAt");
    // Any missing or wrongly typed required field yields nullopt. createdAt may be any JSON
    // number.
    if (!id || !name || !ioType || members == j.end() || !members->is_array() || created == j.end() ||
        !created->is_number())
        return std::nullopt;
    auto uuid = Uuid::parse(id->get<std::string>());
    if (!uuid) return std::nullopt;
    AggregateDeviceConfig c;
    c.id = *uuid;
    c.name = name->get<std::string>();
    c.ioType = ioType->get<std::string>();
    for (const auto& m : *members) {
        // One non-string member rejects the whole configuration, not just that entry.
        if (!m.is_string()) return std::nullopt;
        c.subDeviceUIDs.push_back(m.get<std::string>());
    }
    if (auto main = j.find("mainSubDeviceUID"); main != j.end() && !main->is_null()) {
        if (!main->is_string()) return std::nullopt;
        c.mainSubDeviceUID = main->get<std::string>();
    }
    // get<double> also converts integer JSON numbers, so createdAt 1700 reads as 1700.0.
    c.createdAt = created->get<double>();
    return c;
}
