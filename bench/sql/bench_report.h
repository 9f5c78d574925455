#pragma once
// Timing and reporting shared by the SQL and server benchmarks: a
// measurement is printed beside its reference from the same run, with the
// ratio and the goal it is held to, and kept as benchmark counters.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

namespace lh::bench {

using Clock = std::chrono::steady_clock;

// The sizes both benchmarks measure at.
inline constexpr int kQueryRows = 200000;
inline constexpr int kInsertRows = 20000;

inline double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

inline void report(benchmark::State& state, const char* what, double ours, double reference, double goal) {
  double ratio = ours / reference;
  state.counters["ours"] = ours;
  state.counters["reference"] = reference;
  state.counters["ratio"] = ratio;
  std::printf("%s: ours %.4g, reference %.4g, ratio %.2f (goal <= %.2f)%s\n", what, ours, reference, ratio, goal,
              ratio <= goal ? "" : "  ** over goal **");
}

}  // namespace lh::bench
