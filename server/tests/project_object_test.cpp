// The project object and its hand-out, the password and the lock check,
// through the real library.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "common/md5.h"
#include "platform/com/activation.h"
#include "platform/packet/binary_packet.h"
#include "platform/packet/client_data_set.h"
#include "platform/packet/packet_file.h"
#include "platform/sql/query.h"
#include "platform/text/encoding.h"
#include "server/tests/fixtures/database_fixtures.h"
#include "server/tests/packed_project.h"
#include "server/tests/server_install.h"
#include "server/module/type_library.h"
#include "server/variant_args.h"

namespace lh::server::testing {
namespace {

using com::Variant;
using packet::DataPacket;
namespace fs = std::filesystem;

// Interface calls take BSTRs, so the path goes from UTF-8 to UTF-16. The project files here have
// Chinese names, so a plain byte-by-byte widening would name a different file.
com::Bstr Name(const fs::path& p) { return com::Bstr(text::utf8_to_utf16(p.string())); }

class ProjectObject : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trace path goes into the environment before the server and any project object exist, so
    // no statement can run ahead of it. TearDown unsets it because the environment outlives the
    // fixture.
    trace_file_ = install_ / "trace.jsonl";
    ::setenv("LEDGERHUB_TRACE_SQL", trace_file_.c_str(), 1);
    project_ = install_.MakeProjectDatabase("工程.fdb");
    srv_ = install_.NewCostServer();
  }
  void TearDown() override {
    srv_->Release();
    ::unsetenv("LEDGERHUB_TRACE_SQL");
  }

  // Hands the caller a reference that it must Release. A failure is only recorded with EXPECT, so
  // a test that cannot go on with a null pointer has to assert on the result itself.
  IKelProj* Open(const fs::path& file) {
    IKelProj* proj = nullptr;
    com::HRESULT hr = srv_->GetProjInft(Name(file).get(), &proj);
    EXPECT_EQ(hr, com::S_OK) << LastErrorDescription();
    return proj;
  }

  // `index` names the key fields and `cond` is either text or an array of conditions; an empty
  // variant leaves either out. An empty result becomes a packet without rows, so callers can count
  // rows directly.
  DataPacket Query(IKelProj* proj, std::u16string_view table, const com::VARIANT& index, const com::VARIANT& cond) {
    Variant ret;
    com::Bstr name(table);
    EXPECT_EQ(proj->QryData(name.get(), index, cond, &ret), com::S_OK) << LastErrorDescription();
    return ret.vt == com::VT_EMPTY ? DataPacket{} : DecodePacket(ret);
  }

  // The delta of LIST_V rows inserted with these IDs and CODEs (none: NULL).
  Variant Inserts(IKelProj* proj, std::initializer_list<std::pair<int, const char*>> rows) {
    packet::ClientDataSet cds;
    cds.load(Query(proj, u"LIST_V", Text(u"ID"), Variant()));
    for (const auto& [id, code] : rows) {
      cds.append();
      cds.set_value("ID", packet::Value::integer(id));
      if (code) cds.set_value("CODE", packet::Value::text(code));
      cds.post();
    }
    return EncodePacket(cds.delta());
  }

  // Rereads the whole trace on each call, so the result covers everything since the test began.
  // Only lines of the conProj connection are kept; a trace file that does not exist yet gives an
  // empty list.
  std::vector<std::string> Statements() {
    std::ifstream in(trace_file_);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
      if (line.find("\"conn\":\"conProj\"") != std::string::npos) out.push_back(line);
    return out;
  }
  // Call it straight after the query under test, since any later conProj statement takes its
  // place. With no statements it returns an empty string, so a search fails the expectation
  // instead of reading past the end.
  std::string LastStatement() {
    auto all = Statements();
    return all.empty() ? "" : all.back();
  }


  ServerInstall install_;
  fs::path trace_file_, project_;
  // A raw counted reference: SetUp obtains it and TearDown gives it back, so tests must not
  // release it themselves.
  IKelCostServer* srv_ = nullptr;
};

