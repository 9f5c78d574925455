// Files the engine creates and changes read back the same with both
// independent readers and pass the structural check.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "platform/jet/checker.h"
#include "platform/jet/database.h"
#include "platform/jet/jet_error.h"
#include "platform/jet/page_file.h"
#include "platform/jet/tests/independent_readers.h"
#include "platform/jet/tests/temp_file.h"
#include "testsupport/reference_files.h"

namespace lh::jet {
namespace {

using testing::compare_with_readers;

// The column order matters: tests read values by position, so FID is 0, Code 1, Name 2, Guige 3,
// Unit 4 and DJValue 5.
const char* kPriceTable =
    "Create Table 信息表 (   [FID] Integer,   [Code] Integer,   [Name] Varchar(50),   [Guige] Varchar(50),   "
    "[Unit] Varchar(50),   [DJValue] Money )";

// sha256sum prints 64 hex digits and then the path; only the digits are kept. A separate process
// reads the file, so the digest covers what has reached the file, not what an open Database holds.
std::string file_digest(const std::string& path) {
  return testing::run_command("sha256sum " + testing::shell_quote(path)).substr(0, 64);
}

// The check runs on the open database, while the readers get the path and read the file for
// themselves. Each difference is reported without stopping the test, so one run lists them all.
void expect_sound(const Database& db) {
  for (const auto& f : check_database(db)) ADD_FAILURE() << "check: " << f;
  for (const auto& d : compare_with_readers(db.path())) ADD_FAILURE() << d;
}

TEST(NewDatabase, IsAnEmptyJet4FileBothReadersAccept) {
  testing::TempFolder tmp;
  std::string path = tmp.path("empty.mdb");
  Database db = Database::create(path);
  EXPECT_EQ(testing::run_command("mdb-ver " + testing::shell_quote(path)), "JET4\n");
  EXPECT_TRUE(db.table_names().empty());
  EXPECT_EQ(db.table_names(true), (std::vector<std::string>{"MSysObjects", "MSysACEs", "MSysQueries", "MSysRelationships"}));
  Database reopened = Database::open(path, Database::Access::ReadOnly);
  EXPECT_EQ(reopened.header().sort_order, 0x0409);
  EXPECT_EQ(reopened.header().code_page, 1252);
  EXPECT_EQ(reopened.header().password, "");
  EXPECT_EQ(testing::mdbreader_password(path), "null") << "an empty password is stored as the bare mask";
  // The system catalog as mdb-reader sees it: containers, MSysDb and the four tables.
  for (const auto& t : testing::mdbreader_dump(path)) ADD_FAILURE() << "user table listed: " << t.name;
  // The exported text values stand in double quotes, and the names below include them so that each
  // matches a whole value and not part of a longer name.
  std::string catalog = testing::run_command("mdb-export " + testing::shell_quote(path) + " MSysObjects");
  for (const char* name : {"\"Tables\"", "\"Databases\"", "\"Relationships\"", "\"MSysDb\"", "\"MSysACEs\""})
    EXPECT_NE(catalog.find(name), std::string::npos) << name;
  // The same number of entries as SystemTablesAreListedOnlyOnRequest finds in its reference file.
  EXPECT_EQ(reopened.read_all("MSysACEs").size(), 16u);
  expect_sound(reopened);
}

TEST(NewDatabase, RefusesAnExistingFile) {
  testing::TempFolder tmp;
  std::string path = tmp.path("taken.mdb");
  // The unnamed stream is destroyed at the end of this statement, so the text is written and the
  // file closed before create() meets it.
  std::ofstream(path) << "keep me";
  EXPECT_THROW(Database::create(path), JetError);
  std::ifstream in(path);
  // The empty braces make an end-of-stream iterator, so the whole file is read. A create() that
  // truncated the file before throwing would show here.
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "keep me");
}

// The price file's life: 20 000 rows, a third updated (some growing past
// their page), a third deleted; the engine, both readers and the check agree
// with a model of what the table should hold.
TEST(PriceFile, BulkInsertUpdateDeleteMatchesModelAndReaders) {
  testing::TempFolder tmp;
  std::string path = tmp.path("prices.mdb");
  Database db = Database::create(path);
  db.set_sync(false);
  db.execute(kPriceTable);
  struct Item {
    std::string name, unit;
    std::int64_t price;
  };
  // The model holds what each row should contain, and the second map where it is now. An update
  // can move a row, so its returned location has to replace the old one before the row is touched
  // again.
  std::map<std::int64_t, Item> model;
  std::map<std::int64_t, RowLocation> where;
  // A fixed seed gives the same prices on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  const char* names[] = {"水泥 C30", "沥青混凝土", "钢筋 HRB400", "Gravel 5-20mm", "中砂"};
  for (std::int64_t code = 1; code <= 20000; ++code) {
    // The price counts ten-thousandths, the unit of Currency: 12345 stands for 1.2345.
    Item it{names[code % 5], code % 2 ? "t" : "m3", static_cast<std::int64_t>(rng() % 10000000)};
    where[code] = db.insert("信息表", {{"FID", std::int64_t{0}},
                                       {"Code", code},
                                       {"Name", it.name},
                                       {"Unit", it.unit},
                                       {"DJValue", Currency{it.price}}});
    model[code] = it;
  }
  std::size_t moved = 0;
  // Updates take the codes 3, 6, 9 and so on, the deletes below 2, 5, 8 and so on. The two sets
  // never meet, so the delete loop only removes rows that were not updated.
  for (std::int64_t code = 3; code <= 20000; code += 3) {
    // A reference into the model, so changing the item here also changes what the final comparison
    // expects.
    Item& it = model[code];
    RowLocation was = where[code];
    // Every tenth update grows the row by a long name.
    it.name = code % 30 == 0 ? std::string(50, 'x') : "更新 " + std::to_string(code);
    it.price += 1;
    where[code] = db.update("信息表", where[code], {{"Name", it.name}, {"DJValue", Currency{it.price}}});
    // The comparison adds 0 or 1. The total is checked after the loop, because without a single
    // move the test would pass and leave the moving of rows untried.
    moved += where[code].page != was.page;
  }
  EXPECT_GT(moved, 0u) << "no update grew past its page";
  for (std::int64_t code = 2; code <= 20000; code += 3) {
    db.remove("信息表", where[code]);
    model.erase(code);
  }
  // A row moved once and then moved again, and a moved row deleted.
  where[30] = db.update("信息表", where[30], {{"Guige", std::string(50, 'g')}, {"Unit", std::string(50, 'u')}});
  // The model has no field for Guige; its new value is checked by the find() near the end.
  model[30].unit = std::string(50, 'u');
  // Code 60 is a multiple of 30, so it got the long name, and a multiple of 3, so the delete loop
  // left it in place.
  db.remove("信息表", where[60]);
  model.erase(60);

  // A second handle on the same file, opened while the first is still open, so the rows are read
  // from what was written. Of 20000 rows, 6667 went in the loop and one after it, which leaves
  // 13332.
  Database reread = Database::open(path, Database::Access::ReadOnly);
  auto records = reread.read_all("信息表");
  ASSERT_EQ(records.size(), model.size());
  // The table definition keeps its own row count, which inserts and deletes must keep in step with
  // the rows themselves.
  EXPECT_EQ(reread.table("信息表").row_count, model.size());
  for (const auto& r : records) {
    std::int64_t code = std::get<std::int64_t>(r.values[1]);
    auto it = model.find(code);
    ASSERT_NE(it, model.end()) << "unexpected code " << code;
    EXPECT_EQ(std::get<std::string>(r.values[2]), it->second.name) << code;
    EXPECT_EQ(std::get<std::string>(r.values[4]), it->second.unit) << code;
    EXPECT_EQ(std::get<Currency>(r.values[5]).scaled, it->second.price) << code;
  }
  // The column was created as "Code"; the lower-case name shows that lookup ignores case.
  auto found = reread.find("信息表", "code", std::int64_t{30});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(std::get<std::string>(found[0].values[3]), std::string(50, 'g'));
  expect_sound(reread);
}

TEST(PriceFile, EveryWritableTypeReadsBackWithBothReaders) {
  testing::TempFolder tmp;
  std::string path = tmp.path("types.mdb");
  Database db = Database::create(path);
  // Positions again follow this list: Id is 0, Note 12, Blob 13 and Amount 14. Columns not checked
  // one by one below are covered by the comparison with the readers at the end.
  db.execute(
      "CREATE TABLE [All Types] ([Id] COUNTER, [Flag] BIT, [Small] BYTE, [Short] SMALLINT, [Big] INTEGER, "
      "[Money] CURRENCY, [Ratio] REAL, [Exact] DOUBLE, [When] DATETIME, [Raw] BINARY(16), "
      "[Plain] TEXT(100), [Packed] TEXT(100) WITH COMPRESSION, [Note] MEMO WITH COMPRESSION, "
      "[Blob] LONGBINARY, [Amount] DECIMAL(18, 4), [Tag] GUID)");
  std::string long_note(3000, 'n');
  // Ends up 8000 characters long. At two bytes each in UTF-16 that is 16000 bytes, far more than
  // one page of 4096, so the value has to be spread over several pages.
  std::string chained_note;
  for (int i = 0; i < 4000; ++i) chained_note += "路面";
  Bytes blob(9000);
  // The cast keeps the low eight bits, so byte 37 is 259 - 256 = 3. The pattern repeats only every
  // 256 bytes, which lets most misplaced pieces show.
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 7);
  // The first row sits at the limits: 255 for a byte, the lowest 16-bit and highest 32-bit
  // integers, the lowest Currency, and 18 digits to fill DECIMAL(18, 4). The second holds day zero
  // of Access dates, and the last gives no values at all.
  std::vector<NamedValues> rows = {
      {{"Flag", true}, {"Small", std::int64_t{255}}, {"Short", std::int64_t{-32768}}, {"Big", std::int64_t{2147483647}},
       {"Money", std::string("-922337203685477.5808")}, {"Ratio", 0.1}, {"Exact", -1.5e300},
       {"When", std::string("2024-01-31T10:20:30")}, {"Raw", Bytes{0, 1, 2, 0xFF}}, {"Plain", std::string("ümlaut Мир 漢字")},
       {"Packed", std::string("abcdefg")}, {"Note", std::string("short memo")}, {"Blob", Bytes{1, 2, 3}},
       {"Amount", std::string("-12345678901234.5678")}, {"Tag", Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}},
      {{"Flag", false}, {"Note", long_note}, {"Blob", blob}, {"When", std::string("1899-12-30T00:00:00")},
       {"Amount", std::int64_t{0}}, {"Packed", std::string("a")}},
      {{"Note", chained_note}, {"Plain", std::string("")}, {"When", std::string("2100-12-31T23:59:59")}},
      {},
  };
  // No row names Id, so the engine numbers them itself, and the fourth row must get 4.
  for (const auto& r : rows) db.insert("All Types", r);
  auto records = db.read_all("all types");
  ASSERT_EQ(records.size(), rows.size());
  EXPECT_EQ(std::get<std::int64_t>(records[3].values[0]), 4);  // AutoNumber
  EXPECT_EQ(std::get<std::string>(records[1].values[12]), long_note);
  EXPECT_EQ(std::get<std::string>(records[2].values[12]), chained_note);
  EXPECT_EQ(std::get<Bytes>(records[1].values[13]), blob);
  EXPECT_EQ(to_string(std::get<Decimal>(records[0].values[14])), "-12345678901234.5678");
  // Changing long values in place and deleting a row with LVAL data.
  db.update("All Types", records[2].location, {{"Note", std::string("now short")}});
  // This memo grows from a few characters to several pages, the opposite of the update before it.
  // The locations were read before these changes; each is used once, so none is out of date.
  db.update("All Types", records[0].location, {{"Note", chained_note}});
  db.remove("All Types", records[1].location);
  EXPECT_EQ(std::get<std::string>(db.read_all("All Types")[0].values[12]), chained_note);
  expect_sound(db);
}

