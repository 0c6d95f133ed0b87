#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

// Settings text comes from a file anyone can edit. Its nesting is bounded before any
// recursive code (comparison, serialising, destruction) meets a value read from it.
namespace bounded_json {

inline constexpr std::size_t kMaxDepth = 256;

// Whether arrays and objects in the text nest at most maxDepth deep. Checks nothing else.
bool nestsWithin(std::string_view text, std::size_t maxDepth = kMaxDepth);

// The value of JSON text nested at most maxDepth deep; nullopt for anything else.
std::optional<nlohmann::json> parse(std::string_view text, std::size_t maxDepth = kMaxDepth);

// The members of the object that valid JSON text holds, in file order, each value as its
// exact bytes in the text. Only for text that parses as an object.
std::vector<std::pair<std::string, std::string_view>> objectMembers(std::string_view text);

}  // namespace bounded_json
