#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

// Collects Google Benchmark's results so a run can print its figures as ratios against a
// baseline measured in the same run (the machines are shared and noisy).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                nanos[r.benchmark_name()] = r.GetAdjustedRealTime() * 1e9 /
                                            benchmark::GetTimeUnitMultiplier(r.time_unit);
    }
    double get(const std::string& name) const {
        auto it = nanos.find(name);
        return it == nanos.end() ? 0 : it->second;
    }
    std::map<std::string, double> nanos;
};

// Discards what the code under test prints.
struct QuietStdout {
    QuietStdout() : old(std::cout.rdbuf(nullptr)) {}
    ~QuietStdout() {
        std::cout.rdbuf(old);
        std::cout.clear();
    }
    std::streambuf* old;
};