TEST(PriceFile, BadInputIsRefusedAndChangesNothing) {
  testing::TempFolder tmp;
  std::string path = tmp.path("refuse.mdb");
  RowLocation row;
  {
    Database db = Database::create(path);
    db.execute(kPriceTable);
    row = db.insert("信息表", {{"Code", std::int64_t{1}}, {"Name", std::string("砂")}});
  }
  // Taken after the block above has closed its Database, so the digest is of a finished file. The
  // row's location stays usable through the new handle.
  std::string before = file_digest(path);
  Database db = Database::open(path);
  // The message is a fragment that the error text must contain, so a case passes only when it is
  // refused for the expected reason.
  struct Case {
    const char* what;
    std::function<void()> op;
    const char* message;
  };
  // Each value lies just past a rule: 51 characters for Varchar(50), 2^40 for a 32-bit integer,
  // five decimals where money has four. Slot 7 names no row, since the table has had only one.
  std::vector<Case> cases = {
      {"text too long", [&] { db.insert("信息表", {{"Name", std::string(51, 'x')}}); }, "longer than 50"},
      {"integer out of range", [&] { db.insert("信息表", {{"Code", std::int64_t{1} << 40}}); }, "out of range"},
      {"money with too many decimals", [&] { db.insert("信息表", {{"DJValue", std::string("1.00001")}}); }, "decimals"},
      {"unknown column", [&] { db.insert("信息表", {{"Nope", std::int64_t{1}}}); }, "no column"},
      {"unknown table", [&] { db.insert("Nope", {}); }, "no table"},
      {"wrong type", [&] { db.update("信息表", row, {{"Code", std::string("abc")}}); }, "not a whole number"},
      {"deleted row", [&] { db.remove("信息表", {row.page, 7}); }, "no row"},
      {"duplicate table", [&] { db.execute(kPriceTable); }, "already exists"},
      {"constraint", [&] { db.execute("CREATE TABLE t (a INTEGER DEFAULT 1)"); }, "not supported"},
      {"unknown type", [&] { db.execute("CREATE TABLE t (a WIDGET)"); }, "column type"},
  };
  for (const auto& c : cases) {
    try {
      c.op();
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const JetError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
  // Compared once after all the cases, so a difference says that some refusal wrote to the file
  // but not which one.
  EXPECT_EQ(file_digest(path), before);
}

TEST(PriceFile, ReadOnlyOpenRefusesWrites) {
  testing::TempFolder tmp;
  std::string path = tmp.path("ro.mdb");
  // The unnamed Database is gone at the end of this statement, so the file is closed before it is
  // opened read-only.
  Database::create(path).execute(kPriceTable);
  Database db = Database::open(path, Database::Access::ReadOnly);
  EXPECT_THROW(db.insert("信息表", {{"Code", std::int64_t{1}}}), JetError);
}

}  // namespace
}  // namespace lh::jet

