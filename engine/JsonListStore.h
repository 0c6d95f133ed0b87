#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "UserDefaults.h"

// A list kept as data holding compact JSON text under one settings key. A missing or
// undecodable value reads as empty; before a save replaces an undecodable value, that
// value is kept under a key of its own ("<key>.unreadable", ...) so one bad entry never
// silently loses a list.
namespace json_list {

std::optional<nlohmann::json> readArray(const UserDefaults& defaults, const std::string& key);
// Reads stored lists for the settings, which keep one this cannot read before replacing it.
UserDefaults::Reader listReader(std::function<bool(const nlohmann::json&)> decodes);

template <class T>
std::vector<T> load(const UserDefaults& defaults, const std::string& key,
                    std::optional<T> (*fromJson)(const nlohmann::json&)) {
    auto array = readArray(defaults, key);
    if (!array) return {};
    std::vector<T> out;
    out.reserve(array->size());
    for (const auto& item : *array) {
        auto value = fromJson(item);
        if (!value) return {};
        out.push_back(std::move(*value));
    }
    return out;
}

template <class T>
void save(UserDefaults& defaults, const std::string& key, const std::vector<T>& list,
          std::optional<T> (*fromJson)(const nlohmann::json&)) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& item : list) array.push_back(toJson(item));
    std::string text;
    try {
        text = array.dump();
    } catch (const nlohmann::json::exception&) {
        return;  // not encodable (invalid UTF-8): nothing is stored
    }
    defaults.set(key, Data{std::move(text)}, listReader([fromJson](const nlohmann::json& stored) {
                     for (const auto& item : stored)
                         if (!fromJson(item)) return false;
                     return true;
                 }));
}

}  // namespace json_list
