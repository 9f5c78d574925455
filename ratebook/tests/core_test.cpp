// The price file and its record set without any window: layouts, helpers,
// New and Save as on disk, the record rules and the write-through, each
// written file read back by mdbtools and mdb-reader and checked.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "platform/jet/database.h"
#include "platform/jet/tests/independent_readers.h"
#include "ratebook/core/jet_helpers.h"
#include "ratebook/core/price_file.h"
#include "ratebook/core/program_folders.h"
#include "ratebook/core/record_set.h"
#include "ratebook/tests/price_files.h"

namespace lh::ratebook {
namespace {

using packet::Value;
using testing::PriceRow;
using testing::TempFolder;
namespace fs = std::filesystem;

using Row = testing::ExportedRow;
// One expected line of the exported table, in column order. nullopt stands for a field without a
// value, and prices are texts with four decimals: 300.5 reads "300.5000". In a foreign-coded file
// the second place holds qtCode, the key there.
Row row(std::optional<std::string> fid, std::optional<std::string> code, std::optional<std::string> name,
        std::optional<std::string> guige, std::optional<std::string> unit, std::optional<std::string> price) {
  return {fid, code, name, guige, unit, price};
}

// The kind of PriceFileError that `act` throws; nothing when it throws none.
template <typename Act>
std::optional<PriceFileError::Kind> error_kind(Act act) {
  // Other exception types are not caught here: they leave the helper and fail the test that called
  // it.
  try {
    act();
  } catch (const PriceFileError& e) {
    return e.kind();
  }
  return std::nullopt;
}

TEST(PriceLayout, OnlyTheExactNameQtCodeSelectsTheForeignCodedLayout) {
  struct Case {
    std::vector<std::string> columns;
    Layout expected;
  } cases[] = {
      {{"FID", "qtCode", "Name", "Code"}, Layout::foreign_coded},
      {{"FID", "qtcode", "Name", "Code"}, Layout::normal},
      {{"FID", "QTCODE", "Name", "Code"}, Layout::normal},
      {{"FID", "Code", "Name"}, Layout::normal},
  };
  // columns[1] is the name that differs between the first three cases, so a failure prints which
  // spelling was misjudged.
  for (const Case& c : cases) EXPECT_EQ(layout_of(c.columns), c.expected) << c.columns[1];
}

TEST(PriceLayout, UnitPickListSplitsAtCommasAndBlanks) {
  const std::vector<std::string> expected = {"dm3", "kg", "kW·h", "m", "m2", "m3", "t", "对", "个", "根",
                                             "工日", "块", "千块", "艘班", "台班", "套", "元", "盏", "株"};
  // The whole list is compared, so order and repeats count as well as the splitting. "kW·h" has to
  // stay one entry: its dot is no separator.
  EXPECT_EQ(unit_pick_list(), expected);
}

TEST(Helpers, IsIntegerTakesWhatTheStandardConversionTakes) {
  struct Case {
    const char* text;
    bool expected;
  } cases[] = {
      {"0", true},           {"123", true},        {"-45", true},         {"+7", true},
      {"  12", true},        {"2147483647", true}, {"-2147483648", true}, {"", false},
      {" ", false},          {"-", false},         {"12 ", false},        {"1.5", false},
      {"2147483648", false}, {"-2147483649", false}, {"99999999999999999999", false}, {"12a", false},
      {"- 1", false},
  };
  // Blanks and a sign may come before the digits, but nothing may follow them. The limits are
  // those of 32 bits: 2147483647 passes and 2147483648 does not. The number of twenty digits
  // overflows 64 bits too, and has to give false rather than an exception.
  for (const Case& c : cases) EXPECT_EQ(IsInteger(c.text), c.expected) << '"' << c.text << '"';
}

TEST(Helpers, TableAndFieldLookupsIgnoreLetterCase) {
  TempFolder tmp;
  testing::write_price_file(tmp / "a.mdb", {});
  jet::Database db = jet::Database::open((tmp / "a.mdb").string(), jet::Database::Access::ReadOnly);
  EXPECT_TRUE(TableExists(db, "信息表"));
  EXPECT_FALSE(TableExists(db, "基价表"));
  EXPECT_TRUE(FieldExists(db, "信息表", "djvalue"));
  EXPECT_TRUE(FieldExists(db, "信息表", "GUIGE"));
  EXPECT_FALSE(FieldExists(db, "信息表", "qtCode"));
  // A field asked for in a table that is not there is answered with false, not with an exception.
  EXPECT_FALSE(FieldExists(db, "基价表", "Code"));
}

TEST(Start, LibraryFolderIsCreatedAndAMissingSystemLibraryIsReported) {
  TempFolder tmp;
  const ProgramFolders folders = program_folders(tmp.path());
  EXPECT_EQ(folders.library, tmp.path() / "信息价" / "信息价文件库");
  // This also makes the parent folder "信息价", which the system library written further down needs.
  create_library_folder(folders);
  EXPECT_TRUE(fs::is_directory(folders.library));
  SystemLibrary missing;
  missing.open(folders.system_library);
  EXPECT_FALSE(missing.is_open());
  EXPECT_NE(missing.error(), "");
  // With nothing opened, database() throws the kept reason instead of handing out an empty
  // optional's content.
  EXPECT_THROW(missing.database(), std::runtime_error);

  // The stream is a temporary, closed at the end of the statement, so its text is on disk before
  // the open reads it.
  std::ofstream(folders.system_library) << "damaged";
  SystemLibrary damaged;
  damaged.open(folders.system_library);
  EXPECT_FALSE(damaged.is_open());
  EXPECT_NE(damaged.error().find("not a Jet database"), std::string::npos) << damaged.error();
  fs::remove(folders.system_library);

  // The creating database object is a temporary too and ends with this statement, before the
  // read-only open below.
  jet::Database::create(folders.system_library.string())
      .execute("Create Table 基价表 ([Code] Integer, [Name] Varchar(50), [Unit] Varchar(20), [iType] Integer)");
  SystemLibrary library;
  library.open(folders.system_library);
  EXPECT_TRUE(library.is_open()) << library.error();
}

// ---- New, Open, Save as on disk --------------------------------------------------

TEST(PriceFileOnDisk, NewMakesTheNormalLayoutThatBothReadersSee) {
  TempFolder tmp;
  const fs::path file = tmp / "新.mdb";
  PriceFile::create_empty(file);
  auto schema = jet::testing::mdbtools_schema(file.string());
  // An assertion that stops the test, because the lookup by [] below would quietly add an empty
  // entry for a missing table.
  ASSERT_EQ(schema.count("信息表"), 1u);
  std::vector<std::pair<std::string, std::string>> columns;
  for (const auto& c : schema["信息表"]) columns.emplace_back(c.name, c.type);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"FID", "Long Integer"}, {"Code", "Long Integer"}, {"Name", "Text (50)"},
      {"Guige", "Text (50)"},  {"Unit", "Text (50)"},    {"DJValue", "Currency"}};
  // Names, types and order are compared as mdbtools reports them, so the check does not lean on
  // the code that wrote the file.
  EXPECT_EQ(columns, expected);
  EXPECT_EQ(testing::reader_and_check_faults(file), std::vector<std::string>{});
  EXPECT_EQ(PriceFile::open(file)->layout(), Layout::normal);
}

