/*
 * Declares a saved audio device record with an optional icon URL and an optional aggregate config
 * id. It is compared field by field and hashed, and comes with its JSON conversions.
 */
#pragma once
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Uuid.h"
#include "hal/AudioHardware.h"

struct SavedDevice {
    std::string name;
    std::string uid;
    std::optional<Url> iconURL;
    bool isAggregate = false;
    std::optional<Uuid> aggregateConfigId;

    bool operator==(const SavedDevice&) const = default;
    size_t hash() const;
};

nlohmann::json toJson(const SavedDevice& device);
std::optional<SavedDevice> savedDeviceFromJson(const nlohmann::json& j);
