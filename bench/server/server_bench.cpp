// The cost server's system-table calls, made through the real library as a
// client makes them, against bare client-library code doing the same
// database work, measured in the same run:
//   QrySysData  200,000 rows into a packet vs a bare fetch of the rows (goal <= 1.10)
//   UplSysData  a 20,000-row insert delta vs a bare prepared-insert loop in one transaction (goal <= 1.10)
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "../sql/bare_client.h"
#include "../sql/bench_database.h"
#include "../sql/bench_report.h"
#include "platform/com/activation.h"
#include "platform/packet/binary_packet.h"
#include "platform/packet/packet_file.h"
#include "server/interfaces.h"
#include "server/module/type_library.h"

namespace lh::bench {
namespace {

namespace fs = std::filesystem;
// The bench database as the system database of a private installation of
// the library, registered in a registry file of its own.
struct Installation {
  BenchDatabase db;
  std::unique_ptr<BareClient> bare;
  server::IKelCostServer* srv = nullptr;

  Installation() {
    db.create_table("SUB");
    db.fill("SUB", kQueryRows);
    db.create_table("BARE_INS");
    db.create_table("DELTA_INS");
    fs::copy_file(LEDGERHUB_LIBRARY, db.folder() / "libledgerhub.so");
    fs::create_symlink("bench.fdb", db.folder() / "KELCOSTSYSTEM.FDB");
    ::setenv("LEDGERHUB_REGISTRY", (db.folder() / "classes.reg").c_str(), 1);
    void* library = ::dlopen((db.folder() / "libledgerhub.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    auto reg = library ? reinterpret_cast<com::DllRegisterServerFn>(::dlsym(library, "DllRegisterServer")) : nullptr;
    if (!reg || com::Failed(reg())) throw std::runtime_error("cannot register the library");
    void* p = nullptr;
    if (com::Failed(com::CoCreateInstance(server::CLSID_KelCostServer, nullptr, server::IID_IKelCostServer, &p)))
      throw std::runtime_error("cannot create the cost server");
    srv = static_cast<server::IKelCostServer*>(p);
    bare = std::make_unique<BareClient>(db.path());
  }
};

Installation& installation() {
  static Installation i;
  return i;
}

void BM_QrySysData(benchmark::State& state) {
  Installation& in = installation();
  com::Bstr table(u"SUB");
  // One untimed round of each side first: the server attaches the database
  // at its first system-table call (the reference did when it was made), and
  // the first reads of the freshly filled table warm the engine's cache.
  {
    com::Variant first;
    in.bare->fetch_all("SELECT * FROM SUB");
    if (com::Failed(in.srv->QrySysData(table.get(), com::Variant(), com::Variant(), &first)))
      state.SkipWithError("the query failed");
  }
  Elapsed ours, bare;
  for (auto _ : state) {
    Moment t0 = Moment::now();
    long rows = in.bare->fetch_all("SELECT * FROM SUB");
    Moment t1 = Moment::now();
    com::Variant packet;
    com::HRESULT hr = in.srv->QrySysData(table.get(), com::Variant(), com::Variant(), &packet);
    Moment t2 = Moment::now();
    if (com::Failed(hr) || rows != kQueryRows) state.SkipWithError("the query failed");
    bare.add(t0, t1);
    ours.add(t1, t2);
  }
  report(state, "QrySysData 200000 rows (s)", ours, bare, 1.10);
}

// An insert delta of `rows` rows of table SUB, for a table of its shape.
com::Variant InsertDelta(int rows) {
  Installation& in = installation();
  com::Bstr table(u"SUB");
  com::Variant packet;
  std::string count = std::to_string(rows);
  std::u16string condition = u"ROWS " + std::u16string(count.begin(), count.end());
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  if (com::Failed(in.srv->QrySysData(table.get(), com::Variant(), com::Variant::Text(condition), &packet)) ||
      !com::ByteArrayView(packet, &data, &size))
    throw std::runtime_error("cannot read the rows for the delta");
  packet::DataPacket p = packet::decode_packet({data, size});
  for (auto& row : p.rows) row.state = packet::rsInserted;
  p.mark_delta();
  auto bytes = packet::encode_binary(p);
  return com::ByteArrayVariant(bytes.data(), bytes.size());
}

void Recreate(const std::string& table) {
  Installation& in = installation();
  in.db.connection().execute_direct("DROP TABLE " + table);
  in.db.create_table(table);
}

void BM_UplSysData(benchmark::State& state) {
  Installation& in = installation();
  com::Variant delta = InsertDelta(kInsertRows);
  com::Bstr table(u"DELTA_INS");
  Elapsed ours, bare;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The server's statement cache holds the table: it lets go when the
    // query is pointed elsewhere.
    com::Variant ignored;
    com::Bstr other(u"SUB");
    in.srv->QrySysData(other.get(), com::Variant(), com::Variant::Text(u"WHERE 1=0"), &ignored);
    Recreate("BARE_INS");
    Recreate("DELTA_INS");
    state.ResumeTiming();
    // Alternate which side runs first so neither pays for the other's leftovers.
    bool bare_first = (++round % 2) == 1;
    auto time_bare = [&] {
      Moment t0 = Moment::now();
      in.bare->insert_rows("BARE_INS", kInsertRows);
      bare.add(t0, Moment::now());
    };
    if (bare_first) time_bare();
    Moment t1 = Moment::now();
    com::Variant errors;
    com::HRESULT hr = in.srv->UplSysData(table.get(), delta, &errors);
    Moment t2 = Moment::now();
    if (!bare_first) time_bare();
    if (com::Failed(hr) || errors.vt != com::VT_NULL) state.SkipWithError("the upload failed");
    ours.add(t1, t2);
  }
  report(state, "UplSysData 20000 rows (s)", ours, bare, 1.10);
}

BENCHMARK(BM_QrySysData)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UplSysData)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lh::bench

BENCHMARK_MAIN();
