#pragma once
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Uuid.h"

struct AggregateDeviceConfig {
    Uuid id;
    std::string name;
    std::string ioType;
    std::vector<std::string> subDeviceUIDs;
    std::optional<std::string> mainSubDeviceUID;
    double createdAt = 0;  // seconds since 2001-01-01T00:00:00Z

    bool operator==(const AggregateDeviceConfig&) const = default;
    size_t hash() const;
};

nlohmann::json toJson(const AggregateDeviceConfig& config);
// nullopt when a required key is missing or a value has the wrong form.
std::optional<AggregateDeviceConfig> aggregateConfigFromJson(const nlohmann::json& j);