TEST(PriceFileOnDisk, NewReplacesAFileButNotOneAnotherProgramHolds) {
  TempFolder tmp;
  const fs::path file = tmp / "old.mdb";
  testing::write_price_file(file, {{1, "水泥", "", "t", 300.5}});
  PriceFile::create_empty(file);
  // The file held one row before, so none now shows that create_empty replaced it rather than kept
  // it.
  EXPECT_EQ(testing::exported_rows(file).size(), 0u);

  testing::write_price_file(file, {{1, "水泥", "", "t", 300.5}});
  {
    // The block ends the hold before the rows are read back below.
    const testing::HeldFile held(file, testing::HeldFile::Lock::exclusive);
    EXPECT_EQ(error_kind([&] { PriceFile::create_empty(file); }), PriceFileError::Kind::cannot_overwrite);
  }
  // The refused call must leave the old content whole: the row written before the hold is still
  // there.
  EXPECT_EQ(testing::exported_rows(file).size(), 1u);
  // No half-made file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(PriceFileOnDisk, SaveAsCopiesTheFileAndRefusesATargetAnotherProgramHolds) {
  TempFolder tmp;
  testing::write_price_file(tmp / "a.mdb", {{1, "水泥", "P.O 42.5", "t", 300.5}});
  testing::write_price_file(tmp / "b.mdb", {});
  // The target exists already and is empty, so the row found in it afterwards can only have come
  // from the copy.
  PriceFile::copy(tmp / "a.mdb", tmp / "b.mdb");
  EXPECT_EQ(testing::exported_rows(tmp / "b.mdb"), std::vector<Row>{row("0", "1", "水泥", "P.O 42.5", "t", "300.5000")});

  {
    // A shared lock is enough to refuse the copy: another program that merely has the target open
    // must not have it changed underneath.
    const testing::HeldFile held(tmp / "b.mdb", testing::HeldFile::Lock::shared);
    EXPECT_THROW(PriceFile::copy(tmp / "a.mdb", tmp / "b.mdb"), PriceFileError);
  }
  // A missing source must fail without leaving a new, empty target behind.
  EXPECT_THROW(PriceFile::copy(tmp / "missing.mdb", tmp / "c.mdb"), PriceFileError);
  EXPECT_FALSE(fs::exists(tmp / "c.mdb"));
}

