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

void preserveUnreadable(UserDefaults& defaults, const std::string& key,
                        const std::function<bool(const nlohmann::json&)>& decodes) {
    // Nothing stored, or a form the settings cannot read, which they keep themselves.
    if (!defaults.value(key)) return;
    if (auto array = readArray(defaults, key); array && decodes(*array)) return;
    defaults.keepBeforeReplacing(key, "Stored list");
}

}  // namespace json_list
