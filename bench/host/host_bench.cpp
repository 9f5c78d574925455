// ledgerhubd against the same steps run in process, measured in the same run:
//   QrySysData of 200,000 rows through the host (plain HTTP and HTTPS on
//   loopback, replies read as lhcall --connect reads them) vs lhcall's step
//   runner in this process (goal <= 2)
//   10,000 small Exec calls through the host vs in process (goal <= 0.5 ms a call)
#include <benchmark/benchmark.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "../sql/bench_database.h"
#include "../sql/bench_report.h"
#include "../server/private_library.h"
#include "host/tests/host_process.h"
#include "tools/lhcall/remote_session.h"
#include "tools/lhcall/script_runner.h"

namespace lh::bench {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The name given under "as" is the one the other two steps call, so this step has to run first in
// each runner or session.
const std::string kCreate = R"({"create": "LedgerHub.KelCostServer", "as": "srv"})";
const std::string kQuery = R"({"call": "srv.QrySysData", "args": ["SUB", "CODE", null]})";
const std::string kSmallExec = R"({"call": "srv.Exec", "args": [99999, 1]})";
constexpr int kSmallCalls = 10000;

// Members are destroyed in reverse order: the runner and both hosts go before db, whose folder
// they were given.
struct Installation {
  BenchDatabase db;
  // Pointers let the hosts start in the constructor's body, after the table is filled and the
  // library registered.
  std::unique_ptr<host::testing::HostProcess> plain, tls;
  lhcall::ScriptRunner runner;

  Installation() {
    db.create_table("SUB");
    db.fill("SUB", kQueryRows);
    // The link's target is relative, so it resolves inside db.folder() itself. An existing link of
    // that name would make this throw.
    fs::create_symlink("bench.fdb", db.folder() / "KELCOSTSYSTEM.FDB");
    RegisterPrivateLibrary(LEDGERHUB_LIBRARY, db.folder());
    // Port 0 lets the system pick a free port, so clients take the address from url(). Each host
    // gets a subfolder of its own but shares the database folder.
    plain = std::make_unique<host::testing::HostProcess>(
        host::testing::HostOptions{db.folder() / "plain", db.folder(), "127.0.0.1:0", false, {}});
    tls = std::make_unique<host::testing::HostProcess>(
        host::testing::HostOptions{db.folder() / "tls", db.folder(), "127.0.0.1:0", true, {}});
    runner.Run(json::parse(kCreate));
  }
};

// Built on the first call and then shared by the benchmarks, which call it before their loops so
// that the setup is not timed.
Installation& installation() {
  static Installation i;
  return i;
}

// A session of a host, its replies read by lhcall --connect's own client.
class Remote {
 public:
  explicit Remote(const host::testing::HostProcess& host)
      : session_({host.url(), host::testing::HostProcess::kUser, host.password_file().string(),
                  host.certificate().string()}) {
    Run(kCreate);
  }
  void Run(const std::string& step) {
    // Throwing keeps a refused step from being counted as a fast one.
    if (session_.Run(step).stopped) throw std::runtime_error("the host refused the step");
  }

 private:
  lhcall::RemoteSession session_;
};

// Both sides run in turn within each iteration, so the library's own time per iteration is their
// sum; the comparison rests on local and ours.
void Rows(benchmark::State& state, bool tls) {
  Installation& in = installation();
  Remote remote(tls ? *in.tls : *in.plain);
  Elapsed ours, local;
  for (auto _ : state) {
    Moment t0 = Moment::now();
    // Parsing the step and dumping the reply are part of the local time.
    std::string printed = in.runner.Run(json::parse(kQuery)).dump();
    Moment t1 = Moment::now();
    remote.Run(kQuery);
    Moment t2 = Moment::now();
    benchmark::DoNotOptimize(printed);
    local.add(t0, t1);
    ours.add(t1, t2);
  }
  report(state, tls ? "QrySysData 200000 rows through the host, HTTPS (s)" : "QrySysData 200000 rows through the host, HTTP (s)",
         ours.wall, local.wall, 2.0);
}

void BM_RowsHttp(benchmark::State& state) { Rows(state, false); }
void BM_RowsHttps(benchmark::State& state) { Rows(state, true); }

void BM_SmallCalls(benchmark::State& state) {
  Installation& in = installation();
  Remote remote(*in.tls);
  double ours = 0, local = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kSmallCalls; ++i) benchmark::DoNotOptimize(in.runner.Run(json::parse(kSmallExec)).dump());
    auto t1 = Clock::now();
    for (int i = 0; i < kSmallCalls; ++i) remote.Run(kSmallExec);
    auto t2 = Clock::now();
    local += seconds(t0, t1);
    ours += seconds(t1, t2);
  }
  // With 1 iteration and 4 s in total, 4 / 1 / 10000 * 1e3 gives 0.4 ms a call.
  const double per_call_ms = ours / static_cast<double>(state.iterations()) / kSmallCalls * 1e3;
  const double local_ms = local / static_cast<double>(state.iterations()) / kSmallCalls * 1e3;
  state.counters["ms_per_call"] = per_call_ms;
  // Only the time per call decides the goal; the ratio is printed for information.
  std::printf("Exec through the host (HTTPS, one request a call): %.3f ms a call, in process %.4f ms, ratio %.1f (goal <= 0.5 ms a call)%s\n",
              per_call_ms, local_ms, per_call_ms / local_ms, per_call_ms <= 0.5 ? "" : "  ** over goal **");
}

BENCHMARK(BM_RowsHttp)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowsHttps)->Iterations(3)->Unit(benchmark::kMillisecond);
// One iteration already makes 10,000 calls each way.
BENCHMARK(BM_SmallCalls)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lh::bench

BENCHMARK_MAIN();
