#pragma once
// Which threads look at files under a watched folder: std::filesystem's checks of a file
// go through stat(), which this header takes over for the whole test binary (and hands on
// to the C library). Include it in exactly one source file of a test binary.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace disk_watch {

struct Look {
    std::thread::id thread;
    std::string threadName;
    std::string path;
};

inline std::mutex& mutex() {
    static std::mutex m;
    return m;
}
inline std::atomic<bool>& on() {
    static std::atomic<bool> flag{false};
    return flag;
}
inline std::string& folder() {
    static std::string f;
    return f;
}
inline std::vector<Look>& looks() {
    static std::vector<Look> l;
    return l;
}

// While one lives, every look at a path that begins with `prefix` is noted; the watch ends
// with it, so later tests of the binary run unwatched.
class Watch {
public:
    explicit Watch(const std::string& prefix) {
        std::lock_guard lock(mutex());
        folder() = prefix;
        looks().clear();
        on() = true;
    }
    ~Watch() {
        on() = false;
        std::lock_guard lock(mutex());
        folder().clear();
        looks().clear();
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
};
inline std::vector<Look> taken() {
    std::lock_guard lock(mutex());
    return looks();
}

inline void note(const char* path) {
    if (!on() || !path) return;
    std::lock_guard lock(mutex());
    if (std::string(path).rfind(folder(), 0) != 0) return;
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    looks().push_back({std::this_thread::get_id(), name, path});
}

}  // namespace disk_watch

extern "C" int stat(const char* path, struct stat* buffer) {
    using Stat = int (*)(const char*, struct stat*);
    static const Stat next = reinterpret_cast<Stat>(dlsym(RTLD_NEXT, "stat"));
    disk_watch::note(path);
    return next(path, buffer);
}
