// The SQL side of the provider against bare client-library code doing the
// same database work, measured in the same run:
//   QueryToPacket  200,000 rows into a packet vs a bare fetch of the rows (goal <= 1.10)
//   ApplyInserts   a 20,000-row insert delta vs a bare prepared-insert loop in one transaction (goal <= 1.25)
//   PacketMemory   peak resident bytes while building a packet vs the packet's size (goal <= 1.25)
#include <benchmark/benchmark.h>
#include <firebird/Interface.h>
#include <ibase.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "bare_client.h"
#include "bench_report.h"
#include "bench_database.h"
#include "resident_memory.h"
#include "platform/packet/binary_packet.h"
#include "platform/packet/provider.h"
#include "platform/sql/query.h"
#include "platform/sqlpacket/query_packet.h"
#include "platform/sqlpacket/sql_resolver.h"

namespace lh::bench {
namespace {

struct Setup {
  BenchDatabase db;
  std::unique_ptr<BareClient> bare;
  Setup() {
    db.create_table("SUB");
    db.fill("SUB", kQueryRows);
    bare = std::make_unique<BareClient>(db.path());
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

packet::PacketBuffer QueryIntoPacket(Setup& s) {
  sql::Query q(s.db.connection());
  q.set_sql("SELECT * FROM SUB");
  q.open();
  auto packet = sqlpacket::query_to_packet_buffer(q);
  q.close();
  return packet;
}

void BM_QueryToPacket(benchmark::State& state) {
  Setup& s = setup();
  // One untimed round of each side first: the first reads of the freshly
  // filled table warm the engine's cache.
  s.bare->fetch_all("SELECT * FROM SUB");
  QueryIntoPacket(s);
  Elapsed ours, bare;
  for (auto _ : state) {
    Moment t0 = Moment::now();
    long rows = s.bare->fetch_all("SELECT * FROM SUB");
    Moment t1 = Moment::now();
    auto packet = QueryIntoPacket(s);
    Moment t2 = Moment::now();
    benchmark::DoNotOptimize(packet.data());
    if (rows != kQueryRows) state.SkipWithError("wrong row count");
    bare.add(t0, t1);
    ours.add(t1, t2);
  }
  report(state, "QueryToPacket 200000 rows (s)", ours, bare, 1.10);
}

// An insert delta of `rows` rows for the table SUB's fields.
std::vector<std::uint8_t> insert_delta(int rows) {
  Setup& s = setup();
  sql::Query q(s.db.connection());
  q.set_sql("SELECT FIRST " + std::to_string(rows) + " * FROM SUB");
  q.open();
  packet::DataPacket p = packet::decode_binary(sqlpacket::query_to_packet(q));
  for (auto& row : p.rows) row.state = packet::rsInserted;
  p.mark_delta();
  return packet::encode_binary(p);
}

void recreate(const std::string& table) {
  sql::Connection& c = setup().db.connection();
  c.execute_direct("DROP TABLE " + table);
  setup().db.create_table(table);
}

void time_bare_inserts(Setup& s, Elapsed& bare) {
  Moment t0 = Moment::now();
  s.bare->insert_rows("BARE_INS", kInsertRows);
  bare.add(t0, Moment::now());
}

void BM_ApplyInserts(benchmark::State& state) {
  Setup& s = setup();
  s.db.create_table("BARE_INS");
  s.db.create_table("DELTA_INS");
  std::vector<std::uint8_t> delta = insert_delta(kInsertRows);
  Elapsed ours, bare;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    recreate("BARE_INS");
    recreate("DELTA_INS");
    state.ResumeTiming();
    // Alternate which side runs first so neither pays for the other's leftovers.
    bool bare_first = (++round % 2) == 1;
    if (bare_first) time_bare_inserts(s, bare);
    Moment t1 = Moment::now();
    sql::Query q(s.db.connection());
    q.set_sql("Select * from DELTA_INS WHERE 1<>1");
    q.open();
    sqlpacket::SqlResolver resolver = sqlpacket::SqlResolver::for_query(q);
    packet::ApplyResult result =
        packet::Provider({packet::UpdateMode::where_key_only, true}).apply_updates(delta, resolver, -1);
    Moment t2 = Moment::now();
    if (!bare_first) time_bare_inserts(s, bare);
    if (result.error_count != 0) state.SkipWithError("delta rows failed");
    ours.add(t1, t2);
  }
  report(state, "ApplyInserts 20000 rows (s)", ours, bare, 1.25);
}

// The packet is built in the buffer that is handed on (a COM byte array in
// the server), so the peak is the packet and what the fetch holds besides.
void BM_PacketMemory(benchmark::State& state) {
  Setup& s = setup();
  double peak = 0, size = 0;
  for (auto _ : state) {
    sql::Query q(s.db.connection());
    q.set_sql("SELECT * FROM SUB");
    q.open();
    packet::PacketBuffer packet;
    peak = static_cast<double>(resident_peak_of([&] { packet = sqlpacket::query_to_packet_buffer(q); }));
    size = static_cast<double>(packet.size());
  }
  report(state, "PacketMemory peak vs packet (bytes)", peak, size, 1.25);
}

BENCHMARK(BM_QueryToPacket)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyInserts)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PacketMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lh::bench

BENCHMARK_MAIN();
