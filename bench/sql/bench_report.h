#pragma once
// Prints a measurement beside its reference from the same run, with the
// ratio and the goal it is held to, and keeps them as benchmark counters.
#include <benchmark/benchmark.h>

#include <cstdio>

namespace lh::bench {

inline void report(benchmark::State& state, const char* what, double ours, double reference, double goal) {
  double ratio = ours / reference;
  state.counters["ours"] = ours;
  state.counters["reference"] = reference;
  state.counters["ratio"] = ratio;
  std::printf("%s: ours %.4g, reference %.4g, ratio %.2f (goal <= %.1f)%s\n", what, ours, reference, ratio, goal,
              ratio <= goal ? "" : "  ** over goal **");
}

}  // namespace lh::bench