namespace lh::jet {
namespace {

// The overflow file's rows carry "rowN..." in their first non-null column.
std::string row_key(const std::vector<Value>& values) {
  // Uses the first text value and cuts it at its last "col": "row3col1" gives "row3", while
  // "new12" has no such part and stays whole. Values of other types are passed over, and a row
  // without text gives an empty key.
  for (const auto& v : values)
    if (auto* s = std::get_if<std::string>(&v)) return s->substr(0, s->rfind("col") == std::string::npos ? s->size() : s->rfind("col"));
  return "";
}

// Writes into files Access made: inline usage maps, rows Access already
// moved, long-value maps of Access-made columns.
TEST(AccessFile, ChangesToAnAccessTableReadBackWithBothReaders) {
  LH_NEED_REFERENCE(lh::testing::testdata("jet"));
  testing::TempFolder tmp;
  std::string path = tmp.path("overflow.mdb");
  std::filesystem::copy_file(lh::testing::testdata("jet/jackcess-overflowTestV2000.mdb"), path);
  // copy_file also copies the permissions, so a copy of a read-only reference file could not be
  // opened for writing without this.
  std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  Database db = Database::open(path);
  db.set_sync(false);
  std::map<std::string, std::string> model;  // data1 -> data10
  std::map<std::string, RowLocation> where;
  for (const auto& r : db.read_all("Table1")) {
    std::string key = row_key(r.values);
    // Position 8 is data10. Null is stored as an empty string here and in the second reading
    // below, so the two maps can be compared directly.
    model[key] = is_null(r.values[8]) ? "" : std::get<std::string>(r.values[8]);
    where[key] = r.location;
  }
  // Rows with equal keys would fall together in the map, so this count also shows that row_key
  // tells the file's own rows apart.
  ASSERT_EQ(model.size(), 7u);
  for (int i = 0; i < 300; ++i) {
    std::string key = "new" + std::to_string(i);
    where[key] = db.insert("Table1", {{"data1", key}, {"data10", std::string(40, 'z')}});
    model[key] = std::string(40, 'z');
  }
  // row3 and row5 were moved by Access; row1 was not.
  where["row3"] = db.update("Table1", where["row3"], {{"data10", std::string(50, 'g')}, {"data9", std::string(50, 'h')}});
  model["row3"] = std::string(50, 'g');
  // The returned location is dropped because row1 is not touched again.
  db.update("Table1", where["row1"], {{"data10", std::string("short")}});
  model["row1"] = "short";
  db.remove("Table1", where["row5"]);
  model.erase("row5");
  db.remove("Table1", where["row2"]);
  model.erase("row2");

  std::map<std::string, std::string> seen;
  for (const auto& r : db.read_all("Table1"))
    seen[row_key(r.values)] = is_null(r.values[8]) ? "" : std::get<std::string>(r.values[8]);
  // Comparing whole maps finds missing, extra and changed rows at once. Seven rows, plus 300, less
  // two leaves 305.
  EXPECT_EQ(seen, model);
  EXPECT_EQ(db.table("Table1").row_count, model.size());
  expect_sound(db);
}

TEST(AccessFile, LongValuesGoIntoTheColumnsOwnMaps) {
  LH_NEED_REFERENCE(lh::testing::testdata("jet"));
  testing::TempFolder tmp;
  std::string path = tmp.path("memo.mdb");
  std::filesystem::copy_file(lh::testing::testdata("jet/jackcess-fixedNumericTestV2000.mdb"), path);
  std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  Database db = Database::open(path);
  // The second value is longer than a 4096-byte page even at one byte a character, so it can't be
  // stored in one piece; the first can.
  std::string memo(2000, 'm'), chain(12000, 'c');
  // The 18 digits are passed as text because a double could not hold them exactly.
  db.insert("test", {{"col1", memo}, {"col2", std::string("123456789012345678")}, {"col6", std::int64_t{-5}}});
  db.insert("test", {{"col1", chain}});
  auto rows = db.read_all("test");
  // The file brings one row of its own, so the new ones are at 1 and 2.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(std::get<std::string>(rows[1].values[0]), memo);
  EXPECT_EQ(std::get<std::string>(rows[2].values[0]), chain);
  EXPECT_EQ(to_string(std::get<Decimal>(rows[1].values[1])), "123456789012345678");
  expect_sound(db);
}

}  // namespace
}  // namespace lh::jet

