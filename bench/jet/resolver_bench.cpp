// A post through the client data set and a kept JetResolver, as ratebook
// writes its change log after each edited record: 1 000 against 100 000
// rows, in a plain and an indexed price table. The 1 000-row table is the
// reference: the ratios should stay near 1. The counter apply_us is the
// part spent applying the change log to the file (the rest is the client
// data set's own work). synced:1 flushes every change to stable storage,
// as ratebook does; synced:0 shows the engine's own cost without the disk.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

#include "bench/jet/price_files.h"
#include "bench/jet/run_times.h"
#include "platform/jet/database.h"
#include "platform/jet/resolver/jet_record_source.h"
#include "platform/jet/resolver/jet_resolver.h"
#include "platform/packet/client_data_set.h"
#include "platform/packet/provider.h"

namespace {

using namespace lh;
using bench::kTable;

void BM_ResolverPost(benchmark::State& state) {
  int rows = static_cast<int>(state.range(0));
  bool indexed = state.range(1) != 0;
  jet::Database db = jet::Database::open(bench::price_file(rows, indexed));
  db.set_sync(state.range(2) != 0);
  packet::ClientDataSet cds;
  jet::JetRecordSource source(db, kTable, {"Code"});
  cds.load(packet::Provider().get_records(source));
  cds.move_to(static_cast<std::size_t>(rows / 2));
  jet::JetResolver resolver(db, kTable);
  double price = 0;
  std::chrono::steady_clock::duration applying{};
  auto post = [&] {
    cds.edit();
    cds.set_value("DJValue", packet::Value::floating(price += 0.25));
    cds.post();
    packet::DataPacket delta = cds.delta();
    auto started = std::chrono::steady_clock::now();
    auto result = packet::Provider().apply_updates(delta, resolver);
    applying += std::chrono::steady_clock::now() - started;
    if (result.error_count != 0) state.SkipWithError("the post failed");
    cds.merge_change_log();
  };
  // The resolver's first change scans the table to learn where rows live;
  // the posts measured are the ones after it.
  post();
  applying = {};
  for (auto _ : state) post();
  state.counters["apply_us"] = benchmark::Counter(
      std::chrono::duration<double, std::micro>(applying).count(), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_ResolverPost)
    ->ArgsProduct({{1000, 100000}, {0, 1}, {0, 1}})
    ->ArgNames({"rows", "indexed", "synced"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  lh::bench::RunTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratios (near 1: flat)\n");
  for (const char* synced : {"0", "1"})
    for (const char* indexed : {"0", "1"}) {
      std::string tail = std::string("/indexed:") + indexed + "/synced:" + synced + "/real_time";
      std::string big = "BM_ResolverPost/rows:100000" + tail, small = "BM_ResolverPost/rows:1000" + tail;
      if (reporter.times.count(big) && reporter.times.count(small))
        std::printf("resolver post, indexed %s, synced %s, 100k rows / 1k rows: %.3f\n", indexed, synced,
                    reporter.times[big] / reporter.times[small]);
    }
  benchmark::Shutdown();
  std::filesystem::remove_all(bench::work_dir());
  return 0;
}
