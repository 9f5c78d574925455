// The system-table methods through the real library: queries with key flags
// and conditions, uploads of deltas and batches, as a client makes them.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/packet/binary_packet.h"
#include "platform/packet/client_data_set.h"
#include "platform/sql/query.h"
#include "platform/text/encoding.h"
#include "server/tests/fixtures/database_fixtures.h"
#include "server/tests/server_install.h"
#include "server/variant_args.h"

namespace lh::server::testing {
namespace {

using com::Variant;
using packet::DataPacket;

// Gives each test its own installation, system database and cost server, with the SQL trace going
// to a file. Calls go through srv_ as a client makes them, while CountRows reads through a
// separate connection and so sees only what the server has committed.
class SystemTables : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the server object is created, so its statements are traced from the first one on.
    trace_file_ = install_ / "trace.jsonl";
    ::setenv("LEDGERHUB_TRACE_SQL", trace_file_.c_str(), 1);
    system_db_ = install_.MakeSystemDatabase();
    srv_ = install_.NewCostServer();
  }
  void TearDown() override {
    // The object goes before install_ is destroyed, whose destructor unloads libraries no longer
    // in use.
    srv_->Release();
    ::unsetenv("LEDGERHUB_TRACE_SQL");
  }

  // Runs QrySysData and decodes the result. A failed call is reported and gives an empty packet,
  // so a test that then indexes into rows needs an ASSERT on their number first.
  DataPacket Query(std::u16string_view table, const com::VARIANT& index_field, const com::VARIANT& condition) {
    Variant ret;
    com::Bstr name(table);
    com::HRESULT hr = srv_->QrySysData(name.get(), index_field, condition, &ret);
    // The streamed text is evaluated only when the check fails, so a passing call does not touch
    // the thread's error.
    EXPECT_EQ(hr, com::S_OK) << LastErrorDescription();
    return com::Succeeded(hr) ? DecodePacket(ret) : DataPacket{};
  }

  // The statements the SQL trace recorded on conSys, in order.
  std::vector<std::string> SysStatements() {
    // Reads the whole trace again on each call and returns raw JSON lines, picked by a plain text
    // search; the result therefore covers everything since SetUp.
    std::vector<std::string> out;
    std::ifstream in(trace_file_);
    std::string line;
    while (std::getline(in, line)) {
      auto json = line;
      if (json.find("\"conn\":\"conSys\"") == std::string::npos) continue;
      out.push_back(json);
    }
    return out;
  }

  std::int64_t CountRows(const std::string& sql) { return ScalarOf(system_db_, sql); }

  ServerInstall install_;
  std::filesystem::path trace_file_, system_db_;
  IKelCostServer* srv_ = nullptr;
};

