// The project object's tagged operations through the real library, as a
// client calls them on an object from GetProjInft, against bare
// client-library code running the same statements, in the same run:
//   SaveRcjSnapshot / RestoreRcjSnapshot of a file with 50,000 LIST_RCJ rows
//     vs the same statements run bare (goal <= 1.2)
//   QrySubItemsByWords over 100,000 sub-items vs a bare fetch of the same
//     two statements (goal <= 1.5, as for every packet-building read)
#include <benchmark/benchmark.h>
#include <filesystem>
#include <memory>
#include <string>

#include "../sql/bare_client.h"
#include "../sql/bench_report.h"
#include "private_library.h"
#include "platform/com/activation.h"
#include "platform/sql/connection.h"
#include "platform/text/encoding.h"
#include "server/interfaces.h"
#include "server/project_files/upgrade.h"
#include "server/tests/fixtures/database_fixtures.h"
#include "server/tests/fixtures/temp_folder.h"
#include "server/module/type_library.h"

namespace lh::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kRcjRows = 50000;
constexpr int kSubItems = 100000;
constexpr const char* kWords = "挖运 RGWY1";

// A project file with one list file of 50,000 resource rows and a library
// of 100,000 sub-items with two wastage rows each, opened as a client opens it.
struct Installation {
  fixtures::TempFolder folder{"lh-proj-bench"};
  fs::path project = folder / "project.fdb";
  std::unique_ptr<BareClient> bare;
  server::IKelCostServer* srv = nullptr;
  server::IKelProj* proj = nullptr;

  Installation() {
    fixtures::create_empty_project_database(project);
    // Filled bare: the blocks' ":i" are variables, not parameters.
    bare = std::make_unique<BareClient>(project.string());
    bare->execute(text::utf8_to_cp936(
        "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN "
        "WHILE (i < " + std::to_string(kRcjRows) + ") DO BEGIN "
        "INSERT INTO LIST_RCJ (ID, FID, LISTID, RCJID, RCJNAME, UNIT, YSUSE, YSPRICE) "
        "VALUES (:i, 1, 1, :i, '材料' || :i, 't', :i * 0.5, 100 + :i); i = i + 1; END END").c_str());
    bare->execute(std::string(server::Version55Statement()).c_str());
    bare->execute(text::utf8_to_cp936(
        "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN "
        "WHILE (i < 1000) DO BEGIN INSERT INTO DE_LIST VALUES (:i, '定额' || :i, 0, 0, 1); i = i + 1; END "
        "i = 0; WHILE (i < 100) DO BEGIN "
        "INSERT INTO DE_LISTDEDJ VALUES (:i, '工料' || :i, '工日', 1.5, 1, 0, :i, 1); i = i + 1; END "
        "i = 0; WHILE (i < " + std::to_string(kSubItems) + ") DO BEGIN "
        "INSERT INTO DE_SUBLIST VALUES ('1-' || :i, IIF(MOD(:i, 2) = 0, '人工挖运土方', '机械打眼') || :i, "
        "IIF(MOD(:i, 3) = 0, '1000m3', 'm3'), 'RGWY' || :i, MOD(:i, 1000), :i, 1, 1.0, 100, NULL, 1); "
        "INSERT INTO DE_WASTAGEVALUE VALUES (:i, MOD(:i, 100), 1, 1.5, 1); "
        "INSERT INTO DE_WASTAGEVALUE VALUES (:i, MOD(:i + 1, 100), 2, 2.5, 1); i = i + 1; END END").c_str());

    RegisterPrivateLibrary(LEDGERHUB_LIBRARY, folder.path());
    void* p = nullptr;
    if (com::Failed(com::CoCreateInstance(server::CLSID_KelCostServer, nullptr, server::IID_IKelCostServer, &p)))
      throw std::runtime_error("cannot create the cost server");
    srv = static_cast<server::IKelCostServer*>(p);
    com::Bstr name(text::utf8_to_utf16(project.string()));
    if (com::Failed(srv->GetProjInft(name.get(), &proj))) throw std::runtime_error("cannot open the project");
  }
};

Installation& installation() {
  static Installation i;
  return i;
}

bool Exec(std::int32_t tag, const com::Variant& param) {
  com::Variant ignored;
  return com::Succeeded(installation().proj->Exec(tag, param, &ignored));
}

