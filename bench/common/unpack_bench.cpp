// Unpacking a packed project file against a bare zlib inflate of the same
// stream, in one run: prints the decode path's time over zlib's (goal: at
// most 1.1), and the whole file unpack (read, decode, write, flush to disk,
// rename) for information.
//   lh_bench_unpack [benchmark flags] [--content-mib=N]   (default 256)
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "bench/common/bench_support.h"
#include "server/helpers/packed_stream.h"
#include "server/helpers/project_file.h"
#include "server/helpers/tests/packed_layout.h"

namespace {

namespace fs = std::filesystem;
using lh::testing::DatabaseLikeBytes;
using lh::testing::WriteFile;
using lh::testing::Zlib;

// 14 is the length of "--content-mib=", so the number starts right after the equals sign.
std::size_t ContentMib(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--content-mib=", 14) == 0) return std::stoul(argv[i] + 14);
  }
  return 256;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string content = DatabaseLikeBytes(ContentMib(argc, argv) << 20, 1950);
  const std::string zlib = Zlib(content);
  // The stream is the content's length in four bytes, lowest first, followed by the zlib data. 256
  // MiB is 0x10000000 and gives the bytes 00 00 00 10. Four bytes can only hold a length below 4
  // GiB.
  std::string stream(4, '\0');
  for (int i = 0; i < 4; ++i) stream[i] = static_cast<char>(content.size() >> (8 * i));
  stream += zlib;
  // The scramble is its own inverse.
  std::string scrambled = stream;
  lh::UnscrambleHeader(scrambled);
  // Only the whole-file benchmark needs these two leading bytes; the decode benchmark starts from
  // the scrambled stream without them.
  const std::string packed_file = std::string("\x01\x03", 2) + scrambled;

  if (lh::InflateSizedStream(stream) != content) {
    std::fprintf(stderr, "the decode path does not give back the content\n");
    return 1;
  }
  lh::bench::ScratchFolder scratch;
  fs::path file = scratch.path() / "proj.fdb";
  // All three rates count unpacked bytes, so they can be compared directly.
  auto bytes = static_cast<std::int64_t>(content.size());

  benchmark::RegisterBenchmark("DecodePackedStream", [&](benchmark::State& state) {
    // One copy serves every iteration. It is unscrambled in place, decoded, then scrambled again
    // so that the next pass starts from the same bytes. Both header calls are inside the measured
    // time.
    std::string work = scrambled;
    for (auto _ : state) {
      lh::UnscrambleHeader(work);
      benchmark::DoNotOptimize(lh::InflateSizedStream(work));
      lh::UnscrambleHeader(work);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
  })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

  benchmark::RegisterBenchmark("BareZlibInflate", [&](benchmark::State& state) {
    for (auto _ : state) {
      // The buffer is left uninitialised so that zlib is not charged for zeroing it, but its
      // allocation is timed in each pass.
      auto out = std::make_unique_for_overwrite<Bytef[]>(content.size());
      // uncompress reads size as the buffer's capacity and overwrites it with the length produced,
      // so it is set anew each time.
      uLongf size = content.size();
      if (uncompress(out.get(), &size, reinterpret_cast<const Bytef*>(zlib.data()), zlib.size()) != Z_OK) {
        // A run marked with an error is not kept by the reporter, so it cannot enter the ratios.
        state.SkipWithError("uncompress failed");
      }
      benchmark::DoNotOptimize(out.get());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
  })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

  benchmark::RegisterBenchmark("UnpackProjectFile", [&](benchmark::State& state) {
    for (auto _ : state) {
      // The packed bytes are put back before every unpack, with the clock stopped so that this
      // write is not counted.
      state.PauseTiming();
      WriteFile(file, packed_file);
      state.ResumeTiming();
      lh::UnpackProjectFile(file);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
  })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(1);

  lh::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // The first two are the best of three repetitions; the whole-file figure comes from a single
  // one.
  double decode = reporter.Seconds("DecodePackedStream");
  double bare = reporter.Seconds("BareZlibInflate");
  double whole = reporter.Seconds("UnpackProjectFile");
  // Here lower is better: 1.05 s against 1.00 s for zlib gives 1.05 and meets the goal.
  if (decode > 0 && bare > 0) {
    lh::bench::PrintRatio("decode time / bare zlib inflate time", decode / bare, "<= 1.1", decode / bare <= 1.1);
  }
  if (whole > 0 && bare > 0) {
    std::printf("%-48s %6.3f  (for information: adds the file read, write and fsync)\n",
                "whole file unpack time / bare zlib inflate time", whole / bare);
  }
  return 0;
}