namespace lh::jet {
namespace {

// Access gives a table an inline usage map of 512 pages from its first
// page; a table that grows past that has its map turned into a reference
// map, and the global map grows with the file.
TEST(AccessFile, TableGrowingPastItsInlineMapKeepsEveryPage) {
  LH_NEED_REFERENCE(lh::testing::testdata("jet"));
  testing::TempFolder tmp;
  std::string path = tmp.path("grow.mdb");
  std::filesystem::copy_file(lh::testing::testdata("jet/jackcess-overflowTestV2000.mdb"), path);
  std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  Database db = Database::open(path);
  db.set_sync(false);
  std::string wide;
  // Fifty characters take 100 bytes in UTF-16, so eight such columns make 800 bytes a row. Five
  // rows would need 4000 bytes for this text alone, too much for a 4096-byte page once headers are
  // added.
  for (int i = 0; i < 50; ++i) wide += "路";
  const int rows = 2600;  // four rows a page: some 650 pages
  for (int i = 0; i < rows; ++i) {
    NamedValues v = {{"data1", std::to_string(i)}};
    for (const char* c : {"data3", "data4", "data5", "data6", "data7", "data8", "data9", "data10"}) v.emplace_back(c, wide);
    db.insert("Table1", v);
  }
  // Makes sure the file really outgrew the 512 pages of an inline map; otherwise the checks below
  // would prove little.
  EXPECT_GT(std::filesystem::file_size(path) / 4096, 600u);
  EXPECT_EQ(db.read_all("Table1").size(), rows + 7u);
  TableDef t = db.table("Table1");
  // The definition is fetched after the inserts, so it names the page and slot where the map is
  // now. The first byte of that row tells the kind of map, 1 being a reference map.
  Page maps = db.file().read(t.owned_map.page);
  EXPECT_EQ(DataPageView(maps).row(t.owned_map.slot)[0], 1) << "the owned map should now be a reference map";
  expect_sound(db);
}

}  // namespace
}  // namespace lh::jet