TEST_F(ProjectObject, QueriesRunTheExactStatements) {
  IKelProj* proj = Open(project_);
  ASSERT_TRUE(proj);
  EXPECT_EQ(Query(proj, u"LIST_V", Variant(), Variant()).rows.size(), 2u);
  // The space after the table name is part of the expected text: it is there even when no
  // condition follows.
  EXPECT_NE(LastStatement().find(R"("sql":"SELECT * FROM LIST_V ")"), std::string::npos) << LastStatement();

  // A text condition is appended unchanged. Its own leading space follows the one after the table
  // name, hence the two spaces before WHERE in the expected statement.
  DataPacket ordered = Query(proj, u"LIST_V", Variant(), Text(u" WHERE UNIT = 'm2' ORDER BY ID"));
  EXPECT_EQ(ordered.rows.size(), 1u);
  EXPECT_NE(LastStatement().find(R"("sql":"SELECT * FROM LIST_V  WHERE UNIT = 'm2' ORDER BY ID")"), std::string::npos);

  // NOSUCH is not a field of the table, and the query must still succeed with ID marked as key.
  // The condition array becomes `ID = :ID`, with its last element, 2, bound as the parameter
  // instead of being written into the SQL.
  DataPacket one = Query(proj, u"LIST_V", Array({Text(u"ID"), Text(u"NOSUCH")}),
                         Array({Array({Variant::Int(3), Text(u"ID"), Variant::Int(1), Variant::Int(2)})}));
  ASSERT_EQ(one.rows.size(), 1u);
  EXPECT_EQ(one.rows[0].values[one.field_index("NAME")].as_text(), Gbk("沥青混凝土面层"));
  EXPECT_EQ(one.fields[one.field_index("ID")].provider_flags(), packet::kKeyFieldFlags);
  EXPECT_NE(LastStatement().find(R"("sql":"SELECT * FROM LIST_V  WHERE   ID = :ID ","params":{"ID":2})"),
            std::string::npos)
      << LastStatement();
  proj->Release();
}

TEST_F(ProjectObject, UploadsFindRowsOnlyByTheKeysTheyCarry) {
  IKelProj* proj = Open(project_);
  packet::ClientDataSet cds;
  // Without an index argument no field is flagged as key, and the delta made from this packet
  // inherits that. This is what makes the modification below fail while the insert, which has no
  // row to find, goes through.
  cds.load(Query(proj, u"LIST_V", Variant(), Variant()));  // no key fields
  cds.first();
  cds.edit();
  cds.set_value("QUANTITY", packet::Value::floating(1.0));
  cds.post();
  cds.append();
  cds.set_value("ID", packet::Value::integer(3));
  cds.set_value("NAME", packet::Value::text(Gbk("桥梁涵洞")));
  cds.post();
  Variant ret;
  // Lower case on purpose: the statement looked for at the end of the test has the table name in
  // upper case.
  com::Bstr table(u"list_v");
  ASSERT_EQ(proj->UplData(table.get(), EncodePacket(cds.delta()), &ret), com::S_OK) << LastErrorDescription();
  DataPacket errors = DecodePacket(ret);
  EXPECT_EQ(errors.rows.size(), 1u) << "the modification has no key to find its row";
  EXPECT_EQ(ScalarOf(project_, "SELECT COUNT(*) FROM LIST_V WHERE NAME = '桥梁涵洞'"), 1) << "the insert applied";
  EXPECT_EQ(ScalarOf(project_, "SELECT COUNT(*) FROM LIST_V WHERE QUANTITY = 1"), 0);
  auto statements = Statements();
  EXPECT_TRUE(std::any_of(statements.begin(), statements.end(), [](const std::string& s) {
    // The condition 1<>1 is never true, so this select returns the table's columns without any
    // rows.
    return s.find(R"("sql":"Select * from LIST_V WHERE 1<>1")") != std::string::npos;
  }));
  proj->Release();
}

