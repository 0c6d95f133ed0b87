#pragma once
#include <functional>
#include <utility>

// A value owned elsewhere, read and written through its owner, who re-evaluates its views
// when it is written.
template <class T>
struct Binding {
    std::function<T()> get;
    std::function<void(T)> set;

    // A value that never changes; writes are dropped.
    static Binding constant(T value) {
        return Binding{[value] { return value; }, [](T) {}};
    }
    T operator()() const { return get ? get() : T{}; }
};
