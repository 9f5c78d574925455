// Fixed-length Text (CHAR(n)) and Replication ID (GUID) columns: stored in
// the row's fixed area, read back by this engine and both independent
// readers.

#include <gtest/gtest.h>

#include "platform/jet/checker.h"
#include "platform/jet/database.h"
#include "platform/jet/jet_error.h"
#include "platform/jet/row_codec.h"
#include "platform/jet/tests/independent_readers.h"
#include "platform/jet/tests/temp_file.h"

namespace lh::jet {
namespace {

// The first three groups are stored byte-reversed and the last two as written, so
// 00112233-4455-6677-8899 becomes 33 22 11 00, 55 44, 77 66, 88 99. Parsing takes the text with or
// without braces and in either case, while to_string gives braces and capitals.
TEST(GuidText, AccessByteOrderBothWays) {
  Guid one = parse_guid("{00000001-0000-0000-0000-000000000000}");
  EXPECT_EQ(one.bytes[0], 0x01) << "the first group is a little-endian number";
  Guid g = parse_guid("00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(Bytes(g.bytes.begin(), g.bytes.end()),
            (Bytes{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
  EXPECT_EQ(to_string(g), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
  EXPECT_EQ(parse_guid(to_string(g)), g);
  // Each text breaks the form in its own way: nothing at all, no digits, an unclosed brace, a G
  // that is not hex, misplaced hyphens, and a character after the closing brace.
  for (const char* bad : {"", "{}", "{00112233-4455-6677-8899-AABBCCDDEEFF", "00112233-4455-6677-8899-AABBCCDDEEFG",
                          "0011223344556677-8899-AABBCCDDEEFF-", "{00112233-4455-6677-8899-AABBCCDDEEFF}x"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parse_guid(bad), JetError);
  }
}

// Access may store a fixed-length value in the compressed form; the bytes
// the value leaves unused are not characters.
TEST(FixedText, CompressedFieldReadsAsItsText) {
  TableDef t;
  Column c;
  c.name = "Code";
  c.type = ColumnType::Text;
  c.flags = kColumnFixed | kColumnNullable;
  c.extra_flags = kExtraCompressed;
  // The length is in bytes, two for a character, so this is a CHAR(5) field.
  c.length = 10;
  t.columns = {c};
  t.max_columns = 1;
  // Two bytes of column count, the ten-byte field, then the null mask with bit 0 set for a value
  // present. In the field FF FE marks compressed text, five one-byte characters follow, and three
  // zero bytes are left over. The two blanks belong to the value; the zeros must not show up in
  // it.
  Bytes row = {1, 0, 0xFF, 0xFE, 'a', 'b', 'c', ' ', ' ', 0, 0, 0, 0x01};
  // Fixed text has to decode from the row bytes alone, so asking for a page fails the test.
  struct NoPages : PageReader {
    Page read(std::uint32_t) const override { throw JetError("no pages"); }
    std::uint32_t page_count() const override { return 0; }
  } none;
  EXPECT_EQ(std::get<std::string>(decode_row(t, row, none).at(0)), "abc  ");
}

// The tests pick values by position, so the column order matters: Code is 0, Tag 10, Wide 11. Code
// stands first so that a wrong width for it would shift the fixed columns behind it.
const char* kFixedTable =
    "CREATE TABLE Fixed ([Code] CHAR(6), [Flag] BIT, [Small] BYTE, [Short] SMALLINT, [Big] INTEGER, "
    "[Money] CURRENCY, [Ratio] REAL, [Exact] DOUBLE, [When] DATETIME, [Amount] DECIMAL(12, 3), [Tag] GUID, "
    "[Wide] CHAR(3) WITH COMPRESSION, [Name] VARCHAR(20))";

TEST(FixedText, EveryFixedTypeAfterAFixedTextReadsBackWithBothReaders) {
  testing::TempFolder tmp;
  std::string path = tmp.path("fixed.mdb");
  Database db = Database::create(path);
  db.execute(kFixedTable);
  TableDef def = db.table("Fixed");
  const Column* code = def.find_column("Code");
  ASSERT_NE(code, nullptr);
  EXPECT_TRUE(code->fixed());
  EXPECT_EQ(code->max_chars(), 6u);
  const std::string tag = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";
  // The first row fills every column, with limits such as 255 and -32768; the second has texts
  // shorter than their fields; the third sets only the variable-length column; the last sets
  // nothing and must still count as a row.
  std::vector<NamedValues> rows = {
      {{"Code", std::string("ABCDEF")}, {"Flag", true}, {"Small", std::int64_t{255}}, {"Short", std::int64_t{-32768}},
       {"Big", std::int64_t{2147483647}}, {"Money", std::string("-12.3456")}, {"Ratio", 0.5}, {"Exact", -1.5e300},
       {"When", std::string("2024-01-31T10:20:30")}, {"Amount", std::string("-123456789.125")}, {"Tag", tag},
       {"Wide", std::string("水泥钢")}, {"Name", std::string("full length")}},
      {{"Code", std::string("a")}, {"Wide", std::string("é")}, {"Tag", std::string("00000001-0000-0000-0000-000000000000")}},
      {{"Name", std::string("only this one")}},
      {},
  };
  // The updates and the removal below address rows by these locations.
  std::vector<RowLocation> at;
  for (const auto& r : rows) at.push_back(db.insert("Fixed", r));
  auto records = db.read_all("Fixed");
  ASSERT_EQ(records.size(), rows.size());
  EXPECT_EQ(std::get<std::string>(records[0].values[0]), "ABCDEF");
  EXPECT_EQ(std::get<std::string>(records[1].values[0]), "a     ") << "padded with blanks as stored";
  EXPECT_EQ(std::get<std::string>(records[1].values[11]), "é  ");
  EXPECT_EQ(to_string(std::get<Guid>(records[0].values[10])), tag);
  EXPECT_TRUE(is_null(records[2].values[0]));
  EXPECT_TRUE(is_null(records[3].values[10]));
  // A value compares with what is stored once padded; a GUID by any of its texts.
  EXPECT_EQ(db.find("Fixed", "Code", std::string("a")).size(), 1u);
  EXPECT_EQ(db.find("Fixed", "Tag", std::string("{6b29fc40-ca47-1067-b31d-00dd010662da}")).size(), 1u);
  // Changed in place, shortened, cleared, deleted.
  db.update("Fixed", at[0], {{"Code", std::string("xy")}, {"Tag", Null{}}, {"Wide", std::string("abc")}});
  // Six characters fill CHAR(6) exactly although they take 18 bytes in UTF-8, so the limit counts
  // characters and no blanks are added. This row had NULL in both columns until now.
  db.update("Fixed", at[2], {{"Code", std::string("全长六个字符")}, {"Tag", tag}});
  db.remove("Fixed", at[3]);
  auto changed = db.read_all("Fixed");
  // The removed row was the last, so the other three keep their positions in the result.
  ASSERT_EQ(changed.size(), 3u);
  EXPECT_EQ(std::get<std::string>(changed[0].values[0]), "xy    ");
  EXPECT_TRUE(is_null(changed[0].values[10]));
  EXPECT_EQ(std::get<std::string>(changed[2].values[0]), "全长六个字符");
  for (const auto& f : check_database(db)) ADD_FAILURE() << "check: " << f;
  // The readers open the file by its path while db is still open, so the changes must have reached
  // the file by now.
  for (const auto& d : testing::compare_with_readers(path)) ADD_FAILURE() << d;
}

// Access keeps a Replication ID among the variable columns and a Binary(n)
// in the fixed area, n bytes wide: both take values, shorter binary values
// padded with zeros as they are stored.
TEST(AccessLayout, VariableGuidAndFixedBinaryReadBackWithBothReaders) {
  testing::TempFolder tmp;
  std::string path = tmp.path("access_layout.mdb");
  ColumnSpec guid{"Guid_", ColumnType::GUID};
  guid.variable_length = true;
  ColumnSpec binary{"binaryDataType", ColumnType::Binary, 10};
  binary.fixed_length = true;
  const std::string tag = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";
  const Bytes full = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  {
    Database db = Database::create(path);
    db.create_table("AllTypes", {{"ID", ColumnType::Long}, guid, binary, {"Note", ColumnType::Text, 20}});
    TableDef t = db.table("AllTypes");
    EXPECT_FALSE(t.find_column("Guid_")->fixed());
    EXPECT_TRUE(t.find_column("binaryDataType")->fixed());
    EXPECT_EQ(t.find_column("binaryDataType")->length, 10u);
    RowLocation a = db.insert("AllTypes", {{"ID", std::int64_t{1}}, {"Guid_", tag}, {"binaryDataType", full}, {"Note", std::string("x")}});
    db.insert("AllTypes", {{"ID", std::int64_t{2}}, {"binaryDataType", Bytes{0xAB}}});
    db.insert("AllTypes", {{"ID", std::int64_t{3}}, {"Guid_", std::string("00000001-0000-0000-0000-000000000000")}});
    EXPECT_THROW(db.insert("AllTypes", {{"binaryDataType", Bytes(11, 0)}}), JetError);
    auto rows = db.read_all("AllTypes");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(to_string(std::get<Guid>(rows[0].values[1])), tag);
    EXPECT_EQ(std::get<Bytes>(rows[0].values[2]), full);
    EXPECT_EQ(std::get<Bytes>(rows[1].values[2]), (Bytes{0xAB, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(is_null(rows[1].values[1]));
    EXPECT_TRUE(is_null(rows[2].values[2]));
    db.update("AllTypes", a, {{"Guid_", Null{}}, {"binaryDataType", Bytes{7, 7}}});
    db.update("AllTypes", rows[2].location, {{"Guid_", tag}, {"binaryDataType", full}});
    for (const auto& f : check_database(db)) ADD_FAILURE() << "check: " << f;
  }
  for (const auto& d : testing::compare_with_readers(path)) ADD_FAILURE() << d;
}

TEST(FixedText, ValuesThatDoNotFitAreRefused) {
  testing::TempFolder tmp;
  Database db = Database::create(tmp.path("refuse.mdb"));
  db.execute(kFixedTable);
  struct Case {
    NamedValues values;
    const char* message;
  };
  std::vector<Case> cases = {
      {{{"Code", std::string("seven!!")}}, "longer than 6"},
      {{{"Tag", std::string("{6B29FC40-CA47-1067-B31D}")}}, "not a GUID"},
      {{{"Tag", Bytes{1, 2, 3}}}, "expects a GUID"},
  };
  // Reaching ADD_FAILURE means the insert was accepted. The message is checked too, so that a
  // refusal for some other reason does not pass.
  for (const auto& c : cases) {
    try {
      db.insert("Fixed", c.values);
      ADD_FAILURE() << c.message << ": accepted";
    } catch (const JetError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // A refused insert leaves no partial row behind.
  EXPECT_TRUE(db.read_all("Fixed").empty());
  // A Text column holds at most 255 characters, so the table itself is refused.
  EXPECT_THROW(db.execute("CREATE TABLE t (a CHAR(256))"), JetError);
}

}  // namespace
}  // namespace lh::jet
