#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

class Uuid {
public:
    Uuid() = default;  // the nil UUID
    static Uuid generate();
    // Accepts either case; nullopt when the text is not a UUID.
    static std::optional<Uuid> parse(const std::string& text);
    std::string toString() const;  // 36 characters, upper case
    bool operator==(const Uuid&) const = default;
    auto operator<=>(const Uuid&) const = default;
    const std::array<uint8_t, 16>& bytes() const { return bytes_; }

private:
    std::array<uint8_t, 16> bytes_{};
};
