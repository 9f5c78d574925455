// The cost server's tagged operations through the real library, called
// through IDispatch as a dispatch client calls them, against bare
// client-library code running the same statements in the same run:
//   QrySubItemPage  100,000 sub-items of one library paged 50 at a time with
//                   their wastage rows: the time per page at the first, the
//                   middle and the last page (FIRST/SKIP walks the skipped
//                   rows, so the cost grows with the offset); the same page
//                   statements run bare on this database and on a copy whose
//                   DE_SUBLIST has no index on CODE (neither its (SYSID, CODE)
//                   primary key nor one of its own), to show what the index
//                   that the ordering walks is worth
//   GetSubItemNameUnit  10,000 one-row lookups (tag 116) against the same
//                   statement run bare, prepared once, one transaction a call
//                   (goal <= 1.5), and prepared afresh every call
#include <benchmark/benchmark.h>
#include <firebird/Interface.h>
#include <ibase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../sql/bare_client.h"
#include "../sql/bench_report.h"
#include "private_library.h"
#include "platform/com/activation.h"
#include "platform/com/guid.h"
#include "platform/sql/query.h"
#include "platform/text/encoding.h"
#include "server/interfaces.h"
#include "server/tests/fixtures/database_fixtures.h"
#include "server/tests/fixtures/temp_folder.h"
#include "server/module/type_library.h"

namespace lh::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kSubItems = 100000;
constexpr int kPageSize = 50;
constexpr int kPages = kSubItems / kPageSize;
constexpr int kLookups = 10000;

std::string code_of(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "S%06d", i);
  return buf;
}

