#pragma once
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// What /proc tells of one process: CPU time (its ended threads included) and memory.
struct ProcSample {
    double cpuSeconds = 0;
    long residentKB = 0;
};

inline ProcSample sampleProcess(pid_t pid) {
    ProcSample s;
    const std::string base = "/proc/" + std::to_string(pid);
    {
        std::ifstream stat(base + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        auto close = text.rfind(')');
        if (close != std::string::npos) {
            std::istringstream rest(text.substr(close + 2));
            std::string field;
            unsigned long long utime = 0, stime = 0;
            for (int i = 3; i <= 15 && rest >> field; ++i) {
                if (i == 14) utime = std::stoull(field);
                if (i == 15) stime = std::stoull(field);
            }
            s.cpuSeconds = double(utime + stime) / double(sysconf(_SC_CLK_TCK));
        }
    }
    std::ifstream status(base + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) s.residentKB = std::stol(line.substr(6));
    return s;
}

// Wakeups and CPU time of every thread of a process over a window. The kernel counts both per
// thread only, and forgets a thread when it ends, so the threads are read every time sample()
// is called (the bench calls it every 0.1 s): a thread that ends keeps the counts last read,
// and counts one wakeup more, since it ran to end and its last switch is never shown. A thread
// that starts inside the window counts from zero.
class ThreadWakeups {
public:
    explicit ThreadWakeups(pid_t pid) : base_("/proc/" + std::to_string(pid) + "/task") {}

    // Takes the counts the window starts from.
    void start() {
        threads_.clear();
        started_ = false;
        sample();
        started_ = true;
    }

    // `at`: when, in seconds from the window's start, for the record of who ran when.
    void sample(double at = 0) {
        for (auto& [tid, t] : threads_) t.seen = false;
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator(base_, ec)) {
            const std::string tid = task.path().filename().string();
            Counts now;
            if (!read(task.path(), &now)) continue;  // ended while listed
            auto [it, isNew] = threads_.try_emplace(tid);
            Thread& t = it->second;
            if (isNew && started_) t.born = true;
            if (isNew && !started_) t.first = now;
            if (isNew) t.name = readName(task.path());
            if (started_ && (isNew || now.switches != t.last.switches)) t.ranAt.push_back(at);
            t.last = now;
            t.seen = true;
        }
        for (auto& [tid, t] : threads_)
            if (!t.seen && !t.ended) {
                t.ended = true;
                t.ranAt.push_back(at);
            }
    }

    // Each thread that ran in the window: its name, wakeups, and when they were seen.
    std::string whoRan() const {
        std::ostringstream out;
        for (const auto& [tid, t] : threads_) {
            const long long n = t.last.switches - t.first.switches + (t.ended ? 1 : 0);
            if (n == 0) continue;
            out << "    " << t.name << " (" << tid << (t.born ? ", started" : "") << (t.ended ? ", ended" : "")
                << "): " << n << " at";
            for (double at : t.ranAt) out << ' ' << std::fixed << std::setprecision(1) << at << 's';
            out << '\n';
        }
        return out.str();
    }

    // Voluntary and involuntary context switches since start(): each is the end of a run on
    // the CPU, so each stands for one wakeup.
    long long wakeups() const {
        long long sum = 0;
        for (const auto& [tid, t] : threads_) sum += t.last.switches - t.first.switches + (t.ended ? 1 : 0);
        return sum;
    }
    // Time on the CPU since start(), from the scheduler's nanosecond counts.
    double cpuSeconds() const {
        long long ns = 0;
        for (const auto& [tid, t] : threads_) ns += t.last.cpuNs - t.first.cpuNs;
        return double(ns) / 1e9;
    }
    int threadsEnded() const { return count(&Thread::ended); }
    int threadsStarted() const { return count(&Thread::born); }

private:
    struct Counts {
        long long switches = 0;
        long long cpuNs = 0;
    };
    struct Thread {
        Counts first, last;
        bool born = false, ended = false, seen = false;
        std::string name;
        std::vector<double> ranAt;
    };

    static std::string readName(const std::filesystem::path& task) {
        std::string name;
        std::getline(std::ifstream(task / "comm"), name);
        return name;
    }

    static bool read(const std::filesystem::path& task, Counts* out) {
        std::ifstream status(task / "status");
        bool any = false;
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                out->switches += std::stoll(line.substr(line.find(':') + 1));
                any = true;
            }
        std::ifstream schedstat(task / "schedstat");
        schedstat >> out->cpuNs;
        return any;
    }
    int count(bool Thread::*flag) const {
        int n = 0;
        for (const auto& [tid, t] : threads_) n += (t.*flag) ? 1 : 0;
        return n;
    }

    std::string base_;
    std::map<std::string, Thread> threads_;
    bool started_ = false;
};
