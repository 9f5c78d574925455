// The Jet engine against the two independent readers, in one run:
//  - a full read of a 100 000-row price table: the engine, mdb-export
//    (mdbtools) and mdb-reader (node) each read every row; printed as the
//    ratio of the engine's time to each reader's.
//  - the cost of posting one changed row in tables of 1 000, 10 000 and
//    100 000 rows, with the 1 000-row table as the reference: a post writes
//    only the pages it touches (counted as pages_written), so the ratios
//    should stay near 1.
//  - the same in an indexed price table (a primary key on Code, an index on
//    Name) of 1 000 and 100 000 rows: a post that changes no key, one that
//    changes both keys, and an insert with its delete.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include "bench/jet/price_files.h"
#include "bench/jet/run_times.h"
#include "platform/jet/database.h"
#include "platform/jet/page_file.h"

namespace {

namespace fs = std::filesystem;
using namespace lh::jet;
using lh::bench::kTable;
using lh::bench::price_file;
using lh::bench::work_dir;

std::string quote(const std::string& s) { return "'" + s + "'"; }

void run_or_fail(benchmark::State& state, const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) state.SkipWithError(("failed: " + cmd).c_str());
}

void BM_FullRead_Engine(benchmark::State& state) {
  std::string path = price_file(100000);
  for (auto _ : state) {
    Database db = Database::open(path, Database::Access::ReadOnly);
    std::size_t rows = 0;
    db.scan(kTable, [&](const Record& r) {
      benchmark::DoNotOptimize(r.values.data());
      ++rows;
      return true;
    });
    if (rows != 100000) state.SkipWithError("wrong row count");
  }
}

void BM_FullRead_Mdbtools(benchmark::State& state) {
  std::string path = price_file(100000);
  for (auto _ : state) run_or_fail(state, "mdb-export " + quote(path) + " " + kTable + " >/dev/null");
}

void BM_FullRead_MdbReader(benchmark::State& state) {
  std::string path = price_file(100000);
  // ESM finds mdb-reader only from beside its node_modules.
  fs::path script = fs::path(LH_NODE_PREFIX) / "read_all.mjs";
  fs::copy_file(fs::path(LH_SOURCE_DIR) / "bench/jet/read_all.mjs", script, fs::copy_options::overwrite_existing);
  for (auto _ : state) run_or_fail(state, "node " + quote(script.string()) + " " + quote(path) + " " + kTable + " >/dev/null");
}

void BM_PostOneRow(benchmark::State& state) {
  int rows = static_cast<int>(state.range(0));
  std::string path = price_file(rows);
  Database db = Database::open(path);
  // The flush to the device costs the same whatever the table's size and
  // would bury the engine's own work under disk noise, so it is left out.
  db.set_sync(false);
  std::size_t pages_written = 0;
  db.file().set_io_observer([&](IoStep step, std::uint32_t) {
    pages_written += step == IoStep::PageWrite;
    return IoFault::None;
  });
  // A row in the middle of the table, changed each time in place.
  auto target = db.find(kTable, "Code", std::int64_t{rows / 2});
  RowLocation at = target.at(0).location;
  std::int64_t price = 0;
  for (auto _ : state) {
    at = db.update(kTable, at, {{"DJValue", Currency{++price}}});
  }
  state.counters["pages_written"] =
      benchmark::Counter(static_cast<double>(pages_written), benchmark::Counter::kAvgIterations);
}

// Posts into the indexed table; `kind` 0 changes the price only, 1 the code
// and the name (both indexes change), 2 inserts a row and deletes it again.
void BM_PostIndexed(benchmark::State& state) {
  int rows = static_cast<int>(state.range(0));
  int kind = static_cast<int>(state.range(1));
  Database db = Database::open(price_file(rows, true));
  db.set_sync(false);
  RowLocation at = db.find(kTable, "Code", std::int64_t{rows / 2}).at(0).location;
  std::int64_t n = 0;
  for (auto _ : state) {
    ++n;
    if (kind == 0) {
      at = db.update(kTable, at, {{"DJValue", Currency{n}}});
    } else if (kind == 1) {
      std::int64_t code = n % 2 ? rows + n : rows / 2;
      at = db.update(kTable, at, {{"Code", code}, {"Name", std::string("改 ") + std::to_string(code)}});
    } else {
      RowLocation added = db.insert(kTable, {{"Code", std::int64_t{rows} + n}, {"Name", std::string("新 ") + std::to_string(n)}});
      db.remove(kTable, added);
    }
  }
  // The next run finds the row by its first code again.
  if (kind == 1 && n % 2) db.update(kTable, at, {{"Code", std::int64_t{rows / 2}}});
}

BENCHMARK(BM_FullRead_Engine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_FullRead_Mdbtools)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FullRead_MdbReader)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PostOneRow)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PostIndexed)
    ->ArgsProduct({{1000, 100000}, {0, 1, 2}})
    ->ArgNames({"rows", "kind"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  lh::bench::RunTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.times;
  auto ratio = [&](const std::string& a, const std::string& b, const char* what) {
    if (t.count(a) && t.count(b) && t[b] > 0) std::printf("%-52s %.3f\n", what, t[a] / t[b]);
  };
  std::printf("\nratios (below 1: the engine is faster; post ratios near 1: flat)\n");
  ratio("BM_FullRead_Engine/min_time:1.000/real_time", "BM_FullRead_Mdbtools/iterations:3/real_time",
        "full read 100k rows, engine / mdbtools:");
  ratio("BM_FullRead_Engine/min_time:1.000/real_time", "BM_FullRead_MdbReader/iterations:1/real_time",
        "full read 100k rows, engine / mdb-reader:");
  ratio("BM_PostOneRow/10000/real_time", "BM_PostOneRow/1000/real_time", "post one row, 10k rows / 1k rows:");
  ratio("BM_PostOneRow/100000/real_time", "BM_PostOneRow/1000/real_time", "post one row, 100k rows / 1k rows:");
  for (const char* kind : {"0", "1", "2"}) {
    std::string big = std::string("BM_PostIndexed/rows:100000/kind:") + kind + "/real_time";
    std::string small = std::string("BM_PostIndexed/rows:1000/kind:") + kind + "/real_time";
    ratio(big, small, (std::string("indexed post kind ") + kind + ", 100k rows / 1k rows:").c_str());
  }
  benchmark::Shutdown();
  std::filesystem::remove_all(work_dir());
  return 0;
}