// Words of an English sentence in a message meant for the person; the
// names of the file format and names in quotes are no such words.
std::vector<std::string> english_words(std::string message) {
  // Each round cuts out one quoted name with both its marks. The marks take three bytes each in
  // UTF-8: in "没有“Code”" the opening one is at byte 6 and the closing one at 13, so 13 + 3 - 6 =
  // 10 bytes go. A quote that is never closed takes the rest of the message with it, which also
  // lets the loop end.
  for (std::size_t open; (open = message.find("“")) != std::string::npos;) {
    const std::size_t close = message.find("”", open);
    message.erase(open, close == std::string::npos ? std::string::npos : close + std::string("”").size() - open);
  }
  std::vector<std::string> out;
  std::string word;
  // The added blank closes a word that ends the message. Bytes of Chinese characters lie outside
  // both letter ranges and so end a word as a blank does.
  for (const char c : message + " ") {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      word += c;
      continue;
    }
    // Words of one or two letters are let through. "Access (Jet 4.0)" yields just the two exempted
    // names, as digits are no letters here.
    if (word.size() > 2 && word != "Access" && word != "Jet") out.push_back(word);
    word.clear();
  }
  return out;
}

TEST(PriceFileOnDisk, FilesThatAreNotPriceFilesAreRefusedWithTheirReason) {
  TempFolder tmp;
  std::ofstream(tmp / "text.mdb") << "just some text, not a database\n";
  testing::write_price_file(tmp / "good.mdb", {{1, "水泥", "", "t", 1.0}});
  {  // a Jet file cut after its first pages
    fs::copy_file(tmp / "good.mdb", tmp / "cut.mdb");
    // The first two pages stay as they were, so the start of the file still looks like a Jet file
    // and the damage has to be noticed further on.
    fs::resize_file(tmp / "cut.mdb", 2 * 4096);
  }
  {  // the database definition page overwritten
    fs::copy_file(tmp / "good.mdb", tmp / "garbage.mdb");
    // Opened for reading and writing, so the file is not truncated: the pages after the first keep
    // their content.
    std::fstream f(tmp / "garbage.mdb", std::ios::in | std::ios::out | std::ios::binary);
    f.write(std::string(4096, '\x5A').data(), 4096);
  }
  fs::copy_file(tmp / "good.mdb", tmp / "password.mdb");
  testing::set_database_password(tmp / "password.mdb", u"造价");
  jet::Database::create((tmp / "other.mdb").string()).execute("Create Table 别的表 ([Code] Integer)");
  jet::Database::create((tmp / "nocol.mdb").string())
      .execute("Create Table 信息表 ([FID] Integer, [Code] Integer, [Name] Varchar(50), [Unit] Varchar(50), [DJValue] Money)");
  // The column qtCode makes this the foreign-coded layout. Code is still required there beside it,
  // so the error has to name Code, although the key column is present.
  jet::Database::create((tmp / "foreign-nocol.mdb").string())
      .execute("Create Table 信息表 ([FID] Integer, [qtCode] Varchar(50), [Name] Varchar(50), [Guige] Varchar(50), "
               "[Unit] Varchar(50), [DJValue] Money)");
  struct Case {
    const char* file;
    PriceFileError::Kind kind;
    const char* reason;
  } cases[] = {
      {"text.mdb", PriceFileError::Kind::cannot_open, "不是 Access (Jet 4.0) 数据库"},
      {"cut.mdb", PriceFileError::Kind::cannot_open, "不是 Access (Jet 4.0) 数据库"},
      {"garbage.mdb", PriceFileError::Kind::cannot_open, "不是 Access (Jet 4.0) 数据库"},
      {"missing.mdb", PriceFileError::Kind::cannot_open, "不存在或无法读取"},
      {"password.mdb", PriceFileError::Kind::cannot_open, "设有数据库密码"},
      {"other.mdb", PriceFileError::Kind::not_price_file, "没有“信息表”"},
      {"nocol.mdb", PriceFileError::Kind::not_price_file, "缺少列“Guige”"},
      {"foreign-nocol.mdb", PriceFileError::Kind::not_price_file, "缺少列“Code”"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      PriceFile::open(tmp / c.file);
      // Without this, a file that opens would pass unnoticed, as the checks are in the handler.
      ADD_FAILURE() << "opened";
    } catch (const PriceFileError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
      // Column and table names such as “Guige” are allowed because they stand in quotes, which
      // english_words cuts out first.
      EXPECT_EQ(english_words(e.what()), std::vector<std::string>{}) << e.what();
    }
  }
  // The good file beside them is untouched by all this.
  EXPECT_EQ(testing::exported_rows(tmp / "good.mdb").size(), 1u);
}

