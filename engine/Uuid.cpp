/*
 * Makes random version-4 identifiers from the kernel's random source and turns identifiers into
 * and out of the 36-character hyphenated text form.
 */
#include "Uuid.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>

namespace {

// Every identifier straight from the kernel's generator: no state in the process that a
// small seed or a fork could repeat.
void fillRandom(uint8_t* out, size_t size) {
    // getrandom can fill less than asked or be cut short by a signal, so the loop keeps the bytes
    // already filled and retries only on EINTR; any other failure leaves `done` short for the
    // fallback below.
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::getrandom(out + done, size - done, 0);
        if (n > 0)
            done += size_t(n);
        else if (!(n < 0 && errno == EINTR))
            break;
    }
    if (done < size) {  // a kernel older than getrandom()
        const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        // When the open fails, fd is negative and the loop is skipped, so `done` stays short and
        // the process aborts below.
        while (fd >= 0 && done < size) {
            const ssize_t n = ::read(fd, out + done, size - done);
            if (n > 0)
                done += size_t(n);
            else if (!(n < 0 && errno == EINTR))
                break;
        }
        if (fd >= 0) ::close(fd);
    }
    if (done < size) {
        // Identifiers without entropy would collide; nothing sensible can go on.
        std::cerr << "No system random source for identifiers" << std::endl;
        std::abort();
    }
}

}  // namespace

Uuid Uuid::generate() {
    Uuid u;
    fillRandom(u.bytes_.data(), u.bytes_.size());
    // The byte layout fixes some text positions: byte 6 is printed at characters 14 and 15, so
    // character 14 always reads '4', and byte 8's top bits make character 19 one of 8, 9, A or B.
    u.bytes_[6] = uint8_t((u.bytes_[6] & 0x0f) | 0x40);  // version 4
    u.bytes_[8] = uint8_t((u.bytes_[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return u;
}

std::optional<Uuid> Uuid::parse(const std::string& text) {
    // All groups have an even number of digits (8-4-4-4-12), so once the length is exactly 36,
    // text[i + 1] is never a dash and never past the end, and exactly 16 bytes get filled.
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
        // Only hex digits count: a sign, a space or any other character in a digit position
        // rejects the whole text.
        int hi = hex(text[i]), lo = hex(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        u.bytes_[byte++] = uint8_t(hi * 16 + lo);
        i += 2;
    }
    return u;
}

std::string Uuid::toString() const {
    // Output is upper case only, so a lower-case text that is parsed and printed comes back in
    // upper case.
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
