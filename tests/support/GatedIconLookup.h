#pragma once
// An icon lookup for tests that answers from a table (else from a fallback lookup, such as
// the real one), only once its gate is open (each lookup waits a bounded time for it), and
// records what it was asked, on which thread.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class GatedIconLookup {
public:
    explicit GatedIconLookup(bool open = true) : open_(open) {}
    ~GatedIconLookup() { open(); }  // a lookup still waiting ends now

    void setFile(const std::string& name, std::optional<std::string> file) {
        std::lock_guard lock(mutex_);
        files_[name] = std::move(file);
    }
    void setFallback(std::function<std::optional<std::string>(const std::string&)> lookup) {
        std::lock_guard lock(mutex_);
        fallback_ = std::move(lookup);
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }

    // The lookup itself: copyable into what needs a std::function.
    auto function() {
        return [this](const std::string& name) { return lookUp(name); };
    }

    std::optional<std::string> lookUp(const std::string& name) {
        std::unique_lock lock(mutex_);
        asked_.push_back(name);
        threads_.push_back(std::this_thread::get_id());
        ++waiting_;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
        --waiting_;
        std::optional<std::string> file;
        if (auto it = files_.find(name); it != files_.end()) {
            file = it->second;
        } else if (fallback_) {
            auto fallback = fallback_;
            lock.unlock();
            file = fallback(name);
            lock.lock();
        }
        answered_.push_back(name);
        changed_.notify_all();
        return file;
    }

    // Bounded waits for what the lookups did; false when `seconds` pass first. A real theme walk
    // under a sanitizer on a loaded machine takes seconds per name.
    bool waitUntilWaiting(double seconds = 30.0) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return waiting_ > 0; });
    }
    bool waitUntilAnswered(const std::string& name, size_t times = 1, double seconds = 30.0) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return count(answered_, name) >= times; });
    }

    size_t timesAsked(const std::string& name) const {
        std::lock_guard lock(mutex_);
        return count(asked_, name);
    }
    bool answeredAny() const {
        std::lock_guard lock(mutex_);
        return !answered_.empty();
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    static size_t count(const std::vector<std::string>& list, const std::string& name) {
        size_t n = 0;
        for (const auto& x : list) n += x == name;
        return n;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_;
    int waiting_ = 0;
    std::map<std::string, std::optional<std::string>> files_;
    std::function<std::optional<std::string>(const std::string&)> fallback_;
    std::vector<std::string> asked_, answered_;
    std::vector<std::thread::id> threads_;
};
