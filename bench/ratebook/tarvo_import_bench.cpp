// The import of another vendor's price file with 50 000 price rows and its
// save as a price file, against the Jet engine's own time to read those
// rows and write the same saved file (every tenth row maps to a library
// material and is written twice, as the save does). Goal: within 2x.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "bench/common/bench_support.h"
#include "platform/jet/database.h"
#include "ratebook/core/import/import_save.h"
#include "ratebook/core/import/tarvo_import.h"
#include "ratebook/core/price_layout.h"

namespace {

namespace fs = std::filesystem;
using namespace lh::ratebook;
using lh::jet::Database;

// Row i carries code 100000 + i, so the source codes run from 100000 to 149999.
constexpr int kRows = 50000;
constexpr int kLibrary = 5000;

// The input files, shared by both benchmarks. The folder also takes the files they write, so it
// has to outlive every run.
struct Files {
  lh::bench::ScratchFolder folder;
  fs::path source, mapping, library;
  Files();
};

Files::Files() {
  Files& out = *this;
  {
    out.source = out.folder.path() / "bulletin.bgq";
    out.mapping = out.folder.path() / "TarvoToKelBm.txt";
    out.library = out.folder.path() / "系统库.mdb";
    Database src = Database::create(out.source.string());
    src.set_sync(false);
    src.execute("Create Table BGQ ([City] Varchar(50), [CountyBGQ] Varchar(50), [Year] Varchar(10), [Season] Varchar(10))");
    src.insert("BGQ", {{"City", std::string("福州市")}, {"CountyBGQ", std::string("2024年第3期")}});
    src.execute("Create Table JiXiePrice ([库编码] Varchar(20), [库名称] Varchar(100), [库规格] Varchar(50), "
                "[库单位] Varchar(20), [单价] Double)");
    static const char* names[] = {"水泥", "中砂", "碎石", "钢筋", "沥青", "木材", "柴油", "石灰"};
    // The stream is flushed and closed when the block ends, so the mapping is complete on disk
    // before a benchmark can read it.
    std::ofstream mapping(out.mapping);
    for (int i = 0; i < kRows; ++i) {
      const std::string code = std::to_string(100000 + i);
      src.insert("JiXiePrice", {{"库编码", code},
                                {"库名称", std::string(names[i % 8]) + " " + std::to_string(i)},
                                {"库规格", std::string("规格 ") + std::to_string(i % 50)},
                                {"库单位", std::string(i % 2 ? "t" : "m3")},
                                {"单价", 1.5 + i % 9000}});
      // Every tenth row maps to a library code: row 0 gives 100000=1, row 10 gives 100010=2 and
      // row 49990 gives 149990=5000. The 5,000 mapped rows thus hit each library code once, and
      // the modulo keeps them in range if kRows grows.
      if (i % 10 == 0) mapping << code << "=" << (i / 10) % kLibrary + 1 << "\r\n";
    }
    Database lib = Database::create(out.library.string());
    lib.set_sync(false);
    lib.execute("Create Table 基价表 ([Code] Integer, [Name] Varchar(50), [Unit] Varchar(20), [iValue] Money, "
                "[isKey] Bit, [isNew] Bit, [iType] Integer)");
    // Codes start at 1 and end at kLibrary, the same range the mapping lines point into.
    for (int c = 1; c <= kLibrary; ++c)
      lib.insert("基价表", {{"Code", std::int64_t{c}}, {"Name", "部颁材料 " + std::to_string(c)}, {"Unit", std::string("t")},
                           {"iType", std::int64_t{3}}});
  }
}

// Built on the first call and kept until the program exits. Both benchmarks call it ahead of their
// timing loop, so filling the databases is not measured.
const Files& files() {
  static const Files f;
  return f;
}

// Removes what the previous iteration left, so each one starts without a target; a file that does
// not exist yet is no error.
fs::path fresh_target(const char* name) {
  const fs::path p = files().folder.path() / name;
  fs::remove(p);
  return p;
}

void BM_ImportAndSave(benchmark::State& state) {
  const Files& f = files();
  for (auto _ : state) {
    const fs::path target = fresh_target("import.mdb");
    // Buffer and connection are new in every iteration, so no iteration starts with rows or an
    // open file from the one before.
    ImportBuffer buffer;
    TarvoImportRequest request{f.source, f.mapping, f.folder.path(), {}};
    import_tarvo_file(request, buffer);
    SaveConnection connection;
    state.counters["records"] = static_cast<double>(save_import_buffer(buffer, {target, true}, f.library, connection));
  }
}

// The engine alone: read every price row, write the same records into a new
// price file, flush it once.
void BM_JetReadAndWrite(benchmark::State& state) {
  const Files& f = files();
  for (auto _ : state) {
    const fs::path target = fresh_target("engine.mdb");
    const Database src = Database::open(f.source.string(), Database::Access::ReadOnly);
    // The values are used by position below, in the column order of JiXiePrice: 1 name, 2
    // specification, 3 unit, 4 price.
    const std::vector<lh::jet::Record> rows = src.read_all("JiXiePrice");
    Database out = Database::create(target.string());
    out.set_sync(false);
    out.execute(kCreatePriceTable);
    std::int64_t written = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& v = rows[i].values;
      // The code is rebuilt from the row's position instead of parsed from v[0]. Currency counts
      // ten-thousandths, so a price of 1.5 becomes 15000; the prices all end in .5, so the cast
      // cuts nothing off.
      const lh::jet::NamedValues record = {{"FID", std::int64_t{1}},
                                           {"Code", std::int64_t{100000} + static_cast<std::int64_t>(i)},
                                           {"Name", v[1]},
                                           {"Guige", v[2]},
                                           {"Unit", v[3]},
                                           {"DJValue", lh::jet::Currency{static_cast<std::int64_t>(std::get<double>(v[4]) * 10000)}}};
      out.insert(kPriceTable, record);
      ++written;
      // The second write of each mapped row: 50,000 rows give 55,000 records.
      if (i % 10 == 0) {
        out.insert(kPriceTable, record);
        ++written;
      }
    }
    // With sync off during the inserts, this one flush puts the disk's cost into the measured
    // time. fsync acts on the file, so a separate read-only descriptor will do.
    const int fd = ::open(target.c_str(), O_RDONLY);
    ::fsync(fd);
    ::close(fd);
    state.counters["records"] = static_cast<double>(written);
  }
}

// Real time, because waiting for the disk would not show up as CPU time.
BENCHMARK(BM_ImportAndSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_JetReadAndWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  lh::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double mine = reporter.Seconds("BM_ImportAndSave"), engine = reporter.Seconds("BM_JetReadAndWrite");
  // A benchmark left out by a filter has no time, so the ratio is printed only when both ran.
  // Missing the goal does not change the exit code.
  if (mine > 0 && engine > 0)
    lh::bench::PrintRatio("import + save 50k / Jet read + write", mine / engine, "< 2", mine / engine < 2);
  benchmark::Shutdown();
  return 0;
}