// Runs four queries, one for each form of condition, and then compares the traced statements with
// them in order. DE_LIST holds 7 rows, 2 with SYSID 2 and 5 with SYSID 1.
TEST_F(SystemTables, QueryMarksKeyFieldsAndRunsTheExactStatement) {
  DataPacket all = Query(u"DE_LIST", Text(u"CODE"), Variant());
  EXPECT_EQ(all.rows.size(), 7u);
  ASSERT_GE(all.field_index("CODE"), 0);
  EXPECT_EQ(all.fields[all.field_index("CODE")].provider_flags(), packet::kKeyFieldFlags);
  EXPECT_EQ(all.fields[all.field_index("NAME")].provider_flags(), packet::kDefaultProviderFlags);

  // Two keys by array, one of them absent from the table (ignored).
  DataPacket keyed = Query(u"DE_LIST", Array({Text(u"sysid"), Text(u"CODE"), Text(u"NOSUCH")}),
                           Array({Array({Variant::Int(3), Text(u"SYSID"), Variant::Int(1), Variant::Int(2)})}));
  EXPECT_EQ(keyed.rows.size(), 2u);
  EXPECT_EQ(keyed.fields[keyed.field_index("SYSID")].provider_flags(), packet::kKeyFieldFlags);

  // A text condition is appended to the SELECT as it stands, ORDER BY included.
  DataPacket text = Query(u"DE_LIST", Variant(), Text(u"WHERE SYSID=1 ORDER BY CODE"));
  ASSERT_EQ(text.rows.size(), 5u);
  EXPECT_EQ(text.rows[0].values[0].as_integer(), 1);
  EXPECT_EQ(text.rows[4].values[0].as_integer(), 201);

  DataPacket two = Query(u"DE_LIST", Variant(),
                         Array({Array({Variant::Int(3), Text(u"SYSID"), Variant::Int(1), Variant::Int(1)}),
                                Array({Variant::Int(1), Text(u"NAME"), Variant::Int(1), Text(u"路面工程")})}));
  ASSERT_EQ(two.rows.size(), 1u);
  EXPECT_EQ(two.rows[0].values[two.field_index("NAME")].as_text(), Gbk("路面工程"));

  auto statements = SysStatements();
  // Four queries give exactly four statements, so an extra one on conSys, say to look up fields,
  // would fail here.
  ASSERT_EQ(statements.size(), 4u);
  EXPECT_NE(statements[0].find(R"("sql":"SELECT * FROM DE_LIST ")"), std::string::npos) << statements[0];
  // The blanks are part of the check: three follow WHERE with one condition, four with two.
  EXPECT_NE(statements[1].find(R"("sql":"SELECT * FROM DE_LIST  WHERE   SYSID = :SYSID ")"), std::string::npos)
      << statements[1];
  // The last element of the condition reaches the database as the parameter SYSID with the value
  // 2, not as text in the statement.
  EXPECT_NE(statements[1].find(R"("SYSID":2)"), std::string::npos) << statements[1];
  EXPECT_NE(statements[2].find(R"("sql":"SELECT * FROM DE_LIST WHERE SYSID=1 ORDER BY CODE")"), std::string::npos);
  EXPECT_NE(statements[3].find(R"( WHERE    SYSID = :SYSID and NAME = :NAME ")"), std::string::npos) << statements[3];
}

// A client needs the field definitions even without rows: the rejected-row batch test below loads
// DE_SUBLIST with WHERE 1=0 just to append to it.
TEST_F(SystemTables, EmptyResultCarriesMetadata) {
  DataPacket none = Query(u"SYSDICT", Text(u"SYSID"), Text(u"WHERE 1=0"));
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.fields.size(), 4u);
  EXPECT_EQ(none.fields[1].name(), "NAME");
}

TEST_F(SystemTables, BadQueriesFailWithTheDatabasesMessage) {
  // The cases fail for different reasons: an unknown table, an unknown column, a text that does
  // not fit SYSID, and a condition with two elements in place of four. The message is only a
  // fragment to look for in the error description.
  struct Case {
    std::u16string table;
    Variant condition;
    std::string message;
  } cases[] = {
      {u"NO_SUCH_TABLE", Variant(), "NO_SUCH_TABLE"},
      {u"DE_LIST", Text(u"WHERE NOSUCHCOL = 1"), "NOSUCHCOL"},
      {u"DE_LIST", Array({Array({Variant::Int(3), Text(u"SYSID"), Variant::Int(1), Text(u"abc")})}), "SYSID"},
      {u"DE_LIST", Array({Array({Variant::Int(3), Text(u"SYSID")})}), "condition"},
  };
  for (auto& c : cases) {
    Variant ret;
    com::Bstr name(c.table);
    EXPECT_EQ(srv_->QrySysData(name.get(), Variant(), c.condition, &ret), com::E_UNEXPECTED);
    EXPECT_NE(LastErrorDescription().find(c.message), std::string::npos) << c.message;
    // On failure the result stays empty, so a client has no partial packet to misread.
    EXPECT_EQ(ret.vt, com::VT_EMPTY);
  }
  // The object still serves.
  EXPECT_EQ(Query(u"SYSDICT", Variant(), Variant()).rows.size(), 2u);
}

