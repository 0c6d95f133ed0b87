#pragma once
#include <functional>
#include <memory>
#include <utility>

// Read and write access to a value that lives with the owner of a view. The view reads it
// when it draws and writes it from its gestures; the owner redraws the view when it changes.
template <class T>
struct Binding {
    std::function<T()> get;
    std::function<void(T)> set;

    T operator()() const { return get ? get() : T{}; }

    // A binding to a variable that outlives the view.
    static Binding to(T& storage) {
        return {[&storage] { return storage; }, [&storage](T v) { storage = std::move(v); }};
    }
    // A value of its own, for views made without an owner (previews, tests).
    static Binding owned(T initial = {}) {
        auto box = std::make_shared<T>(std::move(initial));
        return {[box] { return *box; }, [box](T v) { *box = std::move(v); }};
    }
    // A value that never changes; writes are dropped.
    static Binding constant(T value) {
        return {[value] { return value; }, [](T) {}};
    }
};