TEST_F(ProjectObject, BatchesCommitTogetherOrNotAtAll) {
  IKelProj* proj = Open(project_);
  Variant delta = Inserts(proj, {{10, nullptr}});
  Variant ret;
  EXPECT_EQ(proj->UplBatchData(Array({Text(u"LIST_V"), Text(u"LIST_V")}), Array({delta}), &ret), com::E_UNEXPECTED);
  EXPECT_EQ(LastErrorDescription(), "数据库更新失败！");
  EXPECT_EQ(ScalarOf(project_, "SELECT COUNT(*) FROM LIST_V"), 2) << "rolled back";

  EXPECT_EQ(proj->UplBatchData(Array({Text(u"NO_SUCH_TABLE"), Text(u"LIST_V")}), Array({Variant(), delta}), &ret),
            com::S_OK)
      << LastErrorDescription();
  EXPECT_EQ(ret.vt, com::VT_EMPTY);
  EXPECT_EQ(ScalarOf(project_, "SELECT COUNT(*) FROM LIST_V"), 3) << "only the second table, with a delta, applied";
  proj->Release();
}

// One refused row (a CODE longer than its column) fails the batch, and the
// valid rows of the same and of the other delta are rolled back with it.
TEST_F(ProjectObject, BatchWithARejectedRowIsRolledBackWhole) {
  IKelProj* proj = Open(project_);
  Variant valid = Inserts(proj, {{10, nullptr}});
  Variant with_refused = Inserts(proj, {{11, "1-1"}, {12, "a-code-longer-than-twenty"}});
  Variant ret;
  EXPECT_EQ(proj->UplBatchData(Array({Text(u"LIST_V"), Text(u"LIST_V")}), Array({valid, with_refused}), &ret),
            com::E_UNEXPECTED);
  EXPECT_EQ(LastErrorDescription(), "数据库更新失败！");
  EXPECT_EQ(ScalarOf(project_, "SELECT COUNT(*) FROM LIST_V"), 2) << "rolled back";
  proj->Release();
}

TEST_F(ProjectObject, GetProjPropReadsTwelvePropertiesAsTheyAre) {
  IKelProj* proj = Open(project_);
  Variant ret;
  ASSERT_EQ(proj->GetProjProp(&ret), com::S_OK) << LastErrorDescription();
  // The properties carry no names, so callers depend on their position; the checks below fix both
  // the position and the variant type.
  auto props = ArrayElements(ret);
  ASSERT_TRUE(props);
  ASSERT_EQ(props->size(), 12u);
  EXPECT_EQ((*props)[0].value.vt, com::VT_BSTR);
  EXPECT_EQ(com::BstrView((*props)[1].value.bstrVal), u"京港高速公路改扩建工程");
  EXPECT_EQ((*props)[2].value.vt, com::VT_I4);
  EXPECT_EQ((*props)[7].value.vt, com::VT_DATE);
  EXPECT_EQ(com::BstrView((*props)[9].value.bstrVal), text::utf8_to_utf16(Md5Hex(""))) << "an empty PWD";
  EXPECT_EQ((*props)[10].value.lVal, 12);
  EXPECT_EQ((*props)[11].value.vt, com::VT_I4) << "GclJD, not the cost server's constant byte";

  // With no row to read, the call still has to return usable values: an empty string for text and
  // 0.0 for the date, not nulls or an error.
  fixtures::run_script_on(project_, "DELETE FROM PROJPROP;");
  ASSERT_EQ(proj->GetProjProp(&ret), com::S_OK) << "an empty property table is no failure";
  props = ArrayElements(ret);
  EXPECT_EQ(com::BstrView((*props)[0].value.bstrVal), u"");
  EXPECT_EQ((*props)[8].value.date, 0.0);
  proj->Release();
}

TEST_F(ProjectObject, SetProjPropWritesTheEditTimeOrFailsWithItsMessage) {
  IKelProj* proj = Open(project_);
  Variant ret;
  std::vector<Variant> eight(8, Text(u"x"));
  // Element 8, the ninth, is the edit time. Eight elements leave it out, and the next array has it
  // as text that is no date; both must fail.
  Variant short_array = Array({eight[0], eight[1], eight[2], eight[3], eight[4], eight[5], eight[6], eight[7]});
  EXPECT_EQ(proj->SetProjProp(short_array, &ret), com::E_UNEXPECTED);
  EXPECT_EQ(LastErrorDescription(), "数据库更新失败！");
  Variant not_date = Array({eight[0], eight[1], eight[2], eight[3], eight[4], eight[5], eight[6], eight[7], Text(u"soon")});
  EXPECT_EQ(proj->SetProjProp(not_date, &ret), com::E_UNEXPECTED);

  com::DateParts when{2025, 6, 30, 17, 45, 0};
  Variant props = Array({eight[0], eight[1], eight[2], eight[3], eight[4], eight[5], eight[6], eight[7],
                         Variant::Date(com::DateFromParts(when))});
  ASSERT_EQ(proj->SetProjProp(props, &ret), com::S_OK) << LastErrorDescription();
  EXPECT_EQ(ret.vt, com::VT_EMPTY);
  EXPECT_EQ(ScalarOf(project_, "SELECT COUNT(*) FROM PROJPROP WHERE LASTEDTTIME = '2025-06-30 17:45:00'"), 1);
  proj->Release();
}