TEST(PriceFileOnDisk, AFileHeldExclusivelyDoesNotOpenAndAReadOnlyOneOpensReadOnly) {
  TempFolder tmp;
  const fs::path file = tmp / "a.mdb";
  testing::write_price_file(file, {{1, "水泥", "", "t", 1.0}});
  {
    const testing::HeldFile held(file, testing::HeldFile::Lock::exclusive);
    EXPECT_EQ(error_kind([&] { PriceFile::open(file); }), PriceFileError::Kind::held_exclusively);
  }

  {  // two editors at once: the lock is shared
    // Both objects live until the end of the block, so the second open really meets the first
    // one's lock.
    auto first = PriceFile::open(file);
    auto second = PriceFile::open(file);
    EXPECT_TRUE(first->writable() && second->writable());
  }
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
  // A file that cannot be written is no error on opening: it opens, and the reason is kept for the
  // caller to show.
  auto read_only = PriceFile::open(file);
  EXPECT_FALSE(read_only->writable());
  EXPECT_EQ(read_only->read_only_reason(), "文件为只读");
}

// ---- the record set ------------------------------------------------------------------

class RecordSetTest : public ::testing::Test {
protected:
  // Writes the rows to a new file and fills the record set from it. The record set keeps a plain
  // pointer to the PriceFile, so file_ has to stay as it is while records_ is in use.
  void open(const std::vector<PriceRow>& rows, bool foreign = false) {
    path_ = tmp_ / "prices.mdb";
    foreign ? testing::write_foreign_file(path_, rows) : testing::write_price_file(path_, rows);
    file_ = PriceFile::open(path_);
    records_.fill(*file_);
  }
  // Goes straight to the data set, past the record rules: those are checked in RecordSet::post().
  // A record has to be under edit or insert first.
  void set(std::string_view field, Value v) { records_.data().set_value(field, std::move(v)); }
  static Value text(const char16_t* s) { return Value::wide_text(s); }
  // Reads the file through the export rather than from records_, so it shows what was really
  // written and not what is held in memory.
  std::vector<Row> on_disk() const { return testing::exported_rows(path_); }

