#include "JsonListStore.h"

#include <iostream>

namespace json_list {

std::optional<nlohmann::json> readArray(const UserDefaults& defaults, const std::string& key) {
    auto data = defaults.dataForKey(key);
    if (!data) return std::nullopt;
    auto array = nlohmann::json::parse(data->bytes, nullptr, false);
    if (array.is_discarded() || !array.is_array()) return std::nullopt;
    return array;
}

void preserveUnreadable(UserDefaults& defaults, const std::string& key,
                        const std::function<bool(const nlohmann::json&)>& decodes) {
    auto current = defaults.value(key);
    if (!current) return;
    auto* data = std::get_if<Data>(&*current);
    if (data) {
        auto array = nlohmann::json::parse(data->bytes, nullptr, false);
        if (!array.is_discarded() && array.is_array() && decodes(array)) return;
    }
    const std::string backupKey = key + ".unreadable";
    if (auto kept = defaults.value(backupKey); kept && *kept == *current) return;
    defaults.set(backupKey, *current);
    std::cout << "Stored list \"" << key << "\" could not be read; kept it under \"" << backupKey
              << "\" before replacing it" << std::endl;
}

}  // namespace json_list
