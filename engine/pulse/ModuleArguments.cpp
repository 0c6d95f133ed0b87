#include "ModuleArguments.h"

#include "PulseProperties.h"

namespace pulse_args {

namespace {

constexpr const char* kWhitespace = " \t\n\r\v\f";

bool contains(const std::string& s, char c) { return s.find(c) != std::string::npos; }

// In `quote`, with nothing escaped: the same on every server.
std::optional<std::string> quotedAsIs(const std::string& value, char quote) {
    if (contains(value, quote) || contains(value, '\\')) return std::nullopt;
    return quote + value + quote;
}

// Unquoted: ends at the first white space on every server, and PulseAudio reads a
// property value that starts with "hex:" as bytes in hexadecimal.
bool fitsBare(const std::string& value) {
    return !value.empty() && value.find_first_of(kWhitespace) == std::string::npos && !contains(value, '\\') &&
           value.front() != '"' && value.front() != '\'' && value.rfind("hex:", 0) != 0;
}

// PulseAudio's own escapes: a backslash before every backslash and quote character.
std::string escaped(const std::string& value, char quote) {
    std::string out(1, quote);
    for (char c : value) {
        if (c == '\\' || c == '"' || c == '\'') out += '\\';
        out += c;
    }
    return out + quote;
}

// What pipewire-pulse is given in place of a value it cannot carry: no quote, no backslash.
std::string lookalike(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '"')
            out += "\u201D";
        else if (c == '\'')
            out += "\u2019";
        else if (c == '\\')
            out += "\u29F5";
        else
            out += c;
    }
    return out;
}

// The whole list in `outer`, each value as is: in the other quote character, or bare.
std::optional<std::string> propertiesAsIs(const Properties& properties, char outer) {
    const char inner = outer == '\'' ? '"' : '\'';
    std::string list;
    for (const auto& [key, value] : properties) {
        if (contains(value, outer)) return std::nullopt;
        std::optional<std::string> written = quotedAsIs(value, inner);
        if (!written && fitsBare(value)) written = value;
        if (!written) return std::nullopt;
        list += (list.empty() ? "" : " ") + key + "=" + *written;
    }
    return outer + list + outer;
}

}  // namespace

std::optional<std::string> value(const std::string& value, Syntax syntax) {
    if (auto written = quotedAsIs(value, '"')) return written;
    if (auto written = quotedAsIs(value, '\'')) return written;
    if (syntax == Syntax::PulseAudio) return escaped(value, '"');
    return std::nullopt;
}

std::string properties(const Properties& properties, Syntax syntax) {
    for (char outer : {'\'', '"'})
        if (auto written = propertiesAsIs(properties, outer)) return *written;
    std::string list;
    for (const auto& [key, value] : properties) {
        // PulseAudio keeps the list's escapes for its property parser, which takes them out.
        std::string written = syntax == Syntax::PulseAudio ? escaped(value, '"') : '"' + lookalike(value) + '"';
        list += (list.empty() ? "" : " ") + key + "=" + written;
    }
    return "'" + list + "'";
}

std::string encode(const std::string& text) { return percentEncoded(text, "-._~"); }

std::optional<std::string> decode(const std::string& text) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = digit(text[i + 1]), low = digit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += char(high * 16 + low);
        i += 2;
    }
    return out;
}

}  // namespace pulse_args
