// The SQL side of the provider against bare client-library code doing the
// same database work, measured in the same run:
//   QueryToPacket  200,000 rows into a packet vs a bare fetch of the rows (goal <= 1.5)
//   ApplyInserts   a 20,000-row insert delta vs a bare prepared-insert loop in one transaction (goal <= 1.5)
//   PacketMemory   peak bytes held while building a packet vs the packet's size (goal <= 2)
#include <benchmark/benchmark.h>
#include <firebird/Interface.h>
#include <ibase.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "allocation_counter.h"
#include "bench_database.h"
#include "platform/packet/binary_packet.h"
#include "platform/packet/provider.h"
#include "platform/sql/query.h"
#include "platform/sqlpacket/query_packet.h"
#include "platform/sqlpacket/sql_resolver.h"

namespace lh::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kQueryRows = 200000;
constexpr int kInsertRows = 20000;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Bare client-library code on its own attachment.
class BareClient {
 public:
  explicit BareClient(const std::string& path)
      : master_(Firebird::fb_get_master_interface()), raw_(master_->getStatus()), st_(raw_) {
    Firebird::IUtil* util = master_->getUtilInterface();
    Firebird::IXpbBuilder* dpb = util->getXpbBuilder(&st_, Firebird::IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(&st_, isc_dpb_user_name, "SYSDBA");
    dpb->insertString(&st_, isc_dpb_config, "Providers=Engine12");
    Firebird::IProvider* provider = master_->getDispatcher();
    att_ = provider->attachDatabase(&st_, path.c_str(), dpb->getBufferLength(&st_), dpb->getBuffer(&st_));
    provider->release();
    dpb->dispose();
  }
  ~BareClient() {
    att_->detach(&st_);
    raw_->dispose();
  }

  long fetchAll(const char* sql) {
    Firebird::ITransaction* tra = att_->startTransaction(&st_, 0, nullptr);
    Firebird::IStatement* stmt = att_->prepare(&st_, tra, 0, sql, 3, Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    Firebird::IMessageMetadata* meta = stmt->getOutputMetadata(&st_);
    std::vector<unsigned char> row(meta->getMessageLength(&st_));
    Firebird::IResultSet* rs = stmt->openCursor(&st_, tra, nullptr, nullptr, meta, 0);
    long rows = 0;
    while (rs->fetchNext(&st_, row.data()) == Firebird::IStatus::RESULT_OK) ++rows;
    rs->close(&st_);
    meta->release();
    stmt->free(&st_);
    tra->commit(&st_);
    return rows;
  }

  void insertRows(const std::string& table, int rows) {
    Firebird::ITransaction* tra = att_->startTransaction(&st_, 0, nullptr);
    std::string sql = "INSERT INTO " + table + " (" + kColumns + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1)";
    Firebird::IStatement* stmt = att_->prepare(&st_, tra, 0, sql.c_str(), 3, 0);
    Firebird::IMessageMetadata* meta = stmt->getInputMetadata(&st_);
    std::vector<unsigned char> msg(meta->getMessageLength(&st_), 0);
    auto at = [&](unsigned i) { return msg.data() + meta->getOffset(&st_, i); };
    auto text = [&](unsigned i, const std::string& s) {
      std::uint16_t n = static_cast<std::uint16_t>(s.size());
      std::memcpy(at(i), &n, 2);
      std::memcpy(at(i) + 2, s.data(), n);
    };
    const std::string gbkName = "\xC8\xCB\xB9\xA4\xCD\xDA\xD4\xCB\xC6\xD5\xCD\xA8\xCD\xC1";
    for (int r = 0; r < rows; ++r) {
      text(0, "1-" + std::to_string(r));
      text(1, gbkName + std::to_string(r));
      text(2, "1000m3");
      text(3, "RGWYPTT");
      std::int32_t xm = r / 10, zm = r;
      std::memcpy(at(4), &xm, 4);
      std::memcpy(at(5), &zm, 4);
      double de = 1.0 + r % 7 * 0.01;
      std::memcpy(at(6), &de, 8);
      std::int64_t price = 123456 + r;
      std::memcpy(at(7), &price, 8);
      stmt->execute(&st_, tra, meta, msg.data(), nullptr, nullptr);
    }
    meta->release();
    stmt->free(&st_);
    tra->commit(&st_);
  }

 private:
  Firebird::IMaster* master_;
  Firebird::IStatus* raw_;
  Firebird::ThrowStatusWrapper st_;
  Firebird::IAttachment* att_ = nullptr;
};

struct Setup {
  BenchDatabase db;
  std::unique_ptr<BareClient> bare;
  Setup() {
    db.createTable("SUB");
    db.fill("SUB", kQueryRows);
    bare = std::make_unique<BareClient>(db.path());
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void report(benchmark::State& state, const char* what, double ours, double reference, double goal) {
  double ratio = ours / reference;
  state.counters["ours"] = ours;
  state.counters["reference"] = reference;
  state.counters["ratio"] = ratio;
  std::printf("%s: ours %.4g, reference %.4g, ratio %.2f (goal <= %.1f)%s\n", what, ours, reference, ratio, goal,
              ratio <= goal ? "" : "  ** over goal **");
}

void BM_QueryToPacket(benchmark::State& state) {
  Setup& s = setup();
  double ours = 0, bare = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    long rows = s.bare->fetchAll("SELECT * FROM SUB");
    auto t1 = Clock::now();
    sql::Query q(s.db.connection());
    q.setSql("SELECT * FROM SUB");
    q.open();
    auto packet = sqlpacket::queryToPacket(q);
    q.close();
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(packet.data());
    if (rows != kQueryRows) state.SkipWithError("wrong row count");
    bare += seconds(t0, t1);
    ours += seconds(t1, t2);
  }
  report(state, "QueryToPacket 200000 rows (s)", ours, bare, 1.5);
}

// An insert delta of `rows` rows for the table SUB's fields.
std::vector<std::uint8_t> insertDelta(int rows) {
  Setup& s = setup();
  sql::Query q(s.db.connection());
  q.setSql("SELECT FIRST " + std::to_string(rows) + " * FROM SUB");
  q.open();
  packet::DataPacket p = packet::decode_binary(sqlpacket::queryToPacket(q));
  for (auto& row : p.rows) row.state = packet::rsInserted;
  p.mark_delta();
  return packet::encode_binary(p);
}

void recreate(const std::string& table) {
  sql::Connection& c = setup().db.connection();
  c.executeDirect("DROP TABLE " + table);
  setup().db.createTable(table);
}

double timeBareInserts(Setup& s) {
  auto t0 = Clock::now();
  s.bare->insertRows("BARE_INS", kInsertRows);
  return seconds(t0, Clock::now());
}

void BM_ApplyInserts(benchmark::State& state) {
  Setup& s = setup();
  s.db.createTable("BARE_INS");
  s.db.createTable("DELTA_INS");
  std::vector<std::uint8_t> delta = insertDelta(kInsertRows);
  double ours = 0, bare = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    recreate("BARE_INS");
    recreate("DELTA_INS");
    state.ResumeTiming();
    // Alternate which side runs first so neither pays for the other's leftovers.
    bool bareFirst = (++round % 2) == 1;
    double bareTime = 0;
    if (bareFirst) bareTime = timeBareInserts(s);
    auto t1 = Clock::now();
    sql::Query q(s.db.connection());
    q.setSql("Select * from DELTA_INS WHERE 1<>1");
    q.open();
    sqlpacket::SqlResolver resolver = sqlpacket::SqlResolver::forQuery(q);
    packet::ApplyResult result =
        packet::Provider({packet::UpdateMode::where_key_only, true}).apply_updates(delta, resolver, -1);
    auto t2 = Clock::now();
    if (!bareFirst) bareTime = timeBareInserts(s);
    if (result.error_count != 0) state.SkipWithError("delta rows failed");
    bare += bareTime;
    ours += seconds(t1, t2);
  }
  report(state, "ApplyInserts 20000 rows (s)", ours, bare, 1.5);
}

void BM_PacketMemory(benchmark::State& state) {
  Setup& s = setup();
  double peak = 0, size = 0;
  for (auto _ : state) {
    sql::Query q(s.db.connection());
    q.setSql("SELECT * FROM SUB");
    q.open();
    std::size_t before = liveBytes();
    resetPeak();
    auto packet = sqlpacket::queryToPacket(q);
    peak = static_cast<double>(peakBytes() - before);
    size = static_cast<double>(packet.size());
  }
  report(state, "PacketMemory peak vs packet (bytes)", peak, size, 2.0);
}

BENCHMARK(BM_QueryToPacket)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyInserts)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PacketMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lh::bench

BENCHMARK_MAIN();