// Runs ours and the bare statements in turns, alternating which goes first
// so neither pays for the other's leftovers; `prepare` runs untimed before each.
template <class Prepare, class Ours, class Bare>
void Compare(benchmark::State& state, const char* what, double goal, Prepare prepare, Ours ours, Bare bare) {
  double ours_time = 0, bare_time = 0;
  int round = 0;
  for (auto _ : state) {
    bool bare_first = (++round % 2) == 1;
    for (int side = 0; side < 2; ++side) {
      bool run_bare = (side == 0) == bare_first;
      state.PauseTiming();
      prepare();
      state.ResumeTiming();
      auto t0 = Clock::now();
      bool ok = run_bare ? (bare(), true) : ours();
      (run_bare ? bare_time : ours_time) += seconds(t0, Clock::now());
      if (!ok) state.SkipWithError("the call failed");
    }
  }
  report(state, what, ours_time, bare_time, goal);
}

void BM_SaveRcjSnapshot(benchmark::State& state) {
  Installation& in = installation();
  Compare(
      state, "SaveRcjSnapshot 50000 rows (s)", 1.2, [] {},
      [] { return Exec(3333, com::Variant::Int(1)); },
      [&] {
        in.bare->fetch_all("select count(*) from list_rcj where Fid=1");
        in.bare->execute("delete from list_rcjex  where Fid=1");
        in.bare->execute("insert into list_rcjex select * from list_rcj where Fid=1");
      });
}

void BM_RestoreRcjSnapshot(benchmark::State& state) {
  Installation& in = installation();
  in.bare->execute("delete from list_rcjex");
  in.bare->execute("insert into list_rcjex select * from list_rcj where Fid=1");
  Compare(
      state, "RestoreRcjSnapshot 50000 rows (s)", 1.2,
      // The restore appends: the client removes the file's rows first.
      [&] { in.bare->execute("delete from list_rcj where Fid=1"); },
      [] { return Exec(123456, com::Variant::Int(1)); },
      [&] { in.bare->execute("insert into list_rcj select * from list_rcjex where Fid=1"); });
}

void BM_QrySubItemsByWords(benchmark::State& state) {
  Installation& in = installation();
  com::SAFEARRAY* psa = com::SafeArrayCreateVector(com::VT_VARIANT, 0, 2);
  std::int32_t i = 0;
  com::Variant sysid = com::Variant::Int(1), words = com::Variant::Text(text::utf8_to_utf16(kWords));
  com::SafeArrayPutElement(psa, &i, &sysid);
  i = 1;
  com::SafeArrayPutElement(psa, &i, &words);
  com::Variant param = com::Variant::Array(psa);
  const std::string sub_items = text::utf8_to_cp936(
      "SELECT A.*, B.NAME AS ITEMNAME FROM DE_SUBLIST A INNER JOIN DE_List B  ON A.DEXMID = B.Code  WHERE A.SYSID = 1 "
      "AND (a.code Like '%挖运%' or a.name Like '%挖运%' or UPPER(a.namejp) like '%挖运%' or a.Unit like '%挖运%') and "
      "(a.code Like '%RGWY1%' or a.name Like '%RGWY1%' or UPPER(a.namejp) like '%RGWY1%' or a.Unit like '%RGWY1%') "
      "order by a.code");
  const std::string wastage = text::utf8_to_cp936(
      "SELECT A.DeCode, a.rcjcode, a.sysid, a.iwastagevalue, c.name,  c.ivalue, c.unit, c.itype, c.iskey   from "
      "de_wastagevalue a  inner join de_sublist b on a.decode = b.dezmid AND a.SYSID = B.SYSID  left join DE_Listdedj "
      "c on a.rcjcode = c.code AND a.SYSID = c.SYSID   WHERE A.SYSID = 1  AND (b.code Like '%挖运%' or b.name Like "
      "'%挖运%' or UPPER(b.namejp) like '%挖运%' or b.Unit like '%挖运%') and (b.code Like '%RGWY1%' or b.name Like "
      "'%RGWY1%' or UPPER(b.namejp) like '%RGWY1%' or b.Unit like '%RGWY1%') order by a.decode,  cast(a.rcjcode as "
      "integer)");
  Compare(
      state, "QrySubItemsByWords 100000 sub-items (s)", 1.5, [] {}, [&] { return Exec(1111, param); },
      [&] {
        in.bare->fetch_all(sub_items.c_str());
        in.bare->fetch_all(wastage.c_str());
      });
}

BENCHMARK(BM_SaveRcjSnapshot)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreRcjSnapshot)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QrySubItemsByWords)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lh::bench

BENCHMARK_MAIN();
