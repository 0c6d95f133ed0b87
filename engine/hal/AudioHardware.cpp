/*
 * Spells a four-character code as text, most significant byte first.
 */
#include "AudioHardware.h"

std::string fourCCString(uint32_t code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[i] = char((code >> (8 * (3 - i))) & 0xff);
    return s;
}
