// The project file maintenance operations of IKelProj.Exec through the real
// library: the file list, deleting a file's data, the password digest, the
// resource rows with their column upgrade, snapshot and code renaming, and
// what each leaves behind when a failure strikes part-way.
#include <gmock/gmock.h>

#include <cstdio>
#include <map>

#include "common/md5.h"
#include "platform/com/activation.h"
#include "platform/sql/query.h"
#include "server/tests/project_exec_support.h"
#include "server/module/type_library.h"

namespace lh::server::testing {
namespace {

using com::Variant;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// The order matters as well as the names: the deletion test compares the server's statements with
// these lists position by position.
const std::vector<std::string> kDjTables = {"DJCL_COMPUT", "DJCL_YFLIST", "DJCL_YFSUBLIST", "DJCL_YFVALUE", "DJCL_YJLIST",
                                            "DJCL_YJSUBLIST", "DJ_JX", "LIST_DJ", "DJCL_YJVALUE"};
const std::vector<std::string> kListTables = {"DEADJUST", "DEADJUST_SJ", "LIST", "LIST_GCLFORMULA", "LIST_QFCXCHECK",
                                              "LIST_QFCXVALUE", "LIST_RCJ", "LIST_RCJ2", "LIST_SB", "LIST_SLDJ",
                                              "LIST_SUB", "FT_DESUB", "FT_MAIN", "FT_QDITEM", "FT_SLDJSUB", "LIST_LBJS"};

std::vector<std::string> AllFileTables() {
  std::vector<std::string> all = kDjTables;
  all.push_back("FL_FILE");
  all.insert(all.end(), kListTables.begin(), kListTables.end());
  return all;
}

// Adds row counts for the data tables and for the rename targets, taken on connections of the
// test's own, so that they show committed data and stay out of the trace that Ran() reads.
class ProjectMaintenance : public ProjectExecTest {
 protected:
  // Rows of each data table: all of them, and those of one file; read in
  // one statement on a connection of the test's own.
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> TableRows(std::int32_t fid) {
    // The leading 0 lets each table append its pair of counts with the same comma. The counts
    // therefore start at field 1, and table k, counted from zero, has its total at 1 + 2k and its
    // count for the file at 2 + 2k. With 26 tables that makes 53 fields.
    std::string sql = "SELECT 0";
    for (const auto& t : AllFileTables())
      sql += ", (SELECT COUNT(*) FROM " + t + "), (SELECT COUNT(*) FROM " + t + " WHERE FID = " + std::to_string(fid) + ")";
    sql::Connection c("conCheck");
    fixtures::configure_connection(c, project_);
    sql::Query q(c);
    // RDB$DATABASE holds exactly one row, so the subqueries come back as one row.
    q.set_sql(sql + " FROM RDB$DATABASE");
    q.open();
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> rows;
    std::size_t i = 1;
    for (const auto& t : AllFileTables()) {
      rows[t] = {std::get<std::int64_t>(q.fields()[i].value()), std::get<std::int64_t>(q.fields()[i + 1].value())};
      i += 2;
    }
    return rows;
  }
  // What the renaming touches: rows holding each code in the five tables.
  std::vector<std::int64_t> CodeRows(const std::string& code) {
    // The order is that of the five UPDATE statements of tag 9999, so a position here names the
    // same table as the statement at that position.
    return {Count("SELECT COUNT(*) FROM BC_LISTDEDJ WHERE CODE = '" + code + "'"),
            Count("SELECT COUNT(*) FROM LIST_RCJ WHERE RCJID = '" + code + "'"),
            Count("SELECT COUNT(*) FROM LIST_DJ WHERE CODE = '" + code + "'"),
            Count("SELECT COUNT(*) FROM LIST_RCJ2 WHERE RCJID = '" + code + "'"),
            Count("SELECT COUNT(*) FROM DEADJUST WHERE RCJCODE = '" + code + "'")};
  }
  // A call that failed is recorded as a test failure here, so that a false from a call that went
  // through can be told from an error.
  bool Answer(const ExecResult& r) {
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.value.vt, com::VT_BOOL);
    return r.value.boolVal == com::VARIANT_TRUE;
  }
};

TEST_F(ProjectMaintenance, FileListAndUsageTests) {
  ExecResult r = Exec(1001, Variant());
  ASSERT_TRUE(r.ok()) << r.error;
  packet::DataPacket files = DecodePacket(r.value);
  EXPECT_THAT(RanSql(), ElementsAre("SELECT FID, NAME, FTYPE FROM list_property  UNION  SELECT FID, Name, 8 FROM "
                                    "DJ_PROPERTY  UNION  SELECT FID, Name , 9 FROM FL_FILEPROPERTY "));
  // UNION drops a row only when all three columns agree, so file 3 must have the same name in both
  // property tables as well as kind 8. The statement has no ORDER BY; the order compared is the
  // one the UNION yields.
  EXPECT_EQ(Column(files, "FID"), (std::vector<std::string>{"1", "2", "3", "101", "102", "201", "202"}))
      << "file 3 is both a list file of kind 8 and a DJ file: the union keeps one";
  EXPECT_EQ(Column(files, "FTYPE"), (std::vector<std::string>{"10", "25", "8", "8", "8", "9", "9"}));
  EXPECT_EQ(Column(files, "NAME")[0], "主线路基工程");

  // The two tags look at different columns of LIST_PROPERTY. File 201 is in use as an FL file, yet
  // tag 1007 answers false for it because no row names it in DJ.
  struct Case {
    std::int32_t tag, fid;
    bool used;
    const char* sql;
    const char* param;
  } cases[] = {
      {1007, 101, true, "SELECT COUNT(*) FROM LIST_PROPERTY WHERE DJ=:DJ", "DJ"},
      {1007, 102, false, "SELECT COUNT(*) FROM LIST_PROPERTY WHERE DJ=:DJ", "DJ"},
      {1007, 201, false, "SELECT COUNT(*) FROM LIST_PROPERTY WHERE DJ=:DJ", "DJ"},
      {1008, 201, true, "SELECT COUNT(*) FROM LIST_PROPERTY WHERE FL=:FL", "FL"},
      {1008, 202, false, "SELECT COUNT(*) FROM LIST_PROPERTY WHERE FL=:FL", "FL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Answer(Exec(c.tag, Variant::Int(c.fid))), c.used) << c.tag << " " << c.fid;
    ASSERT_EQ(Ran().size(), 1u);
    EXPECT_EQ(Ran()[0].sql, c.sql);
    EXPECT_EQ(Ran()[0].params, (nlohmann::json{{c.param, c.fid}}));
  }
}

TEST_F(ProjectMaintenance, DelFileDataEmptiesTheTablesOfTheFileKindOnly) {
  // Kind 8 clears the DJ tables, kind 9 FL_FILE, and kinds 10 and 25 the list tables. Kinds 7 and
  // 26 have no tables: they run no statement and still answer true.
  struct Case {
    std::int32_t kind, fid;
    const std::vector<std::string>* tables;  // null: a kind without tables
  } cases[] = {{8, 101, &kDjTables}, {7, 102, nullptr}, {26, 2, nullptr}, {10, 1, &kListTables},
               {25, 2, &kListTables}};
  const std::vector<std::string> fl = {"FL_FILE"};
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Puts kind 9 second, which makes the order 8, 9, 7, 26, 10, 25.
  all.insert(all.begin() + 1, Case{9, 201, &fl});
  for (const auto& c : all) {
    // The cases work on the same project file one after another, so the counts are taken afresh
    // before each call.
    auto before = TableRows(c.fid);
    EXPECT_TRUE(Answer(Exec(1002, Array({Variant::Int(c.kind), Variant::Int(c.fid)})))) << c.kind;
    auto after = TableRows(c.fid);
    std::vector<std::string> expected;
    for (const auto& t : AllFileTables()) {
      bool of_kind = c.tables && std::find(c.tables->begin(), c.tables->end(), t) != c.tables->end();
      if (of_kind) {
        expected.push_back("DELETE FROM " + t + " WHERE FID=" + std::to_string(c.fid));
        // Without rows to begin with, the zero expected below would prove nothing.
        EXPECT_GT(before[t].second, 0) << t << ": the fixture has rows to delete";
        EXPECT_EQ(after[t].second, 0) << c.kind << " " << t;
        EXPECT_EQ(after[t].first, before[t].first - before[t].second) << c.kind << " " << t << ": other files stay";
      } else {
        EXPECT_EQ(after[t], before[t]) << c.kind << " " << t;
      }
    }
    if (c.tables) expected = [&] {
      std::vector<std::string> ordered;
      for (const auto& t : *c.tables) ordered.push_back("DELETE FROM " + t + " WHERE FID=" + std::to_string(c.fid));
      return ordered;
    }();
    // Comparing the whole list also catches an extra statement, such as one against a property
    // table, or a changed order.
    EXPECT_EQ(RanSql(), expected) << c.kind;
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM DJ_PROPERTY WHERE FID = 101"), 1) << "the property row stays";
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LIST_PROPERTY WHERE FID = 1"), 1);
}

// All deletions of one call share a transaction, so a failure undoes those already run. The
// failure shows as the answer false on a successful call, unlike tag 1010, which commits table by
// table and returns an error.
TEST_F(ProjectMaintenance, DelFileDataThatFailsPartWayChangesNothingAndAnswersFalse) {
  // Has to be read before the table is dropped, because TableRows names FT_MAIN in its one
  // statement and would fail afterwards. The counts serve both failures below.
  auto before = TableRows(1);
  fixtures::run_script_on(project_, "DROP TABLE FT_MAIN;");
  EXPECT_FALSE(Answer(Exec(1002, Array({Variant::Int(10), Variant::Int(1)})))) << "a missing table";
  // FT_MAIN is the thirteenth name in kListTables, so twelve deletions come before it; its own
  // does not show in the trace.
  EXPECT_EQ(RanSql().size(), 12u) << "the deletions before the missing table ran";
  for (const auto& t : kListTables)
    if (t != "FT_MAIN") {
      EXPECT_EQ(Count("SELECT COUNT(*) FROM " + t + " WHERE FID = 1"), before[t].second) << t;
    }

  // LIST_RCJ is the seventh table, so this call stops before it gets to the missing FT_MAIN, and
  // the six deletions before it are undone. The holder changes UNIT and not the number of rows, so
  // the earlier counts still hold after its commit.
  ExecResult locked = ExecAgainstLock(1002, Array({Variant::Int(10), Variant::Int(1)}),
                                      "UPDATE LIST_RCJ SET UNIT = 'kg' WHERE FID = 1", "DELETE FROM LIST_RCJ WHERE FID=1");
  EXPECT_FALSE(Answer(locked)) << "a row locked by a second connection";
  for (const auto& t : kListTables)
    if (t != "FT_MAIN") {
      EXPECT_EQ(Count("SELECT COUNT(*) FROM " + t + " WHERE FID = 1"), before[t].second) << t;
    }

  // A file of kind 9 touches only FL_FILE, so the missing FT_MAIN does not matter here.
  EXPECT_TRUE(Answer(Exec(1002, Array({Variant::Int(9), Variant::Int(201)})))) << "the next call works";
  EXPECT_EQ(Count("SELECT COUNT(*) FROM FL_FILE WHERE FID = 201"), 0);
}

TEST_F(ProjectMaintenance, UpdProjPwdStoresTheDigestOfTheCodePageText) {
  EXPECT_TRUE(Answer(Exec(1003, Text(u"密码1"))));
  // The digest is taken over the GBK bytes of the password. For text beyond ASCII the UTF-8 or
  // UTF-16 bytes would give another digest, which is why the password contains Chinese characters.
  const std::string digest = Md5Hex(Gbk("密码1"));
  ASSERT_EQ(Ran().size(), 1u);
  EXPECT_EQ(Ran()[0].sql, "UPDATE PROJPROP SET PWD=:PWD");
  EXPECT_EQ(Ran()[0].params, (nlohmann::json{{"PWD", digest}}));
  Variant props;
  ASSERT_EQ(proj_->GetProjProp(&props), com::S_OK);
  // Reads the value back through the client's own call, where element 9 of the property array is
  // the password digest.
  EXPECT_EQ(text::utf16_to_utf8(com::BstrView(Elements(props)[9].bstrVal)), digest);

  ExecResult locked = ExecAgainstLock(1003, Text(u"new"), "UPDATE PROJPROP SET PWD = 'held'", "UPDATE PROJPROP SET PWD=:PWD");
  // Here the conflict comes back as an error, while tag 1002 turns the same conflict into the
  // answer false. The holder's value is the one that stays.
  EXPECT_EQ(locked.hr, com::E_UNEXPECTED);
  EXPECT_THAT(locked.error, HasSubstr("update conflicts"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM PROJPROP WHERE PWD = 'held'"), 1);

  fixtures::run_script_on(project_, "DELETE FROM PROJPROP;");
  // False means that the UPDATE changed no row; the operation does not insert one.
  EXPECT_FALSE(Answer(Exec(1003, Text(u"secret")))) << "no row to change";
  EXPECT_EQ(Count("SELECT COUNT(*) FROM PROJPROP"), 0);
}

// Firebird stores unquoted identifiers in upper case, so the column has to be passed in upper case
// to be found.
bool HasColumn(const fs::path& db, const std::string& column) {
  return ScalarOf(db, "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = 'LIST_RCJ' AND "
                      "RDB$FIELD_NAME = '" + column + "'") == 1;
}

TEST_F(ProjectMaintenance, UpgradeRcjColumnsAddsWhatIsMissingOnceAndNeverReconnects) {
  // Tag 2001 is the exception among the operations: on a closed object it succeeds and does
  // nothing. The 1011 call below reopens the file, after which 2001 does its work.
  ASSERT_EQ(proj_->CloseDB(), com::S_OK);
  ExecResult closed = Exec(2001, Variant());
  EXPECT_TRUE(closed.ok()) << closed.error;
  EXPECT_TRUE(Ran().empty()) << "a closed object is not reconnected";
  EXPECT_FALSE(HasColumn(project_, "YSUSE_OLD"));

  ASSERT_TRUE(Exec(1011, Variant::Int(1)).ok()) << "other operations reconnect";
  ASSERT_TRUE(Exec(2001, Variant()).ok());
  // The first statement shows which columns exist. Each missing column is then added and filled
  // before the next is added, so a stop part-way leaves the earlier ones complete.
  EXPECT_THAT(RanSql(), ElementsAre("Select * from LIST_RCJ", "ALTER TABLE LIST_RCJ ADD YSUSE_OLD FLOAT",
                                    "Update LIST_RCJ set YSUSE_OLD=YSUSE", "ALTER TABLE LIST_RCJ ADD YSPRICE_OLD FLOAT",
                                    "Update LIST_RCJ set YSPRICE_OLD=YSPRICE", "ALTER TABLE LIST_RCJ ADD UNTJ BOOL",
                                    "Update LIST_RCJ set UNTJ=0"));
  // The copies are single precision, as the statement's FLOAT makes them.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LIST_RCJ WHERE YSUSE_OLD = CAST(YSUSE AS FLOAT) AND UNTJ = 0"), 3);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LIST_RCJ WHERE YSPRICE_OLD = CAST(YSPRICE AS FLOAT)"), 2) << "one price is NULL";
  // A NULL price stays NULL in the copy, and a comparison with "=" does not count such a row,
  // which is why it is counted apart.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LIST_RCJ WHERE YSPRICE_OLD IS NULL AND YSPRICE IS NULL"), 1);

  ExecResult rows = Exec(1011, Variant::Int(1));
  ASSERT_TRUE(rows.ok()) << rows.error;
  EXPECT_GE(DecodePacket(rows.value).field_index("UNTJ"), 0) << "a read after the upgrade sees the new columns";

  ASSERT_TRUE(Exec(2001, Variant()).ok());
  EXPECT_THAT(RanSql(), ElementsAre("Select * from LIST_RCJ")) << "all three columns are there";
}

// Two project objects on one file: the second one's column upgrade reaches
// the first one's next read of the same statement, kept prepared between.
TEST_F(ProjectMaintenance, AReadRepeatedAfterAnotherObjectsUpgradeSeesTheNewColumns) {
  ASSERT_TRUE(Exec(1011, Variant::Int(1)).ok());
  IKelProj* other = Open(project_);
  ASSERT_TRUE(Exec(2001, Variant(), other).ok());
  other->Release();
  ExecResult rows = Exec(1011, Variant::Int(1));
  ASSERT_TRUE(rows.ok()) << rows.error;
  EXPECT_GE(DecodePacket(rows.value).field_index("UNTJ"), 0);
  EXPECT_EQ(Ran()[0].sql, "SELECT * FROM LIST_RCJ WHERE FID=:FID");
}

TEST_F(ProjectMaintenance, UpgradeRcjColumnsStoppedPartWayTakesTheUnfilledColumnAwayAndFillsItNextTime) {
  // A use that the single-precision copy cannot hold stops the first copy.
  fixtures::run_script_on(project_, "UPDATE LIST_RCJ SET YSUSE = 1e300 WHERE FID = 2;");
  ExecResult r = Exec(2001, Variant());
  EXPECT_TRUE(r.ok()) << "the upgrade reports nothing: " << r.error;
  EXPECT_THAT(RanSql(), ElementsAre("Select * from LIST_RCJ", "ALTER TABLE LIST_RCJ ADD YSUSE_OLD FLOAT",
                                    "Update LIST_RCJ set YSUSE_OLD=YSUSE", "ALTER TABLE LIST_RCJ DROP YSUSE_OLD"));
  EXPECT_FALSE(HasColumn(project_, "YSUSE_OLD")) << "an empty column would never be filled";
  EXPECT_FALSE(HasColumn(project_, "YSPRICE_OLD"));
  EXPECT_FALSE(HasColumn(project_, "UNTJ"));

  fixtures::run_script_on(project_, "UPDATE LIST_RCJ SET YSUSE = 2 WHERE FID = 2;");
  ASSERT_TRUE(Exec(2001, Variant()).ok());
  EXPECT_TRUE(HasColumn(project_, "YSPRICE_OLD"));
  EXPECT_TRUE(HasColumn(project_, "UNTJ"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LIST_RCJ WHERE YSUSE_OLD IS NULL"), 0) << "filled on the second run";
}

TEST_F(ProjectMaintenance, SnapshotsReplaceCopyBackAndKeepWhatTheyHave) {
  ExecResult rows = Exec(1011, Variant::Int(1));
  ASSERT_TRUE(rows.ok()) << rows.error;
  EXPECT_EQ(Column(DecodePacket(rows.value), "RCJID"), (std::vector<std::string>{"1", "832"}));
  EXPECT_EQ(Ran()[0].sql, "SELECT * FROM LIST_RCJ WHERE FID=:FID");
  EXPECT_EQ(Ran()[0].params, (nlohmann::json{{"FID", 1}}));

  ASSERT_TRUE(Exec(3333, Variant::Int(1)).ok());
  // The count comes first and decides the rest. With rows, the old snapshot is deleted and a new
  // one inserted; with none, as for file 3 below, both steps are left out, so an existing snapshot
  // is not lost to an empty file.
  EXPECT_THAT(RanSql(), ElementsAre("select count(*) from list_rcj where Fid=1", "delete from list_rcjex  where Fid=1",
                                    "insert into list_rcjex select * from list_rcj where Fid=1"));
  // Joins on file and code and compares the values, so a stale snapshot row with the same key
  // would not be counted.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM list_rcjex x JOIN LIST_RCJ r ON r.FID = x.FID AND r.RCJID = x.RCJID AND "
                  "r.YSUSE = x.YSUSE AND r.YSPRICE = x.YSPRICE WHERE x.FID = 1"),
            2)
      << "the older snapshot of file 1 is replaced";
  EXPECT_EQ(Count("SELECT COUNT(*) FROM list_rcjex WHERE FID = 1"), 2);

  ASSERT_TRUE(Exec(3333, Variant::Int(3)).ok());
  EXPECT_THAT(RanSql(), ElementsAre("select count(*) from list_rcj where Fid=3")) << "a file without rows";
  EXPECT_EQ(Count("SELECT COUNT(*) FROM list_rcjex WHERE FID = 3 AND RCJID = '231'"), 1) << "keeps its snapshot";

  ASSERT_TRUE(Exec(123456, Variant::Int(3)).ok());
  EXPECT_THAT(RanSql(), ElementsAre("insert into list_rcj select * from list_rcjex where Fid=3"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LIST_RCJ WHERE FID = 3 AND RCJID = '231' AND YSPRICE = 4850"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM list_rcjex WHERE FID = 3"), 1) << "the snapshot stays";

  // The restore deletes nothing first, so a second one meets its own rows and breaks the primary
  // key; the failed insert adds no row.
  ExecResult again = Exec(123456, Variant::Int(3));
  EXPECT_EQ(again.hr, com::E_UNEXPECTED) << "the rows are there already: the restore appends";
  EXPECT_THAT(again.error, HasSubstr("PRIMARY"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LIST_RCJ WHERE FID = 3"), 1);
}

TEST_F(ProjectMaintenance, ASnapshotWhoseCopyFailsKeepsTheOlderOne) {
  fixtures::run_script_on(project_, "ALTER TABLE list_rcjex ADD CONSTRAINT SMALL_USE CHECK (YSUSE < 1000);");
  ExecResult r = Exec(3333, Variant::Int(1));
  EXPECT_EQ(r.hr, com::E_UNEXPECTED);
  EXPECT_THAT(r.error, HasSubstr("SMALL_USE"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM list_rcjex WHERE FID = 1 AND RCJID = '1' AND YSPRICE = 100"), 1)
      << "the deletion is rolled back with the failed copy";
  EXPECT_EQ(Count("SELECT COUNT(*) FROM list_rcjex WHERE FID = 1"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM list_rcjex WHERE FID = 3"), 1);
  ASSERT_TRUE(Exec(3333, Variant::Int(2)).ok()) << "the next call on the same object";
  EXPECT_EQ(Count("SELECT COUNT(*) FROM list_rcjex WHERE FID = 2"), 1);
}

// The resource table gains columns that the snapshot table lacks: the next
// save cannot copy its rows and keeps the snapshot saved before.
TEST_F(ProjectMaintenance, ASnapshotSavedBeforeTheColumnUpgradeSurvivesTheFailedSaveAfterIt) {
  ASSERT_TRUE(Exec(3333, Variant::Int(1)).ok());
  ASSERT_EQ(Count("SELECT COUNT(*) FROM list_rcjex WHERE FID = 1"), 2);
  ASSERT_TRUE(Exec(2001, Variant()).ok());
  ExecResult r = Exec(3333, Variant::Int(1));
  EXPECT_EQ(r.hr, com::E_UNEXPECTED);
  EXPECT_THAT(r.error, HasSubstr("Count of read-write columns"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM list_rcjex WHERE FID = 1"), 2);
}

TEST_F(ProjectMaintenance, RenameRcjCodeChangesEveryFileInFiveTables) {
  // LIST_RCJ has two rows with code 832 and the other four tables one each. The same five numbers
  // must turn up under 833, so no row is lost or left behind.
  const std::vector<std::int64_t> code_832 = CodeRows("832");
  ASSERT_EQ(code_832, (std::vector<std::int64_t>{1, 2, 1, 1, 1}));
  // By position: old code, two elements that are not read, new code, new name, new unit. The odd
  // values in the second and third places show that they are ignored.
  Variant rename = Array({Text(u"832"), Text(u"not read"), Variant::Int(5), Text(u"833"), Text(u"32.5级水泥(袋装)"),
                          Text(u"袋")});
  EXPECT_TRUE(Answer(Exec(9999, rename)));
  EXPECT_EQ(CodeRows("832"), (std::vector<std::int64_t>{0, 0, 0, 0, 0}));
  EXPECT_EQ(CodeRows("833"), code_832);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LIST_RCJ WHERE RCJNAME = '32.5级水泥(袋装)' AND UNIT = '袋'"), 2);
  auto ran = Ran();
  ASSERT_EQ(ran.size(), 5u);
  // The new code and the old one are both bound, hence the second name CODE1 for the condition. No
  // statement has a FID condition, so the renaming reaches all files of the project.
  EXPECT_EQ(ran[0].sql, "UPDATE BC_LISTDEDJ SET CODE=:CODE, NAME=:NAME, UNIT=:UNIT WHERE CODE=:CODE1");
  EXPECT_EQ(ran[0].params, (nlohmann::json{{"CODE", "833"}, {"NAME", "32.5级水泥(袋装)"}, {"UNIT", "袋"}, {"CODE1", "832"}}));
  EXPECT_EQ(ran[1].sql, "UPDATE LIST_RCJ SET RCJID=:RCJID, RCJNAME=:RCJNAME, UNIT=:UNIT WHERE RCJID=:RCJID1");
  EXPECT_EQ(ran[1].params,
            (nlohmann::json{{"RCJID", "833"}, {"RCJNAME", "32.5级水泥(袋装)"}, {"UNIT", "袋"}, {"RCJID1", "832"}}));
  EXPECT_EQ(ran[2].sql, "UPDATE LIST_DJ SET CODE=:CODE, NAME=:NAME, UNIT=:UNIT WHERE CODE=:CODE1");
  EXPECT_EQ(ran[3].sql, "UPDATE LIST_RCJ2 SET RCJID=:RCJID, RCJNAME=:RCJNAME, UNIT=:UNIT WHERE RCJID=:RCJID1");
  // DEADJUST gets just the new code, where the other four tables get name and unit as well.
  EXPECT_EQ(ran[4].sql, "UPDATE DEADJUST SET RCJCODE=:RCJCODE WHERE RCJCODE=:RCJCODE1");
  EXPECT_EQ(ran[4].params, (nlohmann::json{{"RCJCODE", "833"}, {"RCJCODE1", "832"}}));

  // False means that none of the five statements changed a row.
  EXPECT_FALSE(Answer(Exec(9999, Array({Text(u"nope"), Variant(), Variant(), Text(u"x"), Text(u"y"), Text(u"z")}))));
  EXPECT_EQ(Ran().size(), 5u) << "every statement runs";
}

// The five updates share one transaction. Failing in the third, LIST_DJ, leaves two finished
// updates to undo and two that are not reached, so both sides are checked.
TEST_F(ProjectMaintenance, RenameRcjCodeFailingInItsThirdStatementLeavesAllFiveTablesUnchanged) {
  struct Case {
    const char* failure;
    const char* script;    // run before the call
    const char* lock;      // or a row a second connection holds
    const char* message;
  } cases[] = {
      {"a missing table", "DROP TABLE LIST_DJ;", nullptr, "LIST_DJ"},
      {"a value the column cannot hold", "ALTER TABLE LIST_DJ ADD CONSTRAINT NO_833 CHECK (CODE <> '833');", nullptr,
       "NO_833"},
      {"a row locked by a second connection", nullptr, "UPDATE LIST_DJ SET NAME = 'held' WHERE CODE = '832'",
       "update conflicts"},
  };
  Variant rename = Array({Text(u"832"), Variant(), Variant(), Text(u"833"), Text(u"新名"), Text(u"包")});
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets a file of its own, since a dropped table or an added constraint would spoil
    // the next one. project_ has to follow, because Count and ExecAgainstLock use it, and proj_ is
    // replaced so that TearDown releases the current object.
    project_ = install_.MakeProjectDatabase("rename" + std::to_string(++n) + ".fdb");
    proj_->Release();
    proj_ = Open(project_);
    if (c.script) fixtures::run_script_on(project_, c.script);
    ExecResult r = c.lock ? ExecAgainstLock(9999, rename, c.lock, "UPDATE LIST_DJ SET CODE=:CODE, NAME=:NAME, UNIT=:UNIT WHERE CODE=:CODE1")
                          : Exec(9999, rename);
    EXPECT_EQ(r.hr, com::E_UNEXPECTED) << c.failure;
    EXPECT_THAT(r.error, HasSubstr(c.message)) << c.failure;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM BC_LISTDEDJ WHERE CODE = '832'"), 1) << c.failure;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LIST_RCJ WHERE RCJNAME = '新名' OR UNIT = '包'"), 0) << c.failure;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LIST_RCJ WHERE RCJID = '832'"), 2) << c.failure;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LIST_RCJ2 WHERE RCJID = '832'"), 1) << c.failure;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DEADJUST WHERE RCJCODE = '832'"), 1) << c.failure;
    // LIST_DJ cannot be counted in the case that drops it, so this check is kept for the lock
    // case.
    if (!c.script) {
      EXPECT_EQ(Count("SELECT COUNT(*) FROM LIST_DJ WHERE CODE = '832'"), 1) << c.failure;
    }

    // The next call on the same object works.
    ExecResult next = Exec(9999, Array({Text(u"1"), Variant(), Variant(), Text(u"01"), Text(u"人工"), Text(u"工日")}));
    // After the DROP a renaming still fails, so a read of LIST_RCJ shows instead that the object
    // is usable. The NO_833 constraint does not concern the code 01, so that case can rename.
    if (c.script && std::string(c.script).rfind("DROP", 0) == 0) {
      EXPECT_EQ(next.hr, com::E_UNEXPECTED) << "LIST_DJ is still missing";
      EXPECT_TRUE(Exec(1011, Variant::Int(1)).ok());
    } else {
      EXPECT_TRUE(Answer(next)) << c.failure;
      EXPECT_EQ(CodeRows("01"), (std::vector<std::int64_t>{1, 1, 1, 1, 1})) << c.failure;
    }
  }
}

TEST_F(ProjectMaintenance, QrySqlRunsTheClientsStatement) {
  ExecResult r = Exec(999, Text(u"SELECT FID, COUNT(*) AS N FROM LIST_RCJ GROUP BY FID"));
  ASSERT_TRUE(r.ok()) << r.error;
  // File 1 has two rows in LIST_RCJ and file 2 has one.
  EXPECT_EQ(Column(DecodePacket(r.value), "N"), (std::vector<std::string>{"2", "1"}));
  EXPECT_THAT(RanSql(), ElementsAre("SELECT FID, COUNT(*) AS N FROM LIST_RCJ GROUP BY FID"));

  // The statement is carried out before the lack of rows is noticed, so an error from this tag
  // does not mean that nothing changed.
  ExecResult update = Exec(999, Text(u"UPDATE LIST_RCJ SET UNIT = 'kg' WHERE FID = 2"));
  EXPECT_EQ(update.hr, com::E_UNEXPECTED) << "no rows come back";
  EXPECT_THAT(update.error, HasSubstr("no result set"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LIST_RCJ WHERE UNIT = 'kg'"), 1) << "the update ran and committed";

  ExecResult rejected = Exec(999, Text(u"UPDATE NOSUCH SET X = 1"));
  EXPECT_EQ(rejected.hr, com::E_UNEXPECTED);
  EXPECT_THAT(rejected.error, HasSubstr("NOSUCH")) << "the database's own message";
}

TEST_F(ProjectMaintenance, ObjectsWithoutAnOpenFileFailWithTheDriversMessage) {
  com::CLSID clsid;
  ASSERT_EQ(com::CLSIDFromProgID(u"LedgerHub.KelProj", &clsid), com::S_OK);
  IKelProj* fresh = nullptr;
  // Created directly by class id and not through GetProjInft, so the object has no file to open.
  ASSERT_EQ(com::CoCreateInstance(clsid, nullptr, IID_IKelProj, reinterpret_cast<void**>(&fresh)), com::S_OK);
  Variant ignored;
  com::Bstr table(u"LIST_RCJ");
  ASSERT_EQ(fresh->QryData(table.get(), Variant(), Variant(), &ignored), com::E_UNEXPECTED);
  // The driver's text is taken from a QryData call and then compared with the others, so the test
  // does not depend on its wording, just on the operations passing it on unchanged.
  const std::string driver = LastErrorDescription();
  ASSERT_FALSE(driver.empty());
  struct Case {
    std::int32_t tag;
    Variant param;
  } cases[] = {
      {999, Text(u"SELECT 1 FROM RDB$DATABASE")}, {1001, Variant()}, {1002, Array({Variant::Int(10), Variant::Int(1)})},
      {1003, Text(u"x")}, {1007, Variant::Int(1)}, {1011, Variant::Int(1)}, {3333, Variant::Int(1)},
      {9999, Array({Text(u"1"), Variant(), Variant(), Text(u"2"), Text(u"n"), Text(u"u")})}, {123456, Variant::Int(1)},
      {1111, Array({Variant::Int(1), Text(u"x")})}, {1200, Array({Variant::Int(1), Text(u"1-1-1")})},
  };
  for (const auto& c : cases) {
    ExecResult r = Exec(c.tag, c.param, fresh);
    EXPECT_EQ(r.hr, com::E_UNEXPECTED) << c.tag;
    EXPECT_EQ(r.error, driver) << c.tag;
  }
  // The same tag that leaves a closed object alone also gives no error here.
  EXPECT_TRUE(Exec(2001, Variant(), fresh).ok()) << "the column upgrade does nothing";
  fresh->Release();

  // Closed after use, the object reopens its file for the next operation.
  ASSERT_EQ(proj_->CloseDB(), com::S_OK);
  // The difference from the object above is that this one has had a file, so it can open it again.
  EXPECT_EQ(Exec(1001, Variant()).hr, com::S_OK);
}

// The lhcall client drives the same operations from a script.
TEST_F(ProjectMaintenance, LhcallScriptsCallTheTags) {
  fs::path host = install_ / "lhcall";
  fs::copy_file(LHCALL_BINARY, host);
  std::ofstream(install_ / "script.jsonl")
      << "{\"create\": \"LedgerHub.KelCostServer\", \"as\": \"srv\"}\n"
      << "{\"call\": \"srv.GetProjInft\", \"args\": [\"" << project_.string() << "\"], \"as\": \"project\"}\n"
      << "{\"call\": \"project.Exec\", \"args\": [1007, 101]}\n"
      << "{\"call\": \"project.Exec\", \"args\": [9999, [\"832\", null, null, \"833\", \"水泥\", \"t\"]]}\n"
      << "{\"call\": \"project.Exec\", \"args\": [1009, \"abc\"]}\n"
      << "{\"call\": \"project.Exec\", \"args\": [1001, null]}\n";
  std::string command = host.string() + " --registry " + (install_ / "classes.reg").string() + " " +
                        (install_ / "script.jsonl").string();
  std::vector<nlohmann::json> answers;
  FILE* out = ::popen(command.c_str(), "r");
  char line[1 << 16];
  while (std::fgets(line, sizeof line, out)) answers.push_back(nlohmann::json::parse(line));
  ::pclose(out);
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[2]["ok"], true) << answers[2];
  EXPECT_EQ(answers[2]["result"], (nlohmann::json{{"vt", "BOOL"}, {"v", true}}));
  EXPECT_EQ(answers[3]["result"], (nlohmann::json{{"vt", "BOOL"}, {"v", true}}));
  EXPECT_EQ(answers[4]["ok"], false);
  EXPECT_THAT(answers[4].dump(), HasSubstr("Exec 标记 1009"));
  EXPECT_EQ(answers[5]["ok"], true);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LIST_RCJ WHERE RCJID = '833'"), 2);
}

}  // namespace
}  // namespace lh::server::testing