// Sends one delta with a change, a removal and an insert, then a second one in which one row can
// no longer be found, to show that a failing row comes back while the others are stored.
TEST_F(SystemTables, UploadAppliesTheDeltaByKeyAndReportsRowsThatFail) {
  packet::ClientDataSet cds;
  // Both key fields are named in the query because their flags travel with the packet into the
  // delta, where the upload takes its key from.
  cds.load(DecodePacket([&] {
    Variant ret;
    com::Bstr name(u"DE_LISTDEDJ");
    srv_->QrySysData(name.get(), Array({Text(u"CODE"), Text(u"SYSID")}),
                     Array({Array({Variant::Int(3), Text(u"SYSID"), Variant::Int(1), Variant::Int(1)})}), &ret);
    return ret;
  }()));
  ASSERT_EQ(cds.record_count(), 4u);
  // Editing and removing act on the current record, so the test must stop if locate does not find
  // it.
  ASSERT_TRUE(cds.locate("CODE", {packet::Value::text("832")}));
  cds.edit();
  cds.set_value("NAME", packet::Value::text(Gbk("42.5级水泥")));
  cds.post();
  ASSERT_TRUE(cds.locate("CODE", {packet::Value::text("231")}));
  cds.remove();
  cds.append();
  cds.set_value("CODE", packet::Value::text("900"));
  cds.set_value("NAME", packet::Value::text(Gbk("中砂")));
  cds.set_value("SYSID", packet::Value::integer(1));
  cds.post();
  DataPacket delta = cds.delta();
  EXPECT_EQ(delta.fields[delta.field_index("CODE")].provider_flags(), packet::kKeyFieldFlags)
      << "key flags come back in the delta";

  // A second delta: a change of a row that someone else removes meanwhile,
  // and an insert.
  packet::ClientDataSet ghost;
  ghost.load(delta);
  // Merging turns the first delta's rows into unchanged records. Without it the edit of row 900
  // would be folded into its pending insert and no update would be sent.
  ghost.merge_change_log();
  ASSERT_TRUE(ghost.locate("CODE", {packet::Value::text("900")}));
  ghost.edit();
  ghost.set_value("NAME", packet::Value::text(Gbk("细砂")));
  ghost.post();
  ghost.append();
  ghost.set_value("CODE", packet::Value::text("902"));
  ghost.set_value("SYSID", packet::Value::integer(1));
  ghost.post();
  DataPacket ghost_delta = ghost.delta();

  Variant ret;
  // Given in lower case; the trace check at the end finds the table as DE_LISTDEDJ.
  com::Bstr table(u"de_listdedj");
  ASSERT_EQ(srv_->UplSysData(table.get(), EncodePacket(delta), &ret), com::S_OK) << LastErrorDescription();
  EXPECT_EQ(ret.vt, com::VT_NULL) << "no failures";
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM DE_LISTDEDJ WHERE SYSID=1 AND NAME='42.5级水泥'"), 1);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM DE_LISTDEDJ WHERE SYSID=1 AND CODE='231'"), 0);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM DE_LISTDEDJ WHERE SYSID=2 AND CODE='1'"), 1) << "the key is CODE and SYSID";
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM DE_LISTDEDJ WHERE CODE='900'"), 1);

  // Removes row 900 behind the client's back, so the update in ghost_delta has a key that matches
  // nothing.
  fixtures::run_script_on(system_db_, "DELETE FROM DE_LISTDEDJ WHERE CODE = '900';");
  ASSERT_EQ(srv_->UplSysData(table.get(), EncodePacket(ghost_delta), &ret), com::S_OK);
  DataPacket errors = DecodePacket(ret);
  ASSERT_EQ(errors.rows.size(), 1u) << "the row whose key matches nothing comes back";
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM DE_LISTDEDJ WHERE CODE='902'"), 1) << "while the insert commits";
  // The returned packet holds the failed row with an added ERROR_MESSAGE field; the index is below
  // zero when a field is absent, hence the check before it is used.
  int message = errors.field_index("ERROR_MESSAGE");
  ASSERT_GE(message, 0);
  EXPECT_FALSE(errors.rows[0].values[static_cast<std::size_t>(message)].as_text().empty());

  auto statements = SysStatements();
  bool saw_upload = false;
  // The condition 1<>1 is true for no row, so the upload's own query opens the table without
  // fetching data.
  for (const auto& s : statements) saw_upload |= s.find(R"("sql":"Select * from DE_LISTDEDJ WHERE 1<>1")") != std::string::npos;
  EXPECT_TRUE(saw_upload);
}

