/*
 * Reads lists stored as JSON text in settings data. readArray fetches a key's bytes and parses
 * them, yielding nothing unless they form an array. listReader wraps a per-list decoder into a
 * Reader that accepts a stored value only when it is data holding a JSON array the decoder takes.
 */
#include "JsonListStore.h"

#include "BoundedJson.h"

namespace json_list {

std::optional<nlohmann::json> readArray(const UserDefaults& defaults, const std::string& key) {
    auto data = defaults.dataForKey(key);
    if (!data) return std::nullopt;
    auto array = bounded_json::parse(data->bytes);
    if (!array || !array->is_array()) return std::nullopt;
    return array;
}

UserDefaults::Reader listReader(std::function<bool(const nlohmann::json&)> decodes) {
    return {[decodes = std::move(decodes)](const DefaultsValue& stored) {
                const auto* data = std::get_if<Data>(&stored);
                if (!data) return false;
                const auto array = bounded_json::parse(data->bytes);
                return array && array->is_array() && decodes(*array);
            },
            "Stored list"};
}

}  // namespace json_list
