/*
 * Folds the std::hash of each value into a running seed, so several fields can be hashed into one
 * size_t.
 */
#pragma once
#include <cstddef>
#include <functional>

inline void hashCombine(size_t& seed, size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

template <class T>
void hashValue(size_t& seed, const T& value) {
    hashCombine(seed, std::hash<T>{}(value));
}
