// Encoding and decoding a 200,000-row packet, each against a reference
// measured in the same run:
//   - encode: the streaming writer against a bare loop that copies the same
//     values into a byte buffer (what any row fetch costs at least);
//   - decode: the decoder against building the same rows of values
//     directly from the source arrays;
//   - peak resident memory of an encode against the packet's size (goal:
//     at most 1.25x): the rows go straight into the buffer that is handed
//     on, grown in place.
// The ratios are printed as counters and once more at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/sql/resident_memory.h"
#include "platform/packet/binary_packet.h"

using namespace lh::packet;

// ---- the rows ----------------------------------------------------------------

namespace {

constexpr int kRows = 200000;

struct Source {
  std::vector<std::int32_t> id;
  std::vector<std::string> code, name;
  std::vector<std::int64_t> price;  // NUMERIC(18,4)
  std::vector<double> qty;
  std::vector<std::int32_t> day;
  std::vector<bool> qty_null;
};

const Source& source() {
  static const Source s = [] {
    Source s;
    const std::string gbk = "\xD4\xEC\xBC\xDB\xB6\xA8\xB6\xEE";  // 造价定额
    for (int i = 0; i < kRows; ++i) {
      s.id.push_back(i);
      s.code.push_back(std::to_string(1000000 + i));
      s.name.push_back(gbk + std::to_string(i) + gbk);
      s.price.push_back(static_cast<std::int64_t>(i) * 12345);
      s.qty.push_back(i * 0.25);
      s.day.push_back(738000 + i % 1000);
      s.qty_null.push_back(i % 10 == 0);
    }
    return s;
  }();
  return s;
}

std::vector<FieldDef> fields() {
  return {FieldDef::make("ID", FieldType::ftInteger, 0, kKeyFieldFlags),
          FieldDef::make("CODE", FieldType::ftString, 20),
          FieldDef::make("NAME", FieldType::ftString, 60),
          FieldDef::make("PRICE", FieldType::ftFMTBcd, 18, kDefaultProviderFlags, 4),
          FieldDef::make("QTY", FieldType::ftFloat),
          FieldDef::make("DAY", FieldType::ftDate)};
}

PacketBuffer encode_rows() {
  const Source& s = source();
  PacketWriter w(fields());
  for (int i = 0; i < kRows; ++i) {
    w.begin_row();
    w.put_integer(s.id[i]);
    w.put_text(s.code[i]);
    w.put_text(s.name[i]);
    w.put_decimal(Decimal{s.price[i], 4});
    if (s.qty_null[i]) {
      w.put_null();
    } else {
      w.put_floating(s.qty[i]);
    }
    w.put_date(Date{s.day[i]});
    w.end_row();
  }
  return w.finish_buffer();
}

// The least any fetch into a packet costs: every value copied once into a
// growing byte buffer, with no checks and no layout.
std::vector<std::uint8_t> bare_copy() {
  const Source& s = source();
  std::vector<std::uint8_t> out;
  auto put = [&](const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  for (int i = 0; i < kRows; ++i) {
    put(&s.id[i], 4);
    put(s.code[i].data(), s.code[i].size());
    put(s.name[i].data(), s.name[i].size());
    put(&s.price[i], 8);
    if (!s.qty_null[i]) put(&s.qty[i], 8);
    put(&s.day[i], 4);
  }
  return out;
}

std::vector<Row> bare_rows() {
  const Source& s = source();
  std::vector<Row> rows(kRows);
  for (int i = 0; i < kRows; ++i) {
    rows[i].values = {Value::integer(s.id[i]), Value::text(s.code[i]), Value::text(s.name[i]),
                      Value::decimal(Decimal{s.price[i], 4}),
                      s.qty_null[i] ? Value() : Value::floating(s.qty[i]), Value::date(Date{s.day[i]})};
  }
  return rows;
}

double g_encode_ns = 0, g_bare_ns = 0, g_decode_ns = 0, g_rows_ns = 0, g_memory_ratio = 0;

void BM_EncodeReferenceBareCopy(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bare_copy());
}

void BM_Encode200kRows(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto p = encode_rows();
    bytes = p.size();
    benchmark::DoNotOptimize(p.data());
  }
  state.counters["packet_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_DecodeReferenceBuildRows(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bare_rows());
}

void BM_Decode200kRows(benchmark::State& state) {
  const PacketBuffer packet = encode_rows();
  for (auto _ : state) benchmark::DoNotOptimize(decode_binary(packet.bytes()));
}

void BM_EncodePeakMemory(benchmark::State& state) {
  for (auto _ : state) {
    PacketBuffer p;
    const std::size_t peak = lh::bench::resident_peak_of([&] { p = encode_rows(); });
    const double ratio = static_cast<double>(peak) / static_cast<double>(p.size());
    state.counters["peak_over_packet"] = ratio;
    g_memory_ratio = ratio;
  }
}

// Keeps the mean time of a run for the summary.
class Summary : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const double ns = r.GetAdjustedRealTime();
      const std::string n = r.benchmark_name();
      if (n.find("EncodeReference") != std::string::npos) g_bare_ns = ns;
      else if (n.find("Encode200k") != std::string::npos) g_encode_ns = ns;
      else if (n.find("DecodeReference") != std::string::npos) g_rows_ns = ns;
      else if (n.find("Decode200k") != std::string::npos) g_decode_ns = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

BENCHMARK(BM_EncodeReferenceBareCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode200kRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeReferenceBuildRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode200kRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  source();  // build the rows outside the measurements
  benchmark::Initialize(&argc, argv);
  Summary reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (g_bare_ns > 0) std::printf("encode / bare copy: %.2fx\n", g_encode_ns / g_bare_ns);
  if (g_rows_ns > 0) std::printf("decode / building the rows: %.2fx\n", g_decode_ns / g_rows_ns);
  std::printf("encode peak memory / packet size: %.2fx (goal <= 1.25x)%s\n", g_memory_ratio,
              g_memory_ratio <= 1.25 ? "" : "  ** over goal **");
  benchmark::Shutdown();
}
