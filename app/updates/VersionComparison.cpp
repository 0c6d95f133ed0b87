/*
 * Compares version strings by reading digit runs by their numeric value and every other byte by
 * its unsigned value. When one string runs out first, the longer string is the greater.
 */
#include "VersionComparison.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Compares the digit runs starting at i and j by value, without converting them, so any
// length works; moves i and j past the runs.
int compareDigitRuns(std::string_view a, size_t& i, std::string_view b, size_t& j) {
    while (i < a.size() && a[i] == '0' && i + 1 < a.size() && isDigit(a[i + 1])) ++i;
    while (j < b.size() && b[j] == '0' && j + 1 < b.size() && isDigit(b[j + 1])) ++j;
    size_t endA = i, endB = j;
    while (endA < a.size() && isDigit(a[endA])) ++endA;
    while (endB < b.size() && isDigit(b[endB])) ++endB;
    int result = 0;
    // Leading zeros were skipped above, but the last zero of a run is kept. A longer run is
    // therefore the greater number: for "0010" against "9", the runs become "10" and "9", and 2
    // digits beat 1, so the answer is 1.
    if (endA - i != endB - j) {
        result = endA - i < endB - j ? -1 : 1;
    } else {
        // Runs of equal length compare as text, which orders them by value.
        const int c = a.substr(i, endA - i).compare(b.substr(j, endB - j));
        result = c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    i = endA;
    j = endB;
    return result;
}

}  // namespace

int compareVersionsNumerically(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            if (const int c = compareDigitRuns(a, i, b, j); c != 0) return c;
            continue;
        }
        // Compares the bytes as unsigned, so bytes above 127 sort after ASCII.
        const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}
