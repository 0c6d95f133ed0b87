/*
 * Scans JSON text by hand to bound how deeply it nests before the nlohmann parser sees it, and
 * splits a top-level object into its members without building their values. Both the depth check
 * and the member split rely on endOfString, which steps past backslash escapes so that a quote or
 * bracket inside a string never counts. endOfValue builds on it to find where one value ends.
 */
#include "BoundedJson.h"

namespace bounded_json {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// From the opening quote of a string to just past its closing quote.
std::size_t endOfString(std::string_view t, std::size_t i) {
    // A backslash skips the character after it, so an escaped quote does not end the string. If no
    // closing quote comes, the result is the end of the text.
    for (++i; i < t.size(); ++i) {
        if (t[i] == '\\')
            ++i;
        else if (t[i] == '"')
            return i + 1;
    }
    return t.size();
}

std::size_t endOfValue(std::string_view t, std::size_t i) {
    if (i >= t.size()) return i;
    if (t[i] == '"') return endOfString(t, i);
    // For an array or object, the bracket count returns to zero just past its matching close. For
    // example, `[1,"]",2] x` ends after the last `]`, because the `]` inside the string is
    // skipped.
    if (t[i] == '[' || t[i] == '{') {
        std::size_t depth = 0;
        while (i < t.size()) {
            const char c = t[i];
            if (c == '"') {
                i = endOfString(t, i);
                continue;
            }
            if (c == '[' || c == '{') ++depth;
            if (c == ']' || c == '}') --depth;
            ++i;
            if (depth == 0) return i;
        }
        return i;
    }
    while (i < t.size() && !isSpace(t[i]) && t[i] != ',' && t[i] != '}' && t[i] != ']') ++i;
    return i;
}

}  // namespace

bool nestsWithin(std::string_view text, std::size_t maxDepth) {
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // Stepping to one before the string's end lets the loop's ++i land just past the
            // closing quote.
            i = endOfString(text, i) - 1;
        } else if (c == '[' || c == '{') {
            // Fails as soon as one opening goes past the limit. With maxDepth 256, the 257th
            // unclosed bracket returns false. Surplus closing brackets at depth zero are ignored.
            if (++depth > maxDepth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

std::optional<nlohmann::json> parse(std::string_view text, std::size_t maxDepth) {
    if (!nestsWithin(text, maxDepth)) return std::nullopt;
    // With exceptions off, invalid text comes back as a discarded value rather than throwing.
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::vector<std::pair<std::string, std::string_view>> objectMembers(std::string_view t) {
    std::vector<std::pair<std::string, std::string_view>> members;
    std::size_t i = 0;
    auto skipSpace = [&] {
        while (i < t.size() && isSpace(t[i])) ++i;
    };
    if (t.starts_with("\xEF\xBB\xBF")) i = 3;  // the parser skips a byte-order mark too
    skipSpace();
    if (i >= t.size() || t[i] != '{') return members;
    ++i;
    for (;;) {
        skipSpace();
        if (i >= t.size() || t[i] != '"') break;
        const std::size_t keyStart = i;
        i = endOfString(t, i);
        // The key is run through the parser so that its escapes are decoded into the returned
        // name.
        auto key = nlohmann::json::parse(t.substr(keyStart, i - keyStart), nullptr, false);
        skipSpace();
        if (i >= t.size() || t[i] != ':' || !key.is_string()) break;
        ++i;
        skipSpace();
        const std::size_t valueStart = i;
        i = endOfValue(t, i);
        // For example, `{"a": [1,2], "b":3}` gives ("a","[1,2]") and ("b","3"). Scanning stops at
        // the first token that does not fit.
        members.emplace_back(key.get<std::string>(), t.substr(valueStart, i - valueStart));
        skipSpace();
        if (i >= t.size() || t[i] != ',') break;
        ++i;
    }
    return members;
}

}  // namespace bounded_json
