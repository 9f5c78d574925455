// Header protection (password, page encoding), value and text encodings,
// the DDL, and clear errors for damaged files.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/jet/database.h"
#include "platform/jet/ddl.h"
#include "platform/jet/jet_error.h"
#include "platform/jet/rc4.h"
#include "platform/jet/text_codec.h"
#include "platform/jet/tests/independent_readers.h"
#include "platform/jet/tests/temp_file.h"

namespace lh::jet {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> slurp(const std::string& path) {
  // Binary mode keeps bytes unchanged on platforms that translate line ends; a file that cannot be
  // opened gives an empty vector.
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}
void spit(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // The temporary stream closes at the end of this statement, so the whole file is written before
  // a test reopens it.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                 static_cast<std::streamsize>(bytes.size()));
}

// Applies the header's RC4 mask (the same call masks and unmasks).
void toggle_header_mask(std::vector<std::uint8_t>& f) {
  const std::uint8_t key[4] = {0xC7, 0xDA, 0x39, 0x6B};
  // The mask covers offsets 0x18 to 0x97. Tests that edit the key, password or creation date there
  // must unmask first and mask again afterwards, while the version byte at 0x14 lies outside it.
  rc4_apply(key, std::span<std::uint8_t>(f.data() + 0x18, 128));
}

// A price file with two rows, made by the engine.
std::string sample(const testing::TempFolder& tmp, const char* name) {
  std::string path = tmp.path(name);
  // `db` is closed on return, so callers can rewrite the file's bytes directly.
  Database db = Database::create(path);
  db.execute("CREATE TABLE 信息表 (Code INTEGER, Name VARCHAR(50), DJValue MONEY)");
  db.insert("信息表", {{"Code", std::int64_t{1}}, {"Name", std::string("水泥")}, {"DJValue", std::string("350.5")}});
  // DJValue is left out here, giving the readers a null to agree on as well.
  db.insert("信息表", {{"Code", std::int64_t{2}}, {"Name", std::string("沥青")}});
  return path;
}

// Writes a password into the header by hand, so that opening is checked against bytes the engine
// did not produce itself.
TEST(Protection, DatabasePasswordIsRequiredAndMatchesMdbReader) {
  testing::TempFolder tmp;
  std::string path = sample(tmp, "secret.mdb");
  auto f = slurp(path);
  toggle_header_mask(f);
  double created;
  std::memcpy(&created, f.data() + 0x72, 8);
  // The password mask uses the whole days of the creation date. Going through int32 keeps a
  // negative day count well defined when it becomes unsigned.
  auto days = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::floor(created)));
  const std::u16string pw = u"造价2024";
  // The field holds 20 UTF-16 units, low byte first, each byte XORed with one of the four bytes of
  // `days` in turn. With days = 45322 (0xB10A) the mask repeats 0A B1 00 00. The six-unit password
  // fills bytes 0 to 11; from byte 12 on the plain byte is 0, so the mask itself is stored.
  for (std::size_t i = 0; i < 40; ++i) {
    std::uint8_t plain = i / 2 < pw.size() ? static_cast<std::uint8_t>(pw[i / 2] >> (8 * (i % 2))) : 0;
    f[0x42 + i] = plain ^ static_cast<std::uint8_t>(days >> (8 * (i % 4)));
  }
  toggle_header_mask(f);
  spit(path, f);

  // A missing password and a wrong one must both be refused before the right one is tried.
  EXPECT_THROW(Database::open(path, Database::Access::ReadOnly), JetError);
  EXPECT_THROW(Database::open(path, Database::Access::ReadOnly, "wrong"), JetError);
  Database db = Database::open(path, Database::Access::ReadOnly, "造价2024");
  EXPECT_EQ(db.header().password, "造价2024");
  EXPECT_EQ(db.read_all("信息表").size(), 2u);
  // The expected text includes quotation marks because the helper returns the password quoted.
  EXPECT_EQ(testing::mdbreader_password(path), "\"造价2024\"") << "mdb-reader decodes the header differently";
}

