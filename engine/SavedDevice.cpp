/*
 * Hashes saved devices and converts them to and from JSON objects. toJson writes the optional
 * fields only when they are set. savedDeviceFromJson rejects anything lacking a string name and
 * uid or a boolean isAggregate, and treats an absent or null optional field as unset.
 */
#include "SavedDevice.h"

#include <nlohmann/json.hpp>

#include "HashCombine.h"

size_t SavedDevice::hash() const {
    size_t seed = 0;
    hashValue(seed, name);
    hashValue(seed, uid);
    // The presence flag is hashed before the value, so an unset field and a set one feed different
    // input into the seed.
    hashValue(seed, iconURL.has_value());
    if (iconURL) hashValue(seed, iconURL->value);
    hashValue(seed, isAggregate);
    hashValue(seed, aggregateConfigId.has_value());
    if (aggregateConfigId) hashValue(seed, aggregateConfigId->toString());
    return seed;
}

nlohmann::json toJson(const SavedDevice& d) {
    nlohmann::json j = {{"name", d.name}, {"uid", d.uid}, {"isAggregate", d.isAggregate}};
    if (d.iconURL) j["iconURL"] = d.iconURL->value;
    if (d.aggregateConfigId) j["aggregateConfigId"] = d.aggregateConfigId->toString();
    return j;
}

std::optional<SavedDevice> savedDeviceFromJson(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    auto name = j.find("name");
    auto uid = j.find("uid");
    auto aggregate = j.find("isAggregate");
    if (name == j.end() || !name->is_string() || uid == j.end() || !uid->is_string() || aggregate == j.end() ||
        !aggregate->is_boolean())
        return std::nullopt;
    SavedDevice d{name->get<std::string>(), uid->get<std::string>(), std::nullopt, aggregate->get<bool>(),
                  std::nullopt};
    if (auto icon = j.find("iconURL"); icon != j.end() && !icon->is_null()) {
        // A URL must at least be absolute: "<scheme>:<rest>".
        if (!icon->is_string()) return std::nullopt;
        auto text = icon->get<std::string>();
        auto colon = text.find(':');
        // Example: "file:/a" has its colon at 4 and passes; ":x" (colon at 0) and "icon.png" (no
        // colon) reject the whole device.
        if (colon == std::string::npos || colon == 0) return std::nullopt;
        d.iconURL = Url{text};
    }
    if (auto config = j.find("aggregateConfigId"); config != j.end() && !config->is_null()) {
        if (!config->is_string()) return std::nullopt;
        d.aggregateConfigId = Uuid::parse(config->get<std::string>());
        // An unparsable id rejects the whole device rather than leaving the id unset.
        if (!d.aggregateConfigId) return std::nullopt;
    }
    return d;
}
