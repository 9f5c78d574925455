// Index keys and index maintenance, checked against indexes written by
// Access and by the Jet engine itself.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/jet/checker.h"
#include "platform/jet/database.h"
#include "platform/jet/index_key.h"
#include "platform/jet/index_tree.h"
#include "platform/jet/jet_error.h"
#include "platform/jet/tests/independent_readers.h"
#include "platform/jet/tests/temp_file.h"
#include "platform/jet/text_index_key.h"
#include "platform/jet/text_codec.h"
#include "testsupport/reference_files.h"

namespace lh::jet {
namespace {

namespace fs = std::filesystem;

std::string ref(const char* name) { return (lh::testing::testdata("jet") / name).string(); }

// Tests that write work on a copy, so the reference file stays as it is. copy_file takes over the
// permissions as well, so a read-only reference would give a copy that cannot be opened for
// writing.
std::string copy_of(const testing::TempFolder& tmp, const char* name) {
  std::string to = tmp.path(name);
  fs::copy_file(ref(name), to);
  fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
  return to;
}

// sha256sum prints the hash and then the file name; the first 64 characters are the hash alone.
// Equal digests before and after show that a refused operation left the file as it was.
std::string digest(const std::string& path) {
  return testing::run_command("sha256sum " + testing::shell_quote(path)).substr(0, 64);
}

// The table name is Chinese, so adding the table to the catalog's name index needs weights for
// ideographs. The mixed case and the runs of blanks also go through the SQL parser.
const char* kPriceTable =
    "Create Table 信息表 (   [FID] Integer,   [Code] Integer,   [Name] Varchar(50),   [Guige] Varchar(50),   "
    "[Unit] Varchar(50),   [DJValue] Money )";

// Leaves out the row location each entry carries, so indexes of two files can be compared even
// when equal rows lie in different places. The keys stay in index order, so the comparison covers
// the order too.
std::vector<Bytes> keys_of(const PageReader& pages, const TableDef& t, std::size_t real) {
  std::vector<Bytes> out;
  for (const auto& e : read_index_entries(pages, t.page, t.real_indexes.at(real))) {
    ByteSpan k = entry_key(e);
    out.emplace_back(k.begin(), k.end());
  }
  return out;
}

// The indexes of a table by name: (columns by name and order, flags, kind).
std::map<std::string, std::string> index_shapes(const TableDef& t) {
  // Columns a ascending and b descending with flags 1 and kind 0 give "a+ b- flags 1 kind 0".
  // Keying by index name makes the comparison independent of the order in which the indexes are
  // defined.
  std::map<std::string, std::string> out;
  for (const auto& l : t.indexes) {
    const RealIndex& r = t.real_indexes.at(l.real_index);
    std::string shape;
    for (const auto& c : r.columns) shape += t.column_by_number(c.number)->name + (c.ascending ? "+ " : "- ");
    out[l.name] = shape + "flags " + std::to_string(r.flags) + " kind " + std::to_string(l.kind);
  }
  return out;
}

TEST(SystemIndexes, NewDatabaseHasTheJetEnginesIndexesAndKeys) {
  LH_NEED_REFERENCE(lh::testing::testdata("jet"));
  testing::TempFolder tmp;
  Database ours = Database::create(tmp.path("new.mdb"));
  Database jet = Database::open(ref("jackcess-adox_jet4.mdb"), Database::Access::ReadOnly);
  for (const char* table : {"MSysObjects", "MSysACEs", "MSysQueries", "MSysRelationships"}) {
    SCOPED_TRACE(table);
    TableDef a = ours.table(table), b = jet.table(table);
    EXPECT_EQ(index_shapes(a), index_shapes(b));
    // Real indexes are paired by position, so both files must also keep them in the same order.
    for (std::size_t i = 0; i < a.real_indexes.size(); ++i) EXPECT_EQ(keys_of(ours.file(), a, i), keys_of(jet.file(), b, i));
  }
  EXPECT_TRUE(check_database(ours).empty());
}

// The kanji of one row of an Access-written text index, weight by weight.
TEST(TextKeys, IdeographWeightsMatchAnAccessWrittenIndex) {
  LH_NEED_REFERENCE(lh::testing::testdata("jet"));
  Database db = Database::open(ref("jackcess-testUnicodeCompV2003.mdb"), Database::Access::ReadOnly);
  TableDef t = db.table("Table");
  const std::u16string value = u"漢字仮名交じり文";
  const Column* text = t.find_column("Unicode");
  ASSERT_NE(text, nullptr);
  std::optional<Bytes> stored;
  for (std::size_t i = 0; i < t.real_indexes.size(); ++i) {
    if (t.real_indexes[i].columns.at(0).number != text->number) continue;
    for (const auto& e : read_index_entries(db.file(), t.page, t.real_indexes[i])) {
      for (const auto& r : db.read_all("Table"))
        if (r.location == entry_location(e) && std::get<std::string>(r.values[text->number]) == "漢字仮名交じり文") stored = e;
    }
  }
  ASSERT_TRUE(stored) << "the kanji row's index entry";
  for (std::size_t i : {0, 1, 2, 3, 4, 7}) {
    SCOPED_TRACE(i);
    auto key = general_text_key(value.substr(i, 1));
    ASSERT_TRUE(key);
    ASSERT_EQ(key->size(), 4u);  // two weight bytes, end of text, end of key
    EXPECT_EQ((*key)[0], (*stored)[1 + 2 * i]);
    EXPECT_EQ((*key)[1], (*stored)[2 + 2 * i]);
  }
}

// Every value of that index has the very entry Access wrote: accents,
// control characters, quotes, every character 0x01-0xFF, Cyrillic, Greek
// with the polytonic letters Jet ignores, kanji with kana.
TEST(TextKeys, EveryValueMatchesAnAccessWrittenIndexByteForByte) {
  LH_NEED_REFERENCE(lh::testing::testdata("jet"));
  Database db = Database::open(ref("jackcess-testUnicodeCompV2003.mdb"), Database::Access::ReadOnly);
  TableDef t = db.table("Table");
  const Column* text = t.find_column("Unicode");
  ASSERT_NE(text, nullptr);
  std::size_t compared = 0;
  for (const auto& index : t.real_indexes) {
    if (index.columns.at(0).number != text->number) continue;
    std::vector<Bytes> stored = read_index_entries(db.file(), t.page, index);
    for (const auto& r : db.read_all("Table")) {
      const auto& value = std::get<std::string>(r.values[static_cast<std::size_t>(text - t.columns.data())]);
      Bytes mine = index_entry(t, index, r.values, r.location);
      EXPECT_NE(std::find(stored.begin(), stored.end(), mine), stored.end()) << value;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 8u) << "every row";
}

TEST(TextKeys, CaseBlanksAccentsAndPunctuation) {
  auto key = [](std::u16string_view s) { return general_text_key(s).value(); };
  EXPECT_EQ(key(u"Tables"), key(u"TABLES"));
  EXPECT_EQ(key(u"Tables  "), key(u"Tables"));
  EXPECT_LT(key(u"cote"), key(u"côte"));
  EXPECT_LT(key(u"côte"), key(u"coter"));
  EXPECT_LT(key(u"coop"), key(u"co-op")) << "a hyphen counts only once the letters are equal";
  EXPECT_LT(key(u"co-op"), key(u"cop"));
  EXPECT_FALSE(general_text_key(u"水泥\U0001F600")) << "a character outside the Basic Multilingual Plane has no weight";
}

// The parts of a key beyond the letters: a combining mark adds to the
// accent byte before it (a placeholder's too), so a letter and its mark key
// as the composed letter; kana list their kind, three to a byte, the plain
// kind left out at the end, before anything set apart.
TEST(TextKeys, CombiningMarksAndKanaParts) {
  struct Case {
    std::u16string text;
    Bytes key;
  };
  const std::vector<Case> cases = {
      {u"\u00E9\u20D0", {0x51, 0x01, 0x0E + 0xDD, 0x00}},
      {u"a\u20D0", {0x4A, 0x01, 0x02 + 0xDD, 0x00}},
      {u"\u3041", {0x7F, 0x02, 0x01, 0x01, 0x01, 0xA0, 0xFF, 0x02, 0x80, 0xFF, 0x80, 0x00}},
      {u"\u304C\u3041\u3042",
       {0x7F, 0x0A, 0x7F, 0x02, 0x7F, 0x02, 0x01, 0x03, 0x01, 0x01, 0xB8, 0xFF, 0x02, 0x80, 0xFF, 0x80, 0x00}},
      {u"\u30A2'", {0x7F, 0x02, 0x01, 0x01, 0x01, 0xFF, 0x02, 0x80, 0xFF, 0x80, 0xFF, 0x01, 0x80, 0x0B, 0x06, 0x80, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.text));
    EXPECT_EQ(general_text_key(c.text), c.key);
  }
  // A letter followed by a combining mark has the key of the composed letter.
  const std::vector<std::pair<std::u16string, std::u16string>> composed = {
      {u"e\u0301", u"\u00E9"}, {u"e\u0300", u"\u00E8"}, {u"e\u0302", u"\u00EA"}, {u"e\u0308", u"\u00EB"},
      {u"n\u0303", u"\u00F1"}, {u"a\u030A", u"\u00E5"}, {u"c\u0327", u"\u00E7"}, {u"\u0415\u0308", u"\u0401"},
  };
  for (const auto& [parts, whole] : composed) {
    SCOPED_TRACE(utf16_to_utf8(whole));
    EXPECT_EQ(general_text_key(parts), general_text_key(whole));
  }
}

// Forms kept for compatibility weigh as what they stand for, so a unique
// index takes "Ａ" and "A" as one key, as Access does.
TEST(TextKeys, CompatibilityFormsKeyAsWhatTheyStandFor) {
  const std::vector<std::pair<std::u16string, std::u16string>> same = {
      {u"\uFF21\uFF42\uFF13\uFF08\uFF09", u"Ab3()"},  // full-width letters, digit, brackets
      {u"\uFB01", u"fi"},                                  // a ligature
      {u"\uFE8F", u"\u0628"},                             // an Arabic presentation form
      {u"\u3000x", u" x"},                                 // the ideographic space
  };
  for (const auto& [form, plain] : same) {
    SCOPED_TRACE(utf16_to_utf8(form));
    EXPECT_EQ(general_text_key(form), general_text_key(plain));
  }
}

// Number and date keys sort as their values do, ascending and descending,
// negative values and zero included.
TEST(NumberKeys, SortLikeTheirValuesBothWays) {
  struct Case {
    ColumnType type;
    std::vector<Value> ascending;
  };
  std::vector<Case> cases = {
      {ColumnType::Currency, {Currency{-922337203685477580}, Currency{-35000}, Currency{-1}, Currency{0}, Currency{1}, Currency{35000}}},
      {ColumnType::Double, {-1e300, -2.5, -1e-300, 0.0, 1e-300, 1.0, 2.5, 1e300}},
      {ColumnType::Single, {-3.0e38, -1.5, 0.0, 0.25, 1.5, 3.0e38}},
      {ColumnType::DateTime, {DateTime{-700000.75}, DateTime{-1.25}, DateTime{0}, DateTime{0.5}, DateTime{45000.999}}},
      {ColumnType::Integer, {std::int64_t{-32768}, std::int64_t{-1}, std::int64_t{0}, std::int64_t{32767}}},
      {ColumnType::Long, {std::int64_t{-2147483647 - 1}, std::int64_t{-1}, std::int64_t{0}, std::int64_t{2147483647}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(type_name(c.type));
    // Table and index exist only in memory: an entry depends on the definitions, the values and
    // the location, so no file is needed.
    TableDef t;
    Column col;
    col.name = "v";
    col.type = c.type;
    t.columns = {col};
    for (bool ascending : {true, false}) {
      RealIndex index;
      index.columns = {{0, ascending}};
      ASSERT_EQ(unsupported_index_reason(t, index), std::nullopt);
      // Comparing neighbours is enough, because the order of byte strings is transitive. In a
      // descending index the smaller value must not have the smaller key.
      for (std::size_t i = 1; i < c.ascending.size(); ++i) {
        Bytes lower = index_entry(t, index, {c.ascending[i - 1]}, {}), higher = index_entry(t, index, {c.ascending[i]}, {});
        EXPECT_EQ(ascending, lower < higher) << i;
      }
    }
  }
  // Two keys byte for byte: money is its 64-bit integer, a double its IEEE bits, sign bit flipped.
  TableDef t;
  t.columns = {Column{}};
  t.columns[0].type = ColumnType::Currency;
  RealIndex index;
  index.columns = {{0, true}};
  // 35000 is 0x88B8, money of 3.5 in ten-thousandths. 0x7F opens an ascending entry, 0x80 is the
  // top byte with its sign bit flipped so that negative amounts sort first, and the last four
  // zeros are the empty row location.
  EXPECT_EQ(index_entry(t, index, {Currency{35000}}, {}), (Bytes{0x7F, 0x80, 0, 0, 0, 0, 0, 0x88, 0xB8, 0, 0, 0, 0}));
  t.columns[0].type = ColumnType::Double;
  // 1.0 is 3F F0 followed by zeros in IEEE form; flipping the sign bit makes it BF F0.
  EXPECT_EQ(index_entry(t, index, {1.0}, {}), (Bytes{0x7F, 0xBF, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(SystemIndexes, CreatedTablesKeepTheCatalogIndexesRight) {
  testing::TempFolder tmp;
  std::string path = tmp.path("many.mdb");
  Database db = Database::create(path);
  db.set_sync(false);
  db.execute(kPriceTable);
  db.insert("信息表", {{"Code", std::int64_t{1}}, {"Name", std::string("水泥")}});
  // Enough names for the catalog's name index to outgrow one page.
  for (int i = 0; i < 120; ++i)
    db.create_table("Préférence d'été " + std::to_string(i) + std::string(40, 'x'), {{"a", ColumnType::Long}});
  TableDef objects = db.table("MSysObjects");
  // The index's first page is the root of its tree. While everything fits on one page that is a
  // leaf, so a node page here proves that the index has grown to a second level. Should the names
  // become too few or too short, this line fails and shows that the test no longer reaches that
  // case.
  Page root = db.file().read(objects.real_indexes.at(0).first_page);
  EXPECT_EQ(root[0], static_cast<std::uint8_t>(PageType::IndexNode));
  for (const auto& f : check_database(db)) ADD_FAILURE() << f;
  for (const auto& d : testing::compare_with_readers(path)) ADD_FAILURE() << d;
}

TEST(SystemIndexes, NameWithoutKnownWeightsIsRefusedAndChangesNothing) {
  testing::TempFolder tmp;
  std::string path = tmp.path("refused.mdb");
  Database::create(path);
  std::string before = digest(path);
  {
    Database db = Database::open(path);
    try {
      db.create_table("表\U0001F600", {{"a", ColumnType::Long}});
      ADD_FAILURE() << "accepted";
    } catch (const JetError& e) {
      EXPECT_NE(std::string(e.what()).find("sort weight"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(digest(path), before);
}

// Access-made files carry the system tables' indexes Access wrote; a table
// added to them leaves every index matching its rows.
class AccessCatalog : public ::testing::TestWithParam<const char*> {};

// Runs once for each file listed below, on a copy. The inner block closes the database before the
// outside readers open the file.
TEST_P(AccessCatalog, NewTableIsIndexedAndReadable) {
  LH_NEED_REFERENCE(lh::testing::testdata("jet"));
  testing::TempFolder tmp;
  std::string path = copy_of(tmp, GetParam());
  {
    Database db = Database::open(path);
    db.execute(kPriceTable);
    db.insert("信息表", {{"Code", std::int64_t{7}}, {"Name", std::string("钢筋")}, {"DJValue", Currency{35000}}});
    EXPECT_TRUE(db.has_table("信息表"));
    for (const auto& f : check_database(db)) ADD_FAILURE() << f;
  }
  for (const auto& d : testing::compare_with_readers(path)) ADD_FAILURE() << d;
  auto tables = testing::mdbtools_tables(path);
  // Asked of mdbtools directly, so the new table must be visible to a reader that shares no code
  // with this engine.
  EXPECT_NE(std::find(tables.begin(), tables.end(), "信息表"), tables.end());
}

INSTANTIATE_TEST_SUITE_P(Jet, AccessCatalog,
                         ::testing::Values("jackcess-empty2000.mdb", "jackcess-empty2003.mdb", "ucanaccess-pivot.mdb",
                                           "jackcess-compIndexTestV2000.mdb"),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // jackcess-empty2000.mdb becomes jackcess_empty2000_mdb. Two files
                           // whose names differ only in punctuation would clash.
                           std::string n = info.param;
                           for (auto& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// The catalog of this file sorts by an order this engine has no keys for. A new table would need
// an entry in the name index, so it is refused before a byte of the file changes.
TEST(AccessCatalog, ChineseSortOrderCatalogIsRefusedAndChangesNothing) {
  LH_NEED_REFERENCE(lh::testing::testdata("jet"));
  testing::TempFolder tmp;
  std::string chinese = copy_of(tmp, "nodeadodb-chinese-prc-users.mdb");
  std::string chinese_before = digest(chinese);
  {
    Database db = Database::open(chinese);
    try {
      db.execute(kPriceTable);
      ADD_FAILURE() << "accepted";
    } catch (const JetError& e) {
      EXPECT_NE(std::string(e.what()).find("sorts by order"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(digest(chinese), chinese_before);
}

}  // namespace
}  // namespace lh::jet
