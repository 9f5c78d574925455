#pragma once
// Pieces shared by the benchmarks of this folder: a reporter that keeps each
// benchmark's time so that a run can print the ratio to its reference, and a
// scratch folder that is removed however the program ends normally.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace lh::bench {

class TimeKeepingReporter : public benchmark::ConsoleReporter {
public:
  TimeKeepingReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      auto& best = seconds_[run.run_name.function_name];
      if (best == 0 || seconds < best) best = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Best real time per iteration, or 0 when the benchmark did not run.
  double Seconds(const std::string& name) const {
    auto found = seconds_.find(name);
    return found == seconds_.end() ? 0 : found->second;
  }

private:
  std::map<std::string, double> seconds_;
};

// Prints measured/reference and whether it meets the goal.
inline void PrintRatio(const char* what, double ratio, const char* goal, bool met) {
  std::printf("%-48s %6.3f  (goal: %s) %s\n", what, ratio, goal, met ? "met" : "NOT MET");
}

class ScratchFolder {
public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lh_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a scratch folder");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

}  // namespace lh::bench
