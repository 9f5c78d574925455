#pragma once
// A console reporter that also keeps each run's real time per iteration by
// its full name, so a benchmark can print ratios between its runs.

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace lh::bench {

class RunTimes : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs)
      if (!r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  std::map<std::string, double> times;
};

}  // namespace lh::bench
