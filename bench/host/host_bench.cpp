// ledgerhubd against the same steps run in process, measured in the same run:
//   QrySysData of 200,000 rows through the host (plain HTTP and HTTPS on
//   loopback, replies read as lhcall --connect reads them) vs lhcall's step
//   runner in this process (goal <= 2)
//   10,000 small Exec calls through the host vs in process (goal <= 0.5 ms a call)
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "../sql/bench_database.h"
#include "../sql/bench_report.h"
#include "../server/private_library.h"
#include "host/tests/host_process.h"
#include "tools/lhcall/script_runner.h"

namespace lh::bench {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kCreate = R"({"create": "LedgerHub.KelCostServer", "as": "srv"})";
const std::string kQuery = R"({"call": "srv.QrySysData", "args": ["SUB", "CODE", null]})";
const std::string kSmallExec = R"({"call": "srv.Exec", "args": [99999, 1]})";
constexpr int kSmallCalls = 10000;

struct Installation {
  BenchDatabase db;
  std::unique_ptr<host::testing::HostProcess> plain, tls;
  lhcall::ScriptRunner runner;

  Installation() {
    db.create_table("SUB");
    db.fill("SUB", kQueryRows);
    fs::create_symlink("bench.fdb", db.folder() / "KELCOSTSYSTEM.FDB");
    RegisterPrivateLibrary(LEDGERHUB_LIBRARY, db.folder());
    plain = std::make_unique<host::testing::HostProcess>(
        host::testing::HostOptions{db.folder() / "plain", db.folder(), "127.0.0.1:0", false, {}});
    tls = std::make_unique<host::testing::HostProcess>(
        host::testing::HostOptions{db.folder() / "tls", db.folder(), "127.0.0.1:0", true, {}});
    runner.Run(json::parse(kCreate));
  }
};

Installation& installation() {
  static Installation i;
  return i;
}

// A session of a host, its replies parsed line by line as lhcall --connect does.
class Remote {
 public:
  explicit Remote(const host::testing::HostProcess& host) : http_(host.url()) {
    http_.set_ca_cert_path(host.certificate().c_str());
    http_.set_read_timeout(600, 0);
    http_.set_keep_alive(true);
    http_.set_tcp_nodelay(true);
    httplib::Headers auth = {httplib::make_basic_authentication_header(host::testing::HostProcess::kUser,
                                                                        host::testing::HostProcess::kPassword)};
    token_ = json::parse(http_.Post("/v1/sessions", auth, std::string(), "application/json")->body)["token"];
    Run(kCreate);
  }
  ~Remote() { http_.Delete("/v1/sessions/" + token_); }
  std::size_t Run(const std::string& step) {
    auto r = http_.Post("/v1/sessions/" + token_ + "/steps", step + "\n", "application/x-ndjson");
    if (!r || r->status != 200) throw std::runtime_error("the host refused the step");
    std::istringstream in(r->body);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line); ++lines) benchmark::DoNotOptimize(json::parse(line));
    return lines;
  }

 private:
  httplib::Client http_;
  std::string token_;
};

void Rows(benchmark::State& state, bool tls) {
  Installation& in = installation();
  Remote remote(tls ? *in.tls : *in.plain);
  Elapsed ours, local;
  for (auto _ : state) {
    Moment t0 = Moment::now();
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
  const double per_call_ms = ours / static_cast<double>(state.iterations()) / kSmallCalls * 1e3;
  const double local_ms = local / static_cast<double>(state.iterations()) / kSmallCalls * 1e3;
  state.counters["ms_per_call"] = per_call_ms;
  std::printf("Exec through the host (HTTPS, one request a call): %.3f ms a call, in process %.4f ms, ratio %.1f (goal <= 0.5 ms a call)%s\n",
              per_call_ms, local_ms, per_call_ms / local_ms, per_call_ms <= 0.5 ? "" : "  ** over goal **");
}

BENCHMARK(BM_RowsHttp)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowsHttps)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallCalls)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lh::bench

BENCHMARK_MAIN();