// Sends packets that are cut short, not packets at all, or meant for another table. Each must fail
// as a whole with a message.
TEST_F(SystemTables, BadDeltasChangeNothing) {
  DataPacket good = Query(u"SYSDICT", Text(u"SYSID"), Variant());
  packet::ClientDataSet cds;
  cds.load(good);
  cds.append();
  cds.set_value("SYSID", packet::Value::integer(9));
  cds.post();
  // A complete and valid SYSDICT delta that inserts SYSID 9. With the last two cases only the
  // table name is wrong, and any insert that slipped through would change the counts below.
  auto bytes = packet::encode_binary(cds.delta());
  struct Case {
    std::u16string table;
    Variant delta;
  } cases[] = {
      {u"SYSDICT", com::ByteArrayVariant(bytes.data(), bytes.size() / 2)},  // truncated
      {u"SYSDICT", com::ByteArrayVariant("garbage", 7)},
      {u"SYSDICT", Text(u"not a packet")},
      {u"DE_LIST", com::ByteArrayVariant(bytes.data(), bytes.size())},  // a delta for another table
      {u"NO_SUCH_TABLE", com::ByteArrayVariant(bytes.data(), bytes.size())},
  };
  for (auto& c : cases) {
    Variant ret;
    com::Bstr table(c.table);
    EXPECT_EQ(srv_->UplSysData(table.get(), c.delta, &ret), com::E_UNEXPECTED);
    EXPECT_FALSE(LastErrorDescription().empty());
  }
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM SYSDICT"), 2);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM DE_LIST"), 7);
}

// Goes through a batch with an unknown table, one with only empty deltas, one with too few deltas
// and finally a good one, counting SYSDICT rows after those that could change it.
TEST_F(SystemTables, BatchCommitsTogetherOrNotAtAll) {
  DataPacket dict = Query(u"SYSDICT", Text(u"SYSID"), Variant());
  packet::ClientDataSet cds;
  cds.load(dict);
  cds.append();
  cds.set_value("SYSID", packet::Value::integer(3));
  cds.set_value("NAME", packet::Value::text(Gbk("补充定额")));
  cds.post();
  Variant delta = EncodePacket(cds.delta());

  Variant ret;
  // The second table does not exist: the first is rolled back.
  EXPECT_EQ(srv_->UplBatchSysData(Array({Text(u"SYSDICT"), Text(u"NO_SUCH_TABLE")}), Array({delta, delta}), &ret),
            com::E_UNEXPECTED);
  // A batch reports this fixed text, where a failing single query passes on the database's own
  // message.
  EXPECT_EQ(LastErrorDescription(), "数据库更新失败！");
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM SYSDICT"), 2);

  // Only empty deltas: an empty transaction commits.
  EXPECT_EQ(srv_->UplBatchSysData(Array({Text(u"SYSDICT"), Text(u"DE_LIST")}), Array({Variant(), Variant()}), &ret),
            com::S_OK);
  // A successful batch leaves the result empty, unlike UplSysData, which returns VT_NULL when no
  // row failed.
  EXPECT_EQ(ret.vt, com::VT_EMPTY);

  // A short Detals array fails and changes nothing.
  EXPECT_EQ(srv_->UplBatchSysData(Array({Text(u"SYSDICT"), Text(u"DE_LIST")}), Array({delta}), &ret),
            com::E_UNEXPECTED);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM SYSDICT"), 2);

  // The same delta succeeds alone, so the failures above came from the table list and the array
  // length, not from its content.
  EXPECT_EQ(srv_->UplBatchSysData(Array({Text(u"SYSDICT")}), Array({delta}), &ret), com::S_OK) << LastErrorDescription();
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM SYSDICT WHERE NAME='补充定额'"), 1);
}