// An attachment of bare client-library code to the embedded engine.
Firebird::IAttachment* attach(Firebird::IMaster* master, Firebird::ThrowStatusWrapper& st, const std::string& path,
                              bool async_writes = false) {
  Firebird::IXpbBuilder* dpb = master->getUtilInterface()->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0);
  dpb->insertString(&st, isc_dpb_user_name, "SYSDBA");
  dpb->insertString(&st, isc_dpb_config, "Providers=Engine12");
  if (async_writes) dpb->insertInt(&st, isc_dpb_force_write, 0);
  Firebird::IProvider* provider = master->getDispatcher();
  Firebird::IAttachment* att =
      provider->attachDatabase(&st, path.c_str(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
  provider->release();
  dpb->dispose();
  return att;
}

// Every commit, even of a transaction that only read, writes the
// transaction inventory; with forced writes each one waits for the disk,
// which would drown what is measured. Both sides run on the same setting.
void use_async_writes(const fs::path& file) {
  Firebird::IMaster* master = Firebird::fb_get_master_interface();
  Firebird::IStatus* raw = master->getStatus();
  Firebird::ThrowStatusWrapper st(raw);
  attach(master, st, file.string(), true)->detach(&st);
  raw->dispose();
}

// The quota tables of the fixtures, library 1 filled with kSubItems
// sub-items under 1,000 items, two wastage rows each and their two entries.
void fill_system_database(const fs::path& file, bool drop_sub_item_key) {
  fixtures::create_database(file, {"domains.sql", "quota_tables.sql"});
  use_async_writes(file);
  sql::Connection con("conFill");
  fixtures::configure_connection(con, file);
  if (drop_sub_item_key) {
    sql::Query pk(con);
    pk.set_sql("SELECT TRIM(RDB$CONSTRAINT_NAME) FROM RDB$RELATION_CONSTRAINTS WHERE RDB$RELATION_NAME = "
               "'DE_SUBLIST' AND RDB$CONSTRAINT_TYPE = 'PRIMARY KEY'");
    pk.open();
    std::string name = std::get<std::string>(pk.fields()[0].value());
    pk.close();
    con.execute_direct("ALTER TABLE DE_SUBLIST DROP CONSTRAINT " + name);
  }
  // GetSubItemNameUnit looks a code up in every library at once; the copy
  // without the key has no index on CODE at all.
  if (!drop_sub_item_key) con.execute_direct("CREATE INDEX DE_SUBLIST_CODE ON DE_SUBLIST (CODE)");
  sql::TransactionDesc desc{1};
  con.start_transaction(desc);
  con.execute_direct("INSERT INTO SYSDICT VALUES (1, 'bench', 'bench', 1)");
  con.execute_direct("INSERT INTO DE_LISTDEDJ VALUES ('1', '" + text::utf8_to_cp936("人工") + "', 'd', 106.28, 1, 1, 1, 1)");
  con.execute_direct("INSERT INTO DE_LISTDEDJ VALUES ('2', '" + text::utf8_to_cp936("水泥") + "', 't', 420.5, 2, 0, 2, 1)");
  sql::Query item(con);
  item.set_sql("INSERT INTO DE_LIST VALUES (:CODE, :NAME, 1, 0, 1)");
  for (int i = 1; i <= 1000; ++i) {
    item.param("CODE").set(sql::FieldType::ftInteger, std::int64_t{i});
    item.param("NAME").set(sql::FieldType::ftString, text::utf8_to_cp936("土方工程") + std::to_string(i));
    item.execute();
  }
  sql::Query sub(con), wastage(con);
  sub.set_sql("INSERT INTO DE_SUBLIST (CODE, NAME, UNIT, NAMEJP, DEXMID, DEZMID, DEFAULTFLNO, DE999, SYSID) "
              "VALUES (:CODE, :NAME, '1000m3', 'RGWYPTT', :DEXMID, :DEZMID, 1, 1.0, 1)");
  wastage.set_sql("INSERT INTO DE_WASTAGEVALUE VALUES (:DECODE, :RCJCODE, :SORTID, 1.5, 1)");
  const std::string name = text::utf8_to_cp936("人工挖运普通土第");
  for (int i = 0; i < kSubItems; ++i) {
    sub.param("CODE").set(sql::FieldType::ftString, code_of(i));
    sub.param("NAME").set(sql::FieldType::ftString, name + std::to_string(i));
    sub.param("DEXMID").set(sql::FieldType::ftInteger, std::int64_t{i % 1000 + 1});
    sub.param("DEZMID").set(sql::FieldType::ftInteger, std::int64_t{i});
    sub.execute();
    for (int e = 1; e <= 2; ++e) {
      wastage.param("DECODE").set(sql::FieldType::ftInteger, std::int64_t{i});
      wastage.param("RCJCODE").set(sql::FieldType::ftString, std::to_string(e));
      wastage.param("SORTID").set(sql::FieldType::ftInteger, std::int64_t{e});
      wastage.execute();
    }
  }
  con.commit(desc);
  con.close();
}

struct Installation {
  fixtures::TempFolder folder{"lh-exec-bench"};
  fs::path system_db = folder / "KELCOSTSYSTEM.FDB";
  fs::path unkeyed_db = folder / "unkeyed.fdb";
  com::IDispatch* disp = nullptr;
  com::DISPID exec_id = 0;

  Installation() {
    fill_system_database(system_db, false);
    fill_system_database(unkeyed_db, true);
    RegisterPrivateLibrary(LEDGERHUB_LIBRARY, folder.path());
    void* p = nullptr;
    if (com::Failed(com::CoCreateInstance(server::CLSID_KelCostServer, nullptr, com::IID_IDispatch, &p)))
      throw std::runtime_error("cannot create the cost server");
    disp = static_cast<com::IDispatch*>(p);
    std::u16string member = u"Exec";
    com::OLECHAR* names[] = {member.data()};
    if (com::Failed(disp->GetIDsOfNames(com::IID_NULL, names, 1, 0, &exec_id))) throw std::runtime_error("no Exec");
  }

  // exec(tag, param) through Invoke; false when the call failed.
  bool exec(std::int32_t tag, const com::VARIANT& param, com::Variant& result) {
    com::Variant args[2] = {com::Variant(param), com::Variant::Int(tag)};
    com::DISPPARAMS params;
    params.rgvarg = args;
    params.cArgs = 2;
    com::EXCEPINFO info;
    com::HRESULT hr = disp->Invoke(exec_id, com::IID_NULL, 0, com::DISPATCH_METHOD, &params, &result, &info, nullptr);
    if (com::Failed(hr) && info.bstrDescription)
      std::fprintf(stderr, "Exec %d: %s\n", tag, text::utf16_to_utf8(com::BstrView(info.bstrDescription)).c_str());
    com::ClearExcepInfo(info);
    return com::Succeeded(hr);
  }
};

Installation& installation() {
  static Installation i;
  return i;
}

com::Variant page_param(int page) {
  com::SAFEARRAY* psa = com::SafeArrayCreateVector(com::VT_VARIANT, 0, 6);
  com::Variant values[] = {com::Variant::Int(1),     com::Variant::Int(0),         com::Variant::Text(u""),
                           com::Variant::Int(page),  com::Variant::Int(kPageSize), com::Variant::Bool(true)};
  for (std::int32_t i = 0; i < 6; ++i) com::SafeArrayPutElement(psa, &i, &values[i]);
  return com::Variant::Array(psa);
}

// The two statements of one page as the operation runs them.
std::string page_statement(int page) {
  return "SELECT FIRST " + std::to_string(kPageSize) + " SKIP " + std::to_string(page * kPageSize) +
         " A.*, B.NAME AS ITEMNAME FROM DE_SUBLIST A INNER JOIN DE_List B  ON A.DEXMID = B.Code AND A.SYSID = B.SYSID "
         " WHERE A.SYSID = 1 order by A.CODE";
}
std::string wastage_statement(int page) {
  std::string codes;
  for (int i = page * kPageSize; i < (page + 1) * kPageSize; ++i) codes += (codes.empty() ? "'" : ",'") + code_of(i) + "'";
  return "SELECT A.DeCode, a.rcjcode, a.sysid, a.iwastagevalue, c.name,  c.ivalue, c.unit, c.itype, c.iskey   from "
         "de_wastagevalue a  inner join de_sublist b on a.decode = b.dezmid AND a.SYSID = B.SYSID  left join "
         "DE_Listdedj c on a.rcjcode = c.code AND a.SYSID = c.SYSID   WHERE A.SYSID = 1 and b.code in (" +
         codes + ")  order by a.decode,  cast(a.rcjcode as integer) ";
}

void BM_SubItemPages(benchmark::State& state) {
  Installation& in = installation();
  BareClient keyed(in.system_db.string()), unkeyed(in.unkeyed_db.string());
  constexpr int kRounds = 10;
  for (auto _ : state) {
    for (int page : {0, kPages / 2, kPages - 1}) {
      double ours = 0, bare = 0, bare_unkeyed = 0;
      com::Variant param = page_param(page);
      for (int r = 0; r < kRounds; ++r) {
        auto t0 = Clock::now();
        com::Variant pair;
        if (!in.exec(107, param, pair)) state.SkipWithError("the page failed");
        auto t1 = Clock::now();
        long rows = keyed.fetch_all(page_statement(page).c_str()) + keyed.fetch_all(wastage_statement(page).c_str());
        auto t2 = Clock::now();
        unkeyed.fetch_all(page_statement(page).c_str());
        unkeyed.fetch_all(wastage_statement(page).c_str());
        auto t3 = Clock::now();
        if (rows != kPageSize * 3) state.SkipWithError("the bare page has the wrong rows");
        ours += seconds(t0, t1);
        bare += seconds(t1, t2);
        bare_unkeyed += seconds(t2, t3);
      }
      std::string what = "QrySubItemPage page " + std::to_string(page) + " of " + std::to_string(kPages) +
                         " with wastage rows (ms/page)";
      report(state, what.c_str(), ours * 1000 / kRounds, bare * 1000 / kRounds, 1.5);
      std::printf("  the same statements bare without an index on CODE: %.4g ms/page\n",
                  bare_unkeyed * 1000 / kRounds);
    }
  }
}

// The lookup of tag 116 in bare client-library code: one transaction per
// call, the statement prepared once or for every call.
class BareLookup {
 public:
  explicit BareLookup(const std::string& path)
      : master_(Firebird::fb_get_master_interface()), raw_(master_->getStatus()), st_(raw_) {
    att_ = attach(master_, st_, path);
  }
  ~BareLookup() {
    release();
    att_->detach(&st_);
    raw_->dispose();
  }
  // NAME and UNIT of the first row with that code, read into `out`.
  bool lookup(const std::string& code, bool prepare_each_call, std::string& out) {
    Firebird::ITransaction* tra = att_->startTransaction(&st_, 0, nullptr);
    if (!stmt_ || prepare_each_call) {
      release();
      stmt_ = att_->prepare(&st_, tra, 0, "SELECT NAME, UNIT FROM DE_SUBLIST WHERE CODE=?", 3,
                            Firebird::IStatement::PREPARE_PREFETCH_METADATA);
      in_ = stmt_->getInputMetadata(&st_);
      out_ = stmt_->getOutputMetadata(&st_);
      in_msg_.assign(in_->getMessageLength(&st_), 0);
      out_msg_.assign(out_->getMessageLength(&st_), 0);
    }
    std::uint16_t n = static_cast<std::uint16_t>(code.size());
    unsigned char* p = in_msg_.data() + in_->getOffset(&st_, 0);
    std::memcpy(p, &n, 2);
    std::memcpy(p + 2, code.data(), n);
    Firebird::IResultSet* rs = stmt_->openCursor(&st_, tra, in_, in_msg_.data(), out_, 0);
    bool found = rs->fetchNext(&st_, out_msg_.data()) == Firebird::IStatus::RESULT_OK;
    if (found) {
      for (unsigned i = 0; i < 2; ++i) {
        const unsigned char* v = out_msg_.data() + out_->getOffset(&st_, i);
        std::uint16_t len;
        std::memcpy(&len, v, 2);
        out.assign(reinterpret_cast<const char*>(v + 2), len);
      }
    }
    rs->close(&st_);
    tra->commit(&st_);
    return found;
  }

 private:
  void release() {
    if (in_) in_->release();
    if (out_) out_->release();
    if (stmt_) stmt_->free(&st_);
    in_ = out_ = nullptr;
    stmt_ = nullptr;
  }
  Firebird::IMaster* master_;
  Firebird::IStatus* raw_;
  Firebird::ThrowStatusWrapper st_;
  Firebird::IAttachment* att_ = nullptr;
  Firebird::IStatement* stmt_ = nullptr;
  Firebird::IMessageMetadata* in_ = nullptr;
  Firebird::IMessageMetadata* out_ = nullptr;
  std::vector<unsigned char> in_msg_, out_msg_;
};

void BM_SubItemNameUnit(benchmark::State& state) {
  Installation& in = installation();
  BareLookup bare(in.system_db.string());
  std::vector<com::Variant> codes;
  for (int i = 0; i < kLookups; ++i) codes.push_back(com::Variant::Text(text::utf8_to_utf16(code_of(i * 7 % kSubItems))));
  for (auto _ : state) {
    std::string out;
    auto t0 = Clock::now();
    for (const auto& code : codes) {
      com::Variant values;
      if (!in.exec(116, code, values)) state.SkipWithError("the lookup failed");
    }
    auto t1 = Clock::now();
    for (int i = 0; i < kLookups; ++i) bare.lookup(code_of(i * 7 % kSubItems), false, out);
    auto t2 = Clock::now();
    for (int i = 0; i < kLookups; ++i) bare.lookup(code_of(i * 7 % kSubItems), true, out);
    auto t3 = Clock::now();
    report(state, "GetSubItemNameUnit 10000 calls vs bare prepared once (s)", seconds(t0, t1), seconds(t1, t2), 1.5);
    std::printf("  bare, prepared for every call: %.4g s (ours / that: %.2f)\n", seconds(t2, t3),
                seconds(t0, t1) / seconds(t2, t3));
  }
}

BENCHMARK(BM_SubItemPages)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubItemNameUnit)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lh::bench

BENCHMARK_MAIN();