  // Members are destroyed in reverse order: the record set first, then the file it points to, and
  // this folder after both. Keep that order when adding members.
  TempFolder tmp_;
  fs::path path_;
  std::unique_ptr<PriceFile> file_;
  RecordSet records_;
};

TEST_F(RecordSetTest, EveryPostAndDeleteIsInTheFileAtOnce) {
  open({{1, "水泥", "P.O 42.5", "t", 300.5}, {2, "砂", "中砂", "m3", 60}});
  auto& d = records_.data();
  d.append();
  set("Code", Value::integer(3));
  set("Name", text(u"碎石"));
  set("Unit", text(u"m3"));
  set("DJValue", Value::floating(75.25));
  ASSERT_EQ(records_.post(), PostResult::posted);
  // Back to the first record: the appended one is current after its post.
  d.move_to(1);
  d.edit();
  set("Name", text(u"水泥（袋装）"));
  ASSERT_EQ(records_.post(), PostResult::posted);
  // The number is a place in the view, not a code. The view is unsorted, so 2 is the record 砂, and
  // the codes 1 and 3 remain.
  ASSERT_TRUE(records_.remove({2}));
  EXPECT_EQ(records_.unsaved_changes(), 0u);
  EXPECT_EQ(on_disk(), (std::vector<Row>{row("0", "1", "水泥（袋装）", "P.O 42.5", "t", "300.5000"),
                                         row("0", "3", "碎石", std::nullopt, "m3", "75.2500")}));
  EXPECT_EQ(testing::reader_and_check_faults(path_), std::vector<std::string>{});
}

TEST_F(RecordSetTest, RecordRulesRefuseBeforeThePostAndKeepTheRecordUnderEdit) {
  open({{1, "水泥", "", "t", 300}});
  auto& d = records_.data();
  struct Case {
    std::optional<int> code;
    const char16_t* name;
    PostResult expected;
  } cases[] = {
      {std::nullopt, u"砂", PostResult::code_empty},
      {2, nullptr, PostResult::name_empty},
      {2, u"   ", PostResult::name_empty},
      {2, u"\u3000", PostResult::name_empty},
      {1, u"砂", PostResult::duplicate_key},
  };
  // The rules run in a fixed order, code, name, then key, so each case breaks one rule and meets
  // those before it. A missing code or name is simply not set, which leaves the field without a
  // value.
  for (const Case& c : cases) {
    d.append();
    if (c.code) set("Code", Value::integer(*c.code));
    if (c.name) set("Name", text(c.name));
    EXPECT_EQ(records_.post(), c.expected);
    EXPECT_EQ(d.state(), packet::ClientDataSet::State::insert);
    // A refused record is still being inserted. Cancelling drops it, so the next case starts again
    // from the one stored record.
    d.cancel();
  }
  EXPECT_EQ(on_disk().size(), 1u);
}

TEST_F(RecordSetTest, EmptyPriceAndFidAreWrittenAsZero) {
  open({});
  records_.data().append();
  set("Code", Value::integer(7));
  set("Name", text(u"钢筋"));
  ASSERT_EQ(records_.post(), PostResult::posted);
  // post() fills in zero for DJValue and FID alone; Guige and Unit stay without a value.
  EXPECT_EQ(on_disk(), std::vector<Row>{row("0", "7", "钢筋", std::nullopt, std::nullopt, "0.0000")});
}