TEST(Protection, PagesEncodedWithTheDatabaseKeyReadLikeBothReaders) {
  testing::TempFolder tmp;
  std::string path = sample(tmp, "encoded.mdb");
  auto f = slurp(path);
  const std::uint32_t key = 0x1F2E3D4C;
  toggle_header_mask(f);
  // The key is stored low byte first: 4C 3D 2E 1F.
  for (int i = 0; i < 4; ++i) f[0x3E + i] = static_cast<std::uint8_t>(key >> (8 * i));
  toggle_header_mask(f);
  // Page 0 holds the header and is left out. Each other page has its own RC4 stream, keyed by the
  // database key XOR the page number: page 1 uses 0x1F2E3D4D, stored as 4D 3D 2E 1F.
  for (std::size_t page = 1; page < f.size() / 4096; ++page) {
    std::uint32_t k = key ^ static_cast<std::uint32_t>(page);
    std::uint8_t kb[4] = {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8),
                          static_cast<std::uint8_t>(k >> 16), static_cast<std::uint8_t>(k >> 24)};
    rc4_apply(kb, std::span<std::uint8_t>(f.data() + page * 4096, 4096));
  }
  spit(path, f);
  Database db = Database::open(path, Database::Access::ReadOnly);
  EXPECT_EQ(db.header().database_key, key);
  // Finding the row by its text shows that the pages were decoded, which the header check alone
  // would not.
  auto rows = db.find("信息表", "Name", std::string("水泥"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(to_string(std::get<Currency>(rows[0].values[2])), "350.5000");
  for (const auto& d : testing::compare_with_readers(path)) ADD_FAILURE() << d;
}

TEST(Values, DecimalTextAndDatesConvertExactly) {
  struct Case {
    std::string text, currency;
  };
  // Currency is a 64-bit integer counting ten-thousandths, so the two long values are the exact
  // ends of its range. A fifth decimal is accepted when it is zero, as in 1.50000.
  for (const Case& c : std::vector<Case>{{"0", "0.0000"}, {"-0.5", "-0.5000"}, {"12.3456", "12.3456"},
                                         {"+7", "7.0000"}, {"922337203685477.5807", "922337203685477.5807"},
                                         {"-922337203685477.5808", "-922337203685477.5808"}, {"1.50000", "1.5000"}})
    EXPECT_EQ(to_string(parse_currency(c.text)), c.currency) << c.text;
  // 12.34567 would lose a digit, and 922337203685477.5808 is one step above the largest value.
  for (const char* bad : {"", "-", "1.2.3", "1e5", "12.34567", "922337203685477.5808", "abc"})
    EXPECT_THROW(parse_currency(bad), JetError) << bad;
  EXPECT_EQ(to_string(parse_decimal("-1110.554", 3)), "-1110.554");
  // Negative zero loses its sign but keeps the two decimals of its scale.
  EXPECT_EQ(to_string(parse_decimal("-0", 2)), "0.00");
  EXPECT_EQ(to_string(parse_decimal("12345678901234567890123456", 0)), "12345678901234567890123456");

  struct DateCase {
    double days;
    std::string iso;
  };
  // Days count from 1899-12-30, and the fraction is the time of day. For a negative value the
  // fraction still runs forward from midnight: -1.25 is one day back, then 0.25 of a day, giving
  // 06:00 on the 29th.
  for (const DateCase& d : std::vector<DateCase>{{0, "1899-12-30T00:00:00"},
                                                 {27293, "1974-09-21T00:00:00"},
                                                 {45322.430902777778, "2024-01-31T10:20:30"},
                                                 {-1.25, "1899-12-29T06:00:00"},
                                                 {2.0000115740740743, "1900-01-01T00:00:01"},
                                                 {36526.5 + 0.000000578703703, "2000-01-01T12:00:00.050"}}) {
    EXPECT_EQ(to_iso(DateTime{d.days}), d.iso) << d.days;
    // The tolerance of 1e-8 days is just under a millisecond, the finest step the text form shows
    // here.
    EXPECT_NEAR(parse_iso(d.iso).days, d.days, 1e-8) << d.iso;
  }
  for (const char* bad : {"2024-13-01", "2024-01-01T25:00:00", "yesterday", "2024-01-01X"})
    EXPECT_THROW(parse_iso(bad), JetError) << bad;
}

TEST(Text, CompressedAndPlainFormsDecodeAndEncode) {
  struct Case {
    Bytes stored;
    std::string text;
  };
  // FF FE opens the compressed form, which starts with one byte per character; a 00 byte switches
  // between one-byte and two-byte runs. Without that mark the bytes are plain UTF-16, low byte
  // first.
  std::vector<Case> decode = {
      {{0x61, 0x00}, "a"},
      {{0xFF, 0xFE, 'a', 'b', 'c'}, "abc"},
      // one-byte run, switch, two-byte run (张三), switch back
      {{0xFF, 0xFE, 'A', 0x00, 0x20, 0x5F, 0x09, 0x4E, 0x00, 'B'}, "A张三B"},
      {{0xFF, 0xFE, 0xE4, 0xE4}, "ää"},
      {{0x3D, 0xD8, 0x00, 0xDE}, "😀"},  // surrogate pair
      {{0x00, 0xD8}, "\xEF\xBF\xBD"},     // lone surrogate becomes U+FFFD
  };
  for (const auto& c : decode) EXPECT_EQ(decode_text(c.stored), c.text);
  // Compression pays here: 2 marker bytes plus 7 characters make 9 bytes against 14. For "ab" both
  // forms take 4 bytes, so the plain one is kept.
  EXPECT_EQ(encode_text("abcdefg", true), (Bytes{0xFF, 0xFE, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}));
  EXPECT_EQ(encode_text("ab", true), (Bytes{'a', 0, 'b', 0})) << "too short to gain";
  // These characters need two bytes each, so the marker would only add length.
  EXPECT_EQ(encode_text("张三", true), (Bytes{0x20, 0x5F, 0x09, 0x4E}));
  EXPECT_EQ(encode_text("abc", false), (Bytes{'a', 0, 'b', 0, 'c', 0}));
  // The round trip must hold whichever form the encoder picks.
  for (const char* text : {"ümlaut", "漢字仮名交じり文", "mixed ä 漢", "😀 emoji"})
    EXPECT_EQ(decode_text(encode_text(text, true)), text);
  // A lead byte without its continuation is refused instead of being replaced, unlike a lone
  // surrogate when decoding.
  EXPECT_THROW(encode_text("\xC3", false), JetError);
  EXPECT_THROW(encode_text("\xED\xA0\x80", false), JetError) << "encoded surrogate";
}

TEST(Ddl, JetStatementsMapToColumns) {
  // Mixed case, bracketed names and extra blanks must all parse.
  auto ct = std::get<CreateTable>(parse_statement(
      "Create Table 信息表 (   [FID] Integer,   [Code] Integer,   [Name] Varchar(50),   [Guige] Varchar(50),   "
      "[Unit] Varchar(50),   [DJValue] Money )"));
  EXPECT_EQ(ct.name, "信息表");
  ASSERT_EQ(ct.columns.size(), 6u);
  // SQL INTEGER is the four-byte Long; the type called Integer comes from SMALLINT, as the table
  // below shows.
  EXPECT_EQ(ct.columns[0].type, ColumnType::Long);
  EXPECT_EQ(ct.columns[2].type, ColumnType::Text);
  EXPECT_EQ(ct.columns[2].text_chars, 50);
  EXPECT_EQ(ct.columns[5].type, ColumnType::Currency);

  struct Case {
    const char* decl;
    ColumnType type;
    int size, precision, scale;
    bool compressed, autonumber;
  };
  // Sizes and precisions that a declaration omits show the defaults: 255 characters for TEXT,
  // precision 18 and scale 0 elsewhere.
  for (const Case& c : std::vector<Case>{
           {"a SMALLINT", ColumnType::Integer, 0, 18, 0, false, false},
           {"a BYTE", ColumnType::Byte, 0, 18, 0, false, false},
           {"a COUNTER", ColumnType::Long, 0, 18, 0, false, true},
           {"a TEXT", ColumnType::Text, 255, 18, 0, false, false},
           {"a TEXT(20) WITH COMPRESSION", ColumnType::Text, 20, 18, 0, true, false},
           {"a MEMO", ColumnType::Memo, 0, 18, 0, false, false},
           {"a DECIMAL(12, 3)", ColumnType::Numeric, 0, 12, 3, false, false},
           {"a YESNO NULL", ColumnType::Boolean, 0, 18, 0, false, false},
           {"a DATETIME", ColumnType::DateTime, 0, 18, 0, false, false},
           {"a LONGBINARY", ColumnType::OLE, 0, 18, 0, false, false},
           {"a FLOAT", ColumnType::Double, 0, 18, 0, false, false},
           {"a REAL", ColumnType::Single, 0, 18, 0, false, false},
       }) {
    // The lower-case keywords and closing semicolon are part of what is tested.
    auto col = std::get<CreateTable>(parse_statement(std::string("create table t (") + c.decl + ");")).columns.at(0);
    EXPECT_EQ(col.type, c.type) << c.decl;
    EXPECT_EQ(col.text_chars, c.size) << c.decl;
    EXPECT_EQ(col.precision, c.precision) << c.decl;
    EXPECT_EQ(col.scale, c.scale) << c.decl;
    EXPECT_EQ(col.compressed, c.compressed) << c.decl;
    EXPECT_EQ(col.autonumber, c.autonumber) << c.decl;
  }
  struct Bad {
    const char* sql;
    const char* message;
  };
  // Each message is a fragment to be found in the error text, so the wording around it may change
  // freely.
  for (const Bad& b : std::vector<Bad>{{"DROP TABLE t", "expected CREATE"},
                                       {"CREATE TABLE t ()", "column name"},
                                       {"CREATE TABLE t (a TEXT(300))", "1 to 255"},
                                       {"CREATE TABLE t (a INTEGER NOT NULL)", "not supported"},
                                       {"CREATE TABLE t (a INTEGER) extra", "end of statement"},
                                       {"CREATE TABLE t (a MONEY WITH COMPRESSION)", "text columns"},
                                       {"CREATE TABLE t ([a INTEGER)", "unclosed"},
                                       {"CREATE TABLE t (a INTEGER(4))", "takes no size"}}) {
    try {
      parse_statement(b.sql);
      // Reached when the statement parses without an error; the failure is recorded and the loop
      // goes on to the next case.
      ADD_FAILURE() << b.sql << " accepted";
    } catch (const JetError& e) {
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << b.sql << ": " << e.what();
    }
  }
}

TEST(DamagedFiles, FailWithAClearError) {
  testing::TempFolder tmp;
  std::string good = sample(tmp, "good.mdb");
  auto bytes = slurp(good);
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* message;
  };
  // Each case damages a copy of one good file. Offsets of 2 * 4096 and up fall in page 2, the
  // catalog's definition. An empty message means that either outcome is accepted, a normal read or
  // a JetError with any text.
  std::vector<Case> cases = {
      {"empty file", [](auto& f) { f.clear(); }, "too short"},
      {"text file", [](auto& f) { std::fill(f.begin(), f.begin() + 4096, 'x'); }, "not a Jet database"},
      {"Jet 3 file", [](auto& f) { f[0x14] = 0; }, "version 0"},
      {"catalog page wiped", [](auto& f) { std::fill(f.begin() + 2 * 4096, f.begin() + 3 * 4096, 0); }, "not a table definition"},
      {"catalog map beyond the end", [](auto& f) { f[2 * 4096 + 57] = 0x7F; }, "damaged file"},
      {"truncated mid-page", [](auto& f) { f.resize(f.size() - 100); }, ""},
  };
  for (const auto& c : cases) {
    std::string path = tmp.path(std::string(c.what) + ".mdb");
    // A fresh copy keeps one case's damage out of the next.
    auto f = bytes;
    c.damage(f);
    spit(path, f);
    try {
      Database db = Database::open(path, Database::Access::ReadOnly);
      // Reading every table matters because some damage shows up after the file has opened.
      for (const auto& t : db.table_names()) db.read_all(t);
      if (*c.message) ADD_FAILURE() << c.what << ": opened";
    } catch (const JetError& e) {
      // Another exception type is not caught here and fails the test, so damage has to surface as
      // JetError.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace lh::jet
