#pragma once
// Timing and reporting shared by the SQL and server benchmarks: a
// measurement is printed beside its reference from the same run, with the
// ratio and the goal it is held to, and kept as benchmark counters.
#include <benchmark/benchmark.h>

#include <time.h>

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

// Wall-clock and this process's CPU time at one moment. On a machine shared
// with other work the wall ratio also counts waiting for a core; the CPU
// ratio beside it shows what the code itself costs.
struct Moment {
  Clock::time_point wall;
  double cpu = 0;
  static Moment now() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return {Clock::now(), static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9};
  }
};

struct Elapsed {
  double wall = 0, cpu = 0;
  void add(const Moment& from, const Moment& to) {
    wall += seconds(from.wall, to.wall);
    cpu += to.cpu - from.cpu;
  }
};

// The wall-clock ratio held to the goal, then the CPU-time ratio.
inline void report(benchmark::State& state, const char* what, const Elapsed& ours, const Elapsed& reference,
                   double goal) {
  report(state, what, ours.wall, reference.wall, goal);
  const double ratio = ours.cpu / reference.cpu;
  state.counters["cpu_ratio"] = ratio;
  std::printf("%s, CPU time: ours %.4g, reference %.4g, ratio %.2f\n", what, ours.cpu, reference.cpu, ratio);
}

}  // namespace lh::bench