// A file that came with one code twice: the write of an edit cannot tell
// the two apart, and says so in Chinese.
TEST_F(RecordSetTest, AWriteTheFileCannotTakeSaysWhyInChinese) {
  open({{1, "水泥", "", "t", 300}, {1, "水泥", "袋装", "t", 310}});
  auto& d = records_.data();
  d.edit();
  set("DJValue", Value::floating(320));
  // Not duplicate_key: the edit keeps its code, so key_taken() lets it pass without looking at the
  // other records. The refusal comes later, from the write, which finds two records under code 1.
  EXPECT_EQ(records_.post(), PostResult::write_failed);
  EXPECT_NE(records_.write_error().find("代号"), std::string::npos) << records_.write_error();
  EXPECT_EQ(english_words(records_.write_error()), std::vector<std::string>{}) << records_.write_error();
  EXPECT_EQ(on_disk()[0], row("0", "1", "水泥", std::nullopt, "t", "300.0000"));
}

TEST_F(RecordSetTest, AnEditKeepingItsKeyIsNotADuplicateButTakingAnotherIs) {
  open({{1, "水泥", "", "t", 300}, {2, "砂", "", "m3", 60}});
  auto& d = records_.data();
  d.move_to(2);
  // The code stays 2, and an unchanged key is not searched for among the other records.
  d.edit();
  set("Name", text(u"粗砂"));
  EXPECT_EQ(records_.post(), PostResult::posted);
  // The post left the same record current, so this edits record 2 again; code 1 belongs to record
  // 1 and is refused.
  d.edit();
  set("Code", Value::integer(1));
  EXPECT_EQ(records_.post(), PostResult::duplicate_key);
  d.cancel();
  // The refused edit leaves the earlier post in the file: the new name with the old code.
  EXPECT_EQ(on_disk()[1], row("0", "2", "粗砂", std::nullopt, "m3", "60.0000"));
}

TEST_F(RecordSetTest, ForeignCodedFilesKeyOnQtCodeAndRefuseAnEmptyKelCode) {
  open({{5, "水泥", "", "t", 300}}, true);
  ASSERT_EQ(records_.layout(), Layout::foreign_coded);
  auto& d = records_.data();
  d.append();
  set("qtCode", text(u"Q6"));
  set("Name", text(u"砂"));
  // The key Q6 is free, but a foreign-coded record needs its Code as well, and that rule is
  // checked before the key. The record stays under insert, so the next lines correct it and post
  // again without another append.
  EXPECT_EQ(records_.post(), PostResult::code_empty);
  set("Code", text(u"6"));
  set("qtCode", text(u"Q5"));
  // Q5 is the key of the stored record, written for code 5.
  EXPECT_EQ(records_.post(), PostResult::duplicate_key);
  set("qtCode", text(u"Q6"));
  EXPECT_EQ(records_.post(), PostResult::posted);
  // An edit of the record that came with the file: the write has to find it by its text key.
  d.move_to(1);
  d.edit();
  set("DJValue", Value::floating(310));
  EXPECT_EQ(records_.post(), PostResult::posted);
  const auto rows = on_disk();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][5], "310.0000");
  EXPECT_EQ(rows[1][1], "Q6");
  EXPECT_EQ(testing::reader_and_check_faults(path_), std::vector<std::string>{});
}

