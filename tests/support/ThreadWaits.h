#pragma once
// What each thread of a process is waiting in, read from /proc/<pid>/task/<tid>/syscall: the
// call it is blocked in and whether that wait has a deadline, which is when the thread wakes
// by itself. System call numbers are x86-64's; elsewhere supported() is false.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct ThreadWait {
    std::string tid, name;
    bool blocked = false;   // in a system call, not on a CPU or queued for one
    long call = -1;         // the system call's number
    long long timeoutMs = -1;  // of a poll-like wait with a timeout in milliseconds; -1: none
    bool deadline = false;  // it wakes by itself (a timeout, a sleep, a timed futex wait)

    std::string describe() const {
        std::ostringstream out;
        out << name << " (" << tid << ")";
        if (!blocked) return out.str() + " running";
        out << " in call " << call;
        if (timeoutMs >= 0) out << " for " << timeoutMs << " ms";
        else if (deadline) out << " with a deadline";
        return out.str();
    }
};

inline bool threadWaitsSupported() {
#if defined(__x86_64__)
    return true;
#else
    return false;
#endif
}

inline std::vector<ThreadWait> threadWaits(pid_t pid) {
    std::vector<ThreadWait> waits;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        ThreadWait w;
        w.tid = task.path().filename().string();
        std::getline(std::ifstream(task.path() / "comm"), w.name);
        std::string line;
        if (!std::getline(std::ifstream(task.path() / "syscall"), line)) continue;  // ended meanwhile
        std::istringstream fields(line);
        std::string first;
        fields >> first;
        if (first == "running" || first == "-1") {
            waits.push_back(w);
            continue;
        }
        w.blocked = true;
        w.call = std::stol(first);
        uint64_t arg[6] = {};
        for (auto& a : arg) {
            std::string hex;
            fields >> hex;
            a = std::stoull(hex, nullptr, 16);
        }
        auto signedMs = [](uint64_t v) { return static_cast<long long>(static_cast<int32_t>(v)); };
        switch (w.call) {
        case 7:    // poll(fds, n, timeout)
        case 232:  // epoll_wait(fd, events, n, timeout)
        case 281:  // epoll_pwait
            w.timeoutMs = signedMs(w.call == 7 ? arg[2] : arg[3]);
            w.deadline = w.timeoutMs >= 0;
            break;
        case 271:  // ppoll(fds, n, timespec*, ...)
            w.deadline = arg[2] != 0;
            break;
        case 23:   // select(n, r, w, e, timeval*)
        case 270:  // pselect6
            w.deadline = arg[4] != 0;
            break;
        case 441:  // epoll_pwait2(fd, events, n, timespec*, ...)
            w.deadline = arg[3] != 0;
            break;
        case 202: {  // futex(addr, op, value, timespec*, ...)
            const uint64_t command = arg[1] & 0x7f;
            const bool waits = command == 0 || command == 6 || command == 9 || command == 11 || command == 13;
            w.deadline = waits && arg[3] != 0;
            break;
        }
        case 35:   // nanosleep
        case 230:  // clock_nanosleep
        case 219:  // restart_syscall: a timed wait that a signal cut short
            w.deadline = true;
            break;
        default:
            break;
        }
        waits.push_back(w);
    }
    return waits;
}
