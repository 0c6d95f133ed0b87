/*
 * Keeps observers in a multimap from name to (token, callback) inside a shared State and runs them
 * when that name is posted. Each observe takes a fresh token from a counter, so entries under the
 * same name can be told apart. The Registration it returns removes exactly that token. Its closure
 * holds only a weak pointer to State, so dropping it after the center is gone does nothing.
 */
#include "InProcessNotificationCenter.h"

#include <vector>

struct InProcessNotificationCenter::State {
    uint64_t nextToken = 1;
    std::multimap<std::string, std::pair<uint64_t, std::function<void()>>> observers;
};

InProcessNotificationCenter::InProcessNotificationCenter() : state_(std::make_shared<State>()) {}
InProcessNotificationCenter::~InProcessNotificationCenter() = default;

void InProcessNotificationCenter::post(const std::string& name) {
    // Copy first: an observer may add or remove observers while it runs.
    std::vector<std::pair<uint64_t, std::function<void()>>> targets;
    auto [begin, end] = state_->observers.equal_range(name);
    for (auto it = begin; it != end; ++it) targets.push_back(it->second);
    std::weak_ptr<State> weak = state_;
    // Before each call, the token is looked up again, so an observer removed by an earlier
    // callback in this same post is skipped.
    for (auto& [token, fn] : targets) {
        auto state = weak.lock();
        // Stops delivering if the State has been destroyed during an earlier callback.
        if (!state) return;
        bool stillObserving = false;
        auto [b, e] = state->observers.equal_range(name);
        for (auto it = b; it != e; ++it) stillObserving |= it->second.first == token;
        if (stillObserving) fn();
    }
}

Registration InProcessNotificationCenter::observe(const std::string& name, std::function<void()> observer) {
    uint64_t token = state_->nextToken++;
    state_->observers.emplace(name, std::make_pair(token, std::move(observer)));
    std::weak_ptr<State> weak = state_;
    return Registration([weak, name, token] {
        auto state = weak.lock();
        if (!state) return;
        auto [b, e] = state->observers.equal_range(name);
        for (auto it = b; it != e; ++it)
            if (it->second.first == token) {
                state->observers.erase(it);
                return;
            }
    });
}

InProcessNotificationCenter& InProcessNotificationCenter::defaultCenter() {
    static InProcessNotificationCenter center;
    return center;
}