// A write that cannot reach the file keeps the change, marked unsaved, and
// the next write takes it along.
TEST_F(RecordSetTest, AFailedWriteThroughKeepsTheChangeLogAndIsRetried) {
  open({{1, "水泥", "", "t", 300}});
  auto& d = records_.data();
  // The file is already open and was writable then. write_through() looks again before it applies
  // the change log, so the lost permission is noticed at this post.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read);
  d.edit();
  set("Name", text(u"水泥（散装）"));
  EXPECT_EQ(records_.post(), PostResult::write_failed);
  EXPECT_NE(records_.write_error().find("只读"), std::string::npos) << records_.write_error();
  EXPECT_EQ(records_.unsaved_changes(), 1u);
  // The record set keeps the new name while the file, checked next, still has the old one.
  EXPECT_EQ(d.value("Name"), text(u"水泥（散装）"));
  EXPECT_EQ(on_disk()[0][2], "水泥");

  // Nothing is opened or filled again. The change log still holds the new name, so the post of the
  // second record writes both changes and brings the unsaved count from 1 to 0.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);
  d.append();
  set("Code", Value::integer(2));
  set("Name", text(u"砂"));
  EXPECT_EQ(records_.post(), PostResult::posted);
  EXPECT_EQ(records_.unsaved_changes(), 0u);
  EXPECT_EQ(on_disk(), (std::vector<Row>{row("0", "1", "水泥（散装）", std::nullopt, "t", "300.0000"),
                                         row("0", "2", "砂", std::nullopt, std::nullopt, "0.0000")}));
}

TEST_F(RecordSetTest, AWriteToAFileReplacedOnDiskFailsInsteadOfGoingNowhere) {
  open({{1, "水泥", "", "t", 300}});
  testing::write_price_file(tmp_ / "other.mdb", {{9, "别的", "", "", 1}});
  // The path now names another file, while the open one lives on without a name. Changes written
  // there would be lost on closing, so the write has to fail instead.
  fs::rename(tmp_ / "other.mdb", path_);
  ASSERT_TRUE(records_.remove({1}) == false);
  EXPECT_NE(records_.write_error().find("删除或替换"), std::string::npos);
  EXPECT_EQ(records_.unsaved_changes(), 1u);
  // This one row belongs to the replacement, code 9, which the failed delete must not touch.
  EXPECT_EQ(on_disk().size(), 1u);
}

TEST_F(RecordSetTest, AChangeLogThatFailsHalfwayLeavesNothingOfItInTheFile) {
  open({{1, "水泥", "", "t", 300}, {2, "砂", "", "m3", 60}});
  auto& d = records_.data();
  // Another program removes record 2 behind the editor's back.
  {
    // The block closes this second database before the editor writes. The record set is not told,
    // so it still holds record 2.
    jet::Database other = jet::Database::open(path_.string());
    other.remove("信息表", other.find("信息表", "Code", std::int64_t{2}).at(0).location);
  }
  d.move_to(1);
  d.edit();
  set("Name", text(u"水泥改"));
  d.post();  // in the record set only: the next write takes both
  d.move_to(2);
  d.edit();
  set("Name", text(u"砂改"));
  // The log holds two changes in order: record 1, which the file could take, and record 2, which
  // is gone from it. No error is allowed, so the failure of the second rolls back the first as
  // well.
  EXPECT_EQ(records_.post(), PostResult::write_failed);
  // Both changes count as unsaved, not just the one that failed, since neither is in the file.
  EXPECT_EQ(records_.unsaved_changes(), 2u);
  EXPECT_EQ(on_disk(), std::vector<Row>{row("0", "1", "水泥", std::nullopt, "t", "300.0000")});
}