// A row the database refuses (a CODE longer than its column) fails the whole
// batch: the other table's rows are not committed without it.
TEST_F(SystemTables, BatchWithARejectedRowIsRolledBackWhole) {
  packet::ClientDataSet dict;
  dict.load(Query(u"SYSDICT", Text(u"SYSID"), Variant()));
  dict.append();
  dict.set_value("SYSID", packet::Value::integer(3));
  dict.set_value("NAME", packet::Value::text(Gbk("补充定额")));
  dict.post();
  packet::ClientDataSet subs;
  subs.load(Query(u"DE_SUBLIST", Array({Text(u"SYSID"), Text(u"CODE")}), Text(u"WHERE 1=0")));
  // The first code is valid; the second has 37 characters, more than the column takes.
  for (const char* code : {"9-9-1", "9-9-2-this-code-is-longer-than-twenty"}) {
    subs.append();
    subs.set_value("SYSID", packet::Value::integer(3));
    subs.set_value("CODE", packet::Value::text(code));
    subs.post();
  }
  // Taken before the batch, since the fixture may already hold sub-items.
  const std::int64_t subs_before = CountRows("SELECT COUNT(*) FROM DE_SUBLIST");

  Variant ret;
  EXPECT_EQ(srv_->UplBatchSysData(Array({Text(u"SYSDICT"), Text(u"DE_SUBLIST")}),
                                  Array({EncodePacket(dict.delta()), EncodePacket(subs.delta())}), &ret),
            com::E_UNEXPECTED);
  EXPECT_EQ(LastErrorDescription(), "数据库更新失败！");
  EXPECT_EQ(ret.vt, com::VT_EMPTY);
  // The SYSDICT row is valid and first in the batch, yet it must go too.
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM SYSDICT"), 2);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM DE_SUBLIST"), subs_before) << "not even the valid sub-item";

  // The same rows one table at a time still report the refused row as before.
  com::Bstr table(u"DE_SUBLIST");
  ASSERT_EQ(srv_->UplSysData(table.get(), EncodePacket(subs.delta()), &ret), com::S_OK) << LastErrorDescription();
  // UplSysData succeeds and returns only the refused row; 9-9-1 is not among the errors.
  EXPECT_EQ(DecodePacket(ret).rows.size(), 1u);
}

