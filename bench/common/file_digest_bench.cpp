// The file digest against md5sum on the same file, read from the page cache
// by both, in one run: prints md5sum's time over ours (goal: at least 0.9).
//   lh_bench_file_digest [benchmark flags] [--file-mib=N]   (default 1024)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>

#include "bench/common/bench_support.h"
#include "common/file_digest.h"

// Handed to posix_spawnp, so md5sum runs with this process's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The seed is fixed, so the same size gives the same bytes in each run. The block holds 131,072
// words of 8 bytes, which is 1 MiB, and is refilled for each of the mib writes. A failed write
// leaves the stream in an error state that later writes do not clear, so it is looked at once,
// after the loop.
void WriteNoise(const fs::path& file, std::size_t mib) {
  std::mt19937_64 generator(1321);
  std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
  std::ofstream out(file, std::ios::binary);
  for (std::size_t i = 0; i < mib; ++i) {
    for (auto& word : block) word = generator();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// Runs "md5sum FILE" without a shell and returns its digest.
std::string Md5sum(const fs::path& file) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These actions run in the child before md5sum starts: its standard output becomes the pipe's
  // write end, and the read end, which only the parent uses, is closed.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::string path = file.string();
  char* argv[] = {const_cast<char*>("md5sum"), path.data(), nullptr};
  pid_t child;
  int rc = posix_spawnp(&child, "md5sum", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // posix_spawnp returns the error number itself instead of setting errno, so the message is made
  // from rc.
  if (rc != 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error(std::string("cannot start md5sum: ") + std::strerror(rc));
  }
  // md5sum prints the 32 hex digits first and the file name after them. A read on a pipe may give
  // fewer bytes than asked for, hence the loop.
  char digest[32];
  std::size_t got = 0;
  while (got < sizeof digest) {
    ssize_t n = ::read(pipe_fds[0], digest + got, sizeof digest - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // The rest of the line is drained so that md5sum is not killed by writing to a closed pipe,
  // which would fail the status check below. The loop ends because the parent closed its own write
  // end after the spawn; with it open, read would wait forever.
  char rest[4096];
  while (::read(pipe_fds[0], rest, sizeof rest) > 0) {
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("md5sum failed");
  return std::string(digest, got);
}

// Called after benchmark::Initialize, which takes the library's own flags out of argv. 11 is the
// length of "--file-mib=", so "--file-mib=64" gives 64; a value that is no number makes stoul
// throw.
std::size_t FileMib(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--file-mib=", 11) == 0) return std::stoul(argv[i] + 11);
  }
  return 1024;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::size_t mib = FileMib(argc, argv);
  lh::bench::ScratchFolder scratch;
  fs::path file = scratch.path() / "noise.bin";
  WriteNoise(file, mib);

  // Both must agree before either is worth timing; this also warms the cache.
  std::string ours = lh::FileMd5Hex(file);
  std::string theirs = Md5sum(file);
  if (ours != theirs) {
    std::fprintf(stderr, "digests differ: ours %s, md5sum %s\n", ours.c_str(), theirs.c_str());
    return 1;
  }

  auto bytes = static_cast<std::int64_t>(mib) << 20;
  // The lambdas capture main's locals by reference, which holds because the benchmarks run before
  // main returns. Real time is used since md5sum works in a child process, whose CPU time would
  // not show in this one's.
  benchmark::RegisterBenchmark("FileMd5Hex", [&](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(lh::FileMd5Hex(file));
    state.SetBytesProcessed(state.iterations() * bytes);
  })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(false);
  benchmark::RegisterBenchmark("md5sum", [&](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Md5sum(file));
    state.SetBytesProcessed(state.iterations() * bytes);
  })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(false);

  lh::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // The fastest of the three repetitions, each the mean of three iterations.
  double ours_seconds = reporter.Seconds("FileMd5Hex");
  double md5sum_seconds = reporter.Seconds("md5sum");
  // A benchmark left out by a filter reports 0, and then no ratio is printed.
  if (ours_seconds > 0 && md5sum_seconds > 0) {
    // Speed is the inverse of time: 2.0 s for md5sum against 1.6 s for ours gives 1.25, which
    // meets the goal. A missed goal is only printed; the exit code stays 0.
    double speed = md5sum_seconds / ours_seconds;
    lh::bench::PrintRatio("file digest speed / md5sum speed", speed, ">= 0.9", speed >= 0.9);
  }
  return 0;
}