TEST_F(RecordSetTest, SortingOrdersTheViewBothWaysAndNeverTheFile) {
  open({{2, "砂", "", "m3", 60}, {3, "石", "", "m3", 70}, {1, "水泥", "", "t", 300}});
  const auto before = on_disk();
  const std::size_t code = records_.field("Code");
  // Reads the codes row by row through recno_of(), as the view shows them, because the data set
  // itself is ordered upwards even when the view runs downwards.
  auto codes = [&] {
    std::vector<std::int64_t> out;
    for (std::size_t row = 0; row < records_.data().record_count(); ++row)
      out.push_back(records_.data().value_at(records_.recno_of(row), code).as_integer());
    return out;
  };
  records_.sort("Code", SortOrder::ascending);
  EXPECT_EQ(codes(), (std::vector<std::int64_t>{1, 2, 3}));
  // The data set orders the prices 60, 70, 300, which gives the codes 2, 3, 1. recno_of() turns
  // this round: with three records row 0 is record 3 - 0 = 3, so the view shows 1, 3, 2.
  records_.sort("DJValue", SortOrder::descending);
  EXPECT_EQ(codes(), (std::vector<std::int64_t>{1, 3, 2}));
  // Without a sort the view returns to the order in which the rows were written: 2, 3, 1.
  records_.sort("", SortOrder::none);
  EXPECT_EQ(codes(), (std::vector<std::int64_t>{2, 3, 1}));
  EXPECT_EQ(on_disk(), before);
}

// Files made or changed in Access may carry indexes on "信息表": they stay
// editable, and every index still matches its rows after many edits.
TEST_F(RecordSetTest, AnIndexedTableStaysEditableAndItsIndexesMatchTheRows) {
  path_ = tmp_ / "indexed.mdb";
  {
    jet::Database db = jet::Database::create(path_.string());
    // Two unique indexes, on the code and on the name, so the rows made below must differ in both.
    db.execute("Create Table 信息表 ([FID] Integer, [Code] Integer PRIMARY KEY, [Name] Varchar(50), [Guige] Varchar(50), "
               "[Unit] Varchar(50) , [DJValue] Money, CONSTRAINT 名称 UNIQUE ([Name]))");
  }
  file_ = PriceFile::open(path_);
  // A table with indexes must not be opened read-only, or the edits below could not be written.
  ASSERT_TRUE(file_->writable()) << file_->read_only_reason();
  records_.fill(*file_);
  auto& d = records_.data();
  const char16_t* names[] = {u"水泥", u"中砂", u"碎石", u"钢筋", u"沥青", u"木材", u"柴油", u"石灰"};
  // 37 and 200 have no common factor, so the codes 1000 to 1199 come once each but out of order:
  // 1000, 1037, 1074 and, for i = 6, 1022. New entries thus go between existing ones in the index.
  // The digit i % 10 and the letter 'A' + i / 10 make the names unique: i = 199 ends in "9T".
  for (int i = 0; i < 200; ++i) {
    d.append();
    set("Code", Value::integer(1000 + (i * 37) % 200));
    set("Name", Value::wide_text(std::u16string(names[i % 8]) + u"-" + std::u16string(1, char16_t(u'0' + i % 10)) +
                                 std::u16string(1, char16_t(u'A' + i / 10))));
    set("DJValue", Value::floating(i * 1.5));
    ASSERT_EQ(records_.post(), PostResult::posted) << i << " " << records_.write_error();
  }
  // Edits the records 3, 6 and so on up to 180. The new codes 5001 to 5060 lie above all the old
  // ones, so none is a duplicate and each entry has to move to another place in the index.
  for (std::size_t r = 1; r <= 60; ++r) {
    d.move_to(r * 3);
    d.edit();
    set("Code", Value::integer(5000 + static_cast<std::int64_t>(r)));
    set("Unit", text(u"m3"));
    ASSERT_EQ(records_.post(), PostResult::posted) << records_.write_error();
  }
  std::vector<std::size_t> doomed;
  // The numbers 1, 5 and so on up to 117 are 30 records, which leaves 200 - 30 = 170. Some, such
  // as 9 and 21, were given a new code above, so entries that have moved are deleted too. remove()
  // works from the highest number down, so the list stays valid while it runs.
  for (std::size_t r = 1; r <= 120; r += 4) doomed.push_back(r);
  ASSERT_TRUE(records_.remove(doomed)) << records_.write_error();
  EXPECT_EQ(on_disk().size(), 170u);
  EXPECT_EQ(testing::reader_and_check_faults(path_), std::vector<std::string>{});
}

}  // namespace
}  // namespace lh::ratebook