TEST_F(ProjectObject, StateFollowsTheConnection) {
  // Before any OpenProj there is no file to reconnect to.
  com::CLSID clsid;
  ASSERT_EQ(com::CLSIDFromProgID(u"LedgerHub.KelProj", &clsid), com::S_OK);
  IKelProj* fresh = nullptr;
  // Created directly, not through GetProjInft, because the cost server hands out objects that
  // already have a file open.
  ASSERT_EQ(com::CoCreateInstance(clsid, nullptr, IID_IKelProj, reinterpret_cast<void**>(&fresh)), com::S_OK);
  Variant ret;
  com::Bstr table(u"LIST_V");
  EXPECT_EQ(fresh->QryData(table.get(), Variant(), Variant(), &ret), com::E_UNEXPECTED);
  EXPECT_FALSE(LastErrorDescription().empty());
  EXPECT_EQ(fresh->CloseDB(), com::S_OK) << "closing a closed connection does nothing";

  EXPECT_EQ(fresh->OpenProj(Name(install_ / "missing.fdb").get()), com::E_UNEXPECTED);
  // rfind with position 0 tests for a prefix, so the detail after the colon is free to vary.
  EXPECT_EQ(LastErrorDescription().rfind("文件打开失败:", 0), 0u);

  // The failed open above must not spoil the object: the same instance now opens a valid file.
  ASSERT_EQ(fresh->OpenProj(Name(project_).get()), com::S_OK) << LastErrorDescription();
  ASSERT_EQ(fresh->CloseDB(), com::S_OK);
  // CloseDB drops the connection but not the file name, so the next query can connect again by
  // itself.
  EXPECT_EQ(Query(fresh, u"PROJPROP", Variant(), Variant()).rows.size(), 1u) << "a call after CloseDB reopens the file";
  fresh->Release();
}

TEST_F(ProjectObject, HandOutGivesIndependentObjectsAndPassesFailuresOn) {
  IKelProj* a = Open(project_);
  IKelProj* b = Open(project_);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  // Both objects are open on the same file. Closing and releasing one must leave the other's
  // connection working, which a shared connection would not.
  ASSERT_EQ(a->CloseDB(), com::S_OK);
  a->Release();
  EXPECT_EQ(Query(b, u"LIST_V", Variant(), Variant()).rows.size(), 2u);
  b->Release();

  // A non-null start value, so that the null check below proves the failing call cleared the
  // pointer. It points at nothing and must never be used or released.
  IKelProj* none = reinterpret_cast<IKelProj*>(0x1);
  EXPECT_EQ(srv_->GetProjInft(Name(install_ / "missing.fdb").get(), &none), com::E_UNEXPECTED);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(LastErrorDescription().rfind("文件打开失败:", 0), 0u) << "OpenProj's own description";
}

TEST_F(ProjectObject, OpeningAPackedFileUnpacksItFirst) {
  std::string plain = ReadAll(project_);
  Pack(project_);
  IKelProj* proj = Open(project_);
  ASSERT_TRUE(proj);
  EXPECT_EQ(Query(proj, u"LIST_V", Variant(), Variant()).rows.size(), 2u);
  proj->Release();
  // Looks at the file on disk once the object is released: unpacking replaces the content in
  // place, not in a copy elsewhere.
  EXPECT_NE(ReadAll(project_).substr(0, 2), std::string("\x01\x03", 2));
}