namespace lh::jet {
namespace {

// "Deny none": while one process writes, others open and read the same
// file, and each committed change is visible to them at once.
TEST(SharedFile, OtherReadersSeeEachCommittedChange) {
  testing::TempFolder tmp;
  std::string path = tmp.path("shared.mdb");
  Database writer = Database::create(path);
  writer.execute(kPriceTable);
  // Opened before the first insert and kept open to the end, so it has to notice changes made
  // after it first read the file.
  Database reader = Database::open(path, Database::Access::ReadOnly);
  EXPECT_TRUE(reader.has_table("信息表"));
  EXPECT_TRUE(reader.has_column("信息表", "djvalue"));
  EXPECT_FALSE(reader.has_column("信息表", "qtCode"));
  RowLocation at = writer.insert("信息表", {{"Code", std::int64_t{7}}, {"Name", std::string("钢筋")}});
  EXPECT_EQ(reader.find("信息表", "Code", std::int64_t{7}).size(), 1u);
  // A separate process reads the file while the writer still has it open.
  std::string exported = testing::run_command("mdb-export " + testing::shell_quote(path) + " 信息表");
  EXPECT_NE(exported.find("钢筋"), std::string::npos);
  writer.update("信息表", at, {{"Name", std::string("钢筋 HRB400")}});
  EXPECT_EQ(std::get<std::string>(reader.find("信息表", "Code", std::int64_t{7}).at(0).values[2]), "钢筋 HRB400");
  // Sixty characters can't be stored in Varchar(50). An insert would be refused, but a search for
  // such a value just finds nothing.
  EXPECT_TRUE(reader.find("信息表", "Name", std::string(60, 'x')).empty());
}

}  // namespace
}  // namespace lh::jet
