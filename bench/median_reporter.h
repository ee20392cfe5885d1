// Console output as usual, and one figure kept per benchmark for the ratios
// a benchmark program prints at its end: the median when repetitions were
// asked for (--benchmark_repetitions), otherwise the single run; in the
// benchmark's own time unit.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

class median_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.error_occurred) {
                continue;
            }
            const std::string& name = r.run_name.function_name;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                time_[name] = r.GetAdjustedRealTime();
                cpu_[name] = r.GetAdjustedCPUTime();
                from_median_[name] = true;
            } else if (r.run_type == Run::RT_Iteration && !from_median_[name]) {
                time_[name] = r.GetAdjustedRealTime();
                cpu_[name] = r.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The figure of the benchmark named name; 0 if it did not run.
    double time(const std::string& name) const
    {
        const auto it = time_.find(name);
        return it == time_.end() ? 0.0 : it->second;
    }

    // Its CPU time, likewise.
    double cpu(const std::string& name) const
    {
        const auto it = cpu_.find(name);
        return it == cpu_.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> time_;
    std::map<std::string, double> cpu_;
    std::map<std::string, bool> from_median_;
};

}  // namespace bench
