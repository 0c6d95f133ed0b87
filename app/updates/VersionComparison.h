#pragma once
#include <string_view>

// Compares two version strings the way people read them: runs of digits compare by their
// numeric value ("1.10" is greater than "1.9"), everything else character by character,
// and a string that is a prefix of the other is the smaller. No locale is involved.
// Answers a negative number, 0 or a positive number.
int compareVersionsNumerically(std::string_view a, std::string_view b);