TEST_F(SystemTables, AppServerInterfaceServesBothProviders) {
  // The cast adds no reference, so app must not be released separately and is valid only as long
  // as srv_.
  auto* app = static_cast<IAppServer*>(srv_);
  Variant names;
  ASSERT_EQ(app->AS_GetProviderNames(&names), com::S_OK);
  auto list = ArrayElements(names);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(com::BstrView((*list)[0].value.bstrVal), u"dsprDataComm");
  EXPECT_EQ(com::BstrView((*list)[1].value.bstrVal), u"dsprSys");

  // dsprSys serves what its query was last set to.
  DataPacket dict = Query(u"SYSDICT", Text(u"SYSID"), Variant());
  // The provider is listed as dsprSys but asked for in lower case, so the lookup ignores case.
  // `none` stays empty because no command text is sent.
  com::Bstr provider(u"dsprsys"), none;
  // Starts at -1 so that the 0 expected later proves that AS_ApplyUpdates wrote it.
  std::int32_t recs_out = 0, error_count = -1;
  Variant params, owner, records;
  ASSERT_EQ(app->AS_GetRecords(provider.get(), -1, &recs_out, 1, none.get(), &params, &owner, &records), com::S_OK)
      << LastErrorDescription();
  EXPECT_EQ(recs_out, 2);
  EXPECT_EQ(DecodePacket(records).rows.size(), 2u);

  packet::ClientDataSet cds;
  cds.load(dict);
  cds.append();
  cds.set_value("SYSID", packet::Value::integer(5));
  cds.post();
  Variant errors;
  ASSERT_EQ(app->AS_ApplyUpdates(provider.get(), EncodePacket(cds.delta()), -1, &error_count, &owner, &errors),
            com::S_OK)
      << LastErrorDescription();
  EXPECT_EQ(error_count, 0);
  EXPECT_EQ(errors.vt, com::VT_NULL);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM SYSDICT WHERE SYSID = 5"), 1);

  com::Bstr unknown(u"dsprNone"), command(u"SELECT 1 FROM RDB$DATABASE");
  EXPECT_EQ(app->AS_GetRecords(unknown.get(), -1, &recs_out, 1, none.get(), &params, &owner, &records), com::E_UNEXPECTED);
  // The message names the provider that was asked for.
  EXPECT_NE(LastErrorDescription().find("dsprNone"), std::string::npos);
  EXPECT_EQ(app->AS_GetRecords(provider.get(), -1, &recs_out, 1, command.get(), &params, &owner, &records),
            com::E_UNEXPECTED)
      << "no provider takes command text";
}

// Each thread has its own server object and its own SYSDICT row, and runs five rounds of query,
// change and upload against the one database.
TEST_F(SystemTables, EightObjectsOnEightThreadsDoNotInterfere) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  // Sized before the threads start; each thread writes only its own element, so no lock is needed,
  // and the main thread reads them after the joins.
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      IKelCostServer* srv = install_.NewCostServer();
      for (int round = 0; round < 5 && failures[t].empty(); ++round) {
        // Thread 3, for example, works only on SYSID 103, so no two threads touch the same row.
        std::int32_t sysid = 100 + t;
        Variant ret;
        com::Bstr dict(u"SYSDICT");
        Variant cond = Array({Array({Variant::Int(3), Text(u"SYSID"), Variant::Int(1), Variant::Int(sysid)})});
        if (srv->QrySysData(dict.get(), Text(u"SYSID"), cond, &ret) != com::S_OK) {
          // The error description belongs to the thread, so it must be fetched here and not after
          // the join.
          failures[t] = "query: " + LastErrorDescription();
          break;
        }
        packet::ClientDataSet cds;
        cds.load(DecodePacket(ret));
        // Round 0 finds no row and inserts it; each later round must find exactly one. No row in
        // round 1 would mean that the upload of round 0 was not visible to the next query.
        if (cds.record_count() != static_cast<std::size_t>(round ? 1 : 0)) {
          failures[t] = "saw " + std::to_string(cds.record_count()) + " rows in round " + std::to_string(round);
          break;
        }
        if (round == 0) {
          cds.append();
          cds.set_value("SYSID", packet::Value::integer(sysid));
        } else {
          cds.edit();
        }
        cds.set_value("STYPE", packet::Value::integer(round));
        cds.post();
        Variant errors;
        if (srv->UplSysData(dict.get(), EncodePacket(cds.delta()), &errors) != com::S_OK || errors.vt != com::VT_NULL)
          failures[t] = "upload: " + LastErrorDescription();
      }
      // A break leaves only the round loop, so the object is released after a failure as well.
      srv->Release();
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  // STYPE holds the round number and the last round is 4, so 8 rows with that value mean that each
  // thread's last update was stored.
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM SYSDICT WHERE SYSID >= 100 AND STYPE = 4"), kThreads);
}

}  // namespace
}  // namespace lh::server::testing