TEST_F(ProjectObject, PasswordAndLockCheckFollowTheirRules) {
  VARIANT_BOOL done = com::VARIANT_TRUE;
  auto empty = install_.MakeProjectDatabase("空.fdb");
  fixtures::run_script_on(empty, "DELETE FROM PROJPROP; DELETE FROM LIST_V;");

  // The caller does the hashing: the digest passed in is found unchanged in the PWD column.
  com::Bstr digest(text::utf8_to_utf16(Md5Hex("secret")));
  ASSERT_EQ(srv_->SetProjPwd(Name(empty).get(), digest.get(), &done), com::S_OK);
  EXPECT_EQ(done, com::VARIANT_TRUE);
  EXPECT_EQ(ScalarOf(empty, "SELECT COUNT(*) FROM PROJPROP WHERE PWD = '" + Md5Hex("secret") + "'"), 1)
      << "an empty property table gets one row";

  // SetProjPwd reports a file it cannot use through the flag, while the call itself returns S_OK.
  // Callers must therefore check `done` as well as the HRESULT.
  ASSERT_EQ(srv_->SetProjPwd(Name(install_ / "missing.fdb").get(), digest.get(), &done), com::S_OK);
  EXPECT_EQ(done, com::VARIANT_FALSE);
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // next call opens the file.
  std::ofstream(install_ / "text.fdb") << "not a database";
  ASSERT_EQ(srv_->SetProjPwd(Name(install_ / "text.fdb").get(), digest.get(), &done), com::S_OK);
  EXPECT_EQ(done, com::VARIANT_FALSE);

  // Starts as false, so the true expected below can only come from the call.
  VARIANT_BOOL locked = com::VARIANT_FALSE;
  ASSERT_EQ(srv_->GeProjLock(Name(project_).get(), &locked), com::S_OK) << LastErrorDescription();
  EXPECT_EQ(locked, com::VARIANT_TRUE) << "DLLHX1 -1 and DLLHX2 empty: the empty value reads as 0";
  // This file has no rows in LIST_V, so there is nothing to make it locked.
  ASSERT_EQ(srv_->GeProjLock(Name(empty).get(), &locked), com::S_OK);
  EXPECT_EQ(locked, com::VARIANT_FALSE);
  // Equal values do not lock: -1 against -1 gives false, whereas -1 against an empty value, read
  // as 0, gave true above.
  fixtures::run_script_on(empty, "INSERT INTO LIST_V (ID, DLLHX1, DLLHX2) VALUES (1, -1, -1);");
  ASSERT_EQ(srv_->GeProjLock(Name(empty).get(), &locked), com::S_OK);
  EXPECT_EQ(locked, com::VARIANT_FALSE);
  // Unlike SetProjPwd, the lock check fails with an HRESULT and a description. A missing file has
  // its own message; a file without LIST_V gets the opening-failure prefix.
  EXPECT_EQ(srv_->GeProjLock(Name(install_ / "missing.fdb").get(), &locked), com::E_UNEXPECTED);
  EXPECT_EQ(LastErrorDescription(), "没有找到数据库文件！");
  fixtures::run_script_on(empty, "DROP TABLE LIST_V;");
  EXPECT_EQ(srv_->GeProjLock(Name(empty).get(), &locked), com::E_UNEXPECTED);
  EXPECT_EQ(LastErrorDescription().rfind("打开文件失败:", 0), 0u);

  // Neither unpacks a packed file.
  Pack(project_);
  // Taken after packing, so the comparison at the end shows that neither call rewrote the file.
  // Left packed, it fails both calls, each in its own way: one through the flag, the other through
  // the HRESULT.
  std::string packed = ReadAll(project_);
  ASSERT_EQ(srv_->SetProjPwd(Name(project_).get(), digest.get(), &done), com::S_OK);
  EXPECT_EQ(done, com::VARIANT_FALSE);
  EXPECT_EQ(srv_->GeProjLock(Name(project_).get(), &locked), com::E_UNEXPECTED);
  EXPECT_EQ(LastErrorDescription().rfind("打开文件失败:", 0), 0u);
  EXPECT_EQ(ReadAll(project_), packed);
}

}  // namespace
}  // namespace lh::server::testing
