#include "Uuid.h"

#include <random>

Uuid Uuid::generate() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    Uuid u;
    for (int i = 0; i < 16; i += 8) {
        uint64_t r = engine();
        for (int j = 0; j < 8; ++j) u.bytes_[i + j] = uint8_t(r >> (8 * j));
    }
    u.bytes_[6] = uint8_t((u.bytes_[6] & 0x0f) | 0x40);  // version 4
    u.bytes_[8] = uint8_t((u.bytes_[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return u;
}

std::optional<Uuid> Uuid::parse(const std::string& text) {
    if (text.size() != 36) return std::nullopt;
    Uuid u;
    int byte = 0;
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int hi = hex(text[i]), lo = hex(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        u.bytes_[byte++] = uint8_t(hi * 16 + lo);
        i += 2;
    }
    return u;
}

std::string Uuid::toString() const {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    s.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(digits[bytes_[i] >> 4]);
        s.push_back(digits[bytes_[i] & 0xf]);
    }
    return s;
}
