// Indexes of user tables kept up to date through inserts, updates and
// deletes: in tables the engine makes and in tables Access made. The
// structural check compares every index with its table's rows.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "platform/jet/checker.h"
#include "platform/jet/database.h"
#include "platform/jet/index_key.h"
#include "platform/jet/index_pages.h"
#include "platform/jet/index_tree.h"
#include "platform/jet/jet_error.h"
#include "platform/jet/tests/independent_readers.h"
#include "platform/jet/tests/temp_file.h"
#include "testsupport/reference_files.h"

namespace lh::jet {
namespace {

namespace fs = std::filesystem;

void expect_sound(const std::string& path) {
  {
    Database db = Database::open(path, Database::Access::ReadOnly);
    for (const auto& f : check_database(db)) ADD_FAILURE() << "check: " << f;
  }
  for (const auto& d : testing::compare_with_readers(path)) ADD_FAILURE() << d;
}

std::string digest(const std::string& path) {
  return testing::run_command("sha256sum " + testing::shell_quote(path)).substr(0, 64);
}

IndexSpec index_on(std::string name, std::vector<std::string> columns, std::uint8_t flags = 0, std::uint8_t kind = 0) {
  IndexSpec i;
  i.name = std::move(name);
  i.columns = std::move(columns);
  i.flags = flags;
  i.kind = kind;
  return i;
}

// Levels of an index's tree, counted down its first children.
int depth(const Database& db, const TableDef& t, std::size_t real) {
  int levels = 1;
  IndexPage p = parse_index_page(db.file(), t.real_indexes.at(real).first_page, t.page);
  while (!p.is_leaf()) {
    ++levels;
    p = parse_index_page(db.file(), p.entries.empty() ? p.tail : node_entry_child(p.entries.front()), t.page);
  }
  return levels;
}

// A price table with a primary key on Code, a text index on Name and a
// two-column index, through thousands of inserts (long names, so the name
// index grows three levels deep) and some hundreds of updates and deletes
// of key and other columns, in an order that splits and empties pages.
TEST(IndexedTable, ThousandsOfEditsKeepEveryIndexMatchingItsRows) {
  testing::TempFolder tmp;
  std::string path = tmp.path("indexed.mdb");
  {
    Database db = Database::create(path);
    db.set_sync(false);
    db.create_table("信息表",
                    {{"FID", ColumnType::Long}, {"Code", ColumnType::Long}, {"Name", ColumnType::Text, 50},
                     {"Unit", ColumnType::Text, 10}, {"DJValue", ColumnType::Currency}},
                    {index_on("PrimaryKey", {"Code"}, kIndexUnique | kIndexRequired, 1), index_on("Name", {"Name"}),
                     index_on("UnitFid", {"Unit", "FID"}, kIndexIgnoreNulls), index_on("Price", {"DJValue"})});
    EXPECT_EQ(db.write_refusal("信息表"), std::nullopt);
    struct Item {
      std::string name;
      RowLocation at;
    };
    std::map<std::int64_t, Item> model;
    std::mt19937 rng(11);
    auto name_of = [&](std::int64_t code) {
      return "材料 " + std::string(36, static_cast<char>('a' + rng() % 26)) + " " + std::to_string(code);
    };
    for (std::int64_t i = 0; i < 3000; ++i) {
      std::int64_t code = static_cast<std::int64_t>(rng() % 1000000);
      if (model.count(code)) continue;
      std::string name = name_of(code);
      NamedValues v = {{"Code", code}, {"Name", name}, {"DJValue", Currency{code}}};
      if (i % 3) v.emplace_back("Unit", std::string(i % 2 ? "t" : "m3"));
      if (i % 5) v.emplace_back("FID", i % 7);
      model[code] = {name, db.insert("信息表", v)};
    }
    std::vector<std::int64_t> codes;
    for (const auto& [code, item] : model) codes.push_back(code);
    for (std::size_t k = 0; k < 300; ++k) {
      std::int64_t code = codes[rng() % codes.size()];
      if (!model.count(code)) continue;
      Item item = model[code];
      model.erase(code);
      switch (k % 3) {
        case 0: {  // a new key, and a name long enough to move some rows
          std::int64_t to = code + 1000000;
          item.name = k % 2 ? name_of(to) + std::string(3, 'x') : name_of(to);
          item.at = db.update("信息表", item.at, {{"Code", to}, {"Name", item.name}, {"Unit", Null{}}});
          model[to] = item;
          break;
        }
        case 1:  // price only: no index changes
          db.update("信息表", item.at, {{"DJValue", Currency{7}}});
          model[code] = item;
          break;
        default: db.remove("信息表", item.at);
      }
    }
    // A run of deletes that empties whole leaves of the code index.
    auto it = model.begin();
    for (int i = 0; i < 600 && it != model.end(); ++i) {
      db.remove("信息表", it->second.at);
      it = model.erase(it);
    }
    // A duplicate key is refused and leaves the file as it was.
    db.set_sync(true);
    std::string before = digest(path);
    try {
      db.insert("信息表", {{"Code", model.begin()->first}, {"Name", std::string("重复")}});
      ADD_FAILURE() << "duplicate accepted";
    } catch (const JetError& e) {
      EXPECT_NE(std::string(e.what()).find("PrimaryKey"), std::string::npos) << e.what();
    }
    EXPECT_EQ(digest(path), before);

    TableDef t = db.table("信息表");
    EXPECT_EQ(depth(db, t, 1), 3) << "the name index should have grown a third level";
    auto rows = db.read_all("信息表");
    ASSERT_EQ(rows.size(), model.size());
    for (const auto& r : rows) {
      auto m = model.find(std::get<std::int64_t>(r.values[1]));
      ASSERT_NE(m, model.end());
      EXPECT_EQ(std::get<std::string>(r.values[2]), m->second.name);
    }
  }
  expect_sound(path);
}

// Long keys among short ones: a page is cut by the bytes its entries take,
// not by their count, so a cut that leaves the long half too big cannot
// happen, in leaves and in the nodes above them.
TEST(IndexedTable, LongKeysAfterShortOnesSplitByBytes) {
  testing::TempFolder tmp;
  std::string path = tmp.path("long_keys.mdb");
  std::vector<std::string> values;
  for (int i = 0; i < 7; ++i) values.push_back("a" + std::to_string(i));
  // About 490 bytes of key each: every accented letter weighs a base byte
  // and an accent byte.
  std::mt19937 rng(5);
  for (int i = 0; i < 160; ++i) {
    std::string v;
    for (int c = 0; c < 236; ++c) v += c % 2 ? "é" : "ê";
    v += std::string(1, static_cast<char>('a' + rng() % 26)) + std::string(1, static_cast<char>('a' + i % 26)) +
         std::to_string(1000 + i);
    values.push_back(v);
  }
  {
    Database db = Database::create(path);
    db.set_sync(false);
    db.execute("CREATE TABLE t (N INTEGER, S TEXT(255) UNIQUE)");
    for (std::size_t i = 0; i < values.size(); ++i) db.insert("t", {{"N", static_cast<std::int64_t>(i)}, {"S", values[i]}});
    TableDef t = db.table("t");
    EXPECT_GE(depth(db, t, 0), 3) << "the nodes above the leaves should have split too";
    EXPECT_EQ(db.read_all("t").size(), values.size());
    EXPECT_EQ(db.find("t", "S", values.back()).size(), 1u);
  }
  expect_sound(path);
}

// A rebuild writes an index onto other pages and frees the old ones; the
// next rebuild takes those again, so rebuilds do not grow the file.
TEST(IndexedTable, RepeatedRebuildsReuseTheFreedPages) {
  testing::TempFolder tmp;
  std::string path = tmp.path("rebuilt.mdb");
  {
    Database db = Database::create(path);
    db.set_sync(false);
    db.create_table("t", {{"N", ColumnType::Long}, {"S", ColumnType::Text, 255}},
                    {index_on("PrimaryKey", {"N"}, kIndexUnique | kIndexRequired, 1), index_on("S", {"S"})});
    for (std::int64_t i = 0; i < 300; ++i)
      db.insert("t", {{"N", i}, {"S", std::string(200, static_cast<char>('a' + i % 26)) + std::to_string(i)}});
    auto rebuild_all = [&] {
      Transaction tx(db.file());
      rebuild_indexes(tx, db.table("t"));
      tx.commit(false);
    };
    rebuild_all();
    rebuild_all();
    auto settled = fs::file_size(path);
    for (int round = 0; round < 50; ++round) rebuild_all();
    EXPECT_LE(fs::file_size(path), settled) << "pages freed by earlier rebuilds are taken again";
    // Pages the rebuilds freed serve the index as it grows, too.
    std::uint32_t end_before_growth = db.file().page_count();
    for (std::int64_t i = 300; i < 330; ++i) db.insert("t", {{"N", i}, {"S", std::string(200, 'q') + std::to_string(i)}});
    ASSERT_GT(db.file().page_count(), end_before_growth);
    for (std::uint32_t n = end_before_growth; n < db.file().page_count(); ++n)
      EXPECT_EQ(db.file().read(n)[0], static_cast<std::uint8_t>(PageType::Data)) << "page " << n << " should have been a free one";
    for (const auto& f : check_database(db)) ADD_FAILURE() << "check: " << f;
  }
  expect_sound(path);
}

// Tables Access made, with their indexes: a few hundred edits each, then
// the check and both readers.
struct AccessTable {
  const char* file;
  const char* table;
  std::function<NamedValues(int)> insert;  // row i, all keys distinct
  std::function<NamedValues(int)> update;  // change i
};

class AccessIndexes : public ::testing::TestWithParam<AccessTable> {};

TEST_P(AccessIndexes, EditsKeepTheIndexesAccessWrote) {
  LH_NEED_REFERENCE(lh::testing::testdata("jet"));
  const AccessTable& p = GetParam();
  testing::TempFolder tmp;
  std::string path = tmp.path("copy.mdb");
  fs::copy_file(lh::testing::testdata("jet") / p.file, path);
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  {
    Database db = Database::open(path);
    db.set_sync(false);
    ASSERT_EQ(db.write_refusal(p.table), std::nullopt);
    std::vector<RowLocation> rows;
    for (const auto& r : db.read_all(p.table)) rows.push_back(r.location);
    for (int i = 0; i < 200; ++i) rows.push_back(db.insert(p.table, p.insert(i)));
    for (int i = 0; i < 150; ++i) {
      std::size_t k = static_cast<std::size_t>(i * 7) % rows.size();
      rows[k] = db.update(p.table, rows[k], p.update(i));
    }
    for (int i = 0; i < 80; ++i) {
      std::size_t k = static_cast<std::size_t>(i * 13) % rows.size();
      db.remove(p.table, rows[k]);
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(k));
    }
    EXPECT_EQ(db.read_all(p.table).size(), rows.size());
  }
  expect_sound(path);
}

std::string text_of(const char* prefix, int i) { return prefix + std::to_string(i); }

INSTANTIATE_TEST_SUITE_P(
    Jet, AccessIndexes,
    ::testing::Values(
        // Primary key on a text column.
        AccessTable{"ucanaccess-pivot.mdb", "t_pivot",
                    [](int i) { return NamedValues{{"c_cod", text_of("code ", i)}, {"c_val", Currency{i * 100}}}; },
                    [](int i) { return NamedValues{{"c_cod", text_of("renamed ", i)}}; }},
        // A descending index on a Long column, over several pages.
        AccessTable{"jackcess-compIndexTestV2000.mdb", "Table1",
                    [](int i) { return NamedValues{{"CD_AGENTE", std::int64_t{100000 + i}}, {"RS_AGENTE", text_of("r", i)}}; },
                    [](int i) { return NamedValues{{"CD_AGENTE", std::int64_t{-i}}}; }},
        // Two indexes over columns numbered around deleted ones.
        AccessTable{"jackcess-delColTestV2000.mdb", "Table1",
                    [](int i) { return NamedValues{{"id", std::int64_t{1000 + i}}, {"id2", std::int64_t{i % 10}}}; },
                    [](int i) { return NamedValues{{"id2", std::int64_t{i}}, {"data", text_of("d", i)}}; }},
        // Unique Long and Text indexes.
        AccessTable{"jackcess-test2V2000.mdb", "MSP_PROJECTS",
                    [](int i) { return NamedValues{{"PROJ_ID", std::int64_t{5000 + i}}, {"PROJ_NAME", text_of("Projekt ", i)}}; },
                    [](int i) { return NamedValues{{"PROJ_NAME", text_of("Projekt neu ", i)}}; }},
        // A text index holding Cyrillic, Greek and kana; new values with the
        // characters code page 1252 adds to Latin-1, Cyrillic, Greek and the
        // full-width forms and units of Chinese texts.
        AccessTable{"jackcess-testUnicodeCompV2003.mdb", "Table",
                    [](int i) { return NamedValues{{"Unicode", text_of(i % 2 ? "Zeile € " : "Цена – ", i)}}; },
                    [](int i) { return NamedValues{{"Unicode", text_of(i % 2 ? "Ελληνικά ‰ " : "（C30）混凝土 ㎡ ① ", i)}}; }},
        // A Chinese-PRC file: its primary key is on an AutoNumber column,
        // whose keys do not depend on the sort order.
        AccessTable{"nodeadodb-chinese-prc-users.mdb", "Users",
                    [](int i) { return NamedValues{{"UserName", text_of("用户", i)}, {"UserSex", std::string("女")}}; },
                    [](int i) { return NamedValues{{"UserName", text_of("改名", i)}}; }}),
    [](const auto& info) {
      std::string n = info.param.file;
      n = n.substr(0, n.find('.'));
      for (auto& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

// The check holds an index to its rows even where it cannot compute keys
// (a character outside the Basic Multilingual Plane, which another writer
// put there): each such row is named by exactly one entry.
TEST(IndexCheck, FindsAnEntryNamingTheWrongRowWhereKeysAreUnknown) {
  testing::TempFolder tmp;
  std::string path = tmp.path("unknown.mdb");
  Database db = Database::create(path);
  db.create_table("t", {{"Name", ColumnType::Text, 10}}, {index_on("Name", {"Name"})});
  RowLocation odd = db.insert("t", {{"Name", std::string("ab")}});
  db.insert("t", {{"Name", std::string("cd")}});
  // "ab" becomes U+1F600 in place, as two UTF-16 units of the same length.
  Page data = db.file().read(odd.page);
  const Bytes ab = {'a', 0, 'b', 0}, emoji = {0x3D, 0xD8, 0x00, 0xDE};
  auto at = std::search(data.begin(), data.end(), ab.begin(), ab.end());
  ASSERT_NE(at, data.end());
  std::copy(emoji.begin(), emoji.end(), at);
  db.file().write_change({{odd.page, &data}}, false);
  EXPECT_EQ(std::get<std::string>(db.read_row("t", odd)->values[0]), "\U0001F600");
  EXPECT_TRUE(check_database(db).empty()) << "the old entry still names the row";
  // That entry now names another slot.
  TableDef t = db.table("t");
  const RealIndex& index = t.real_indexes.at(0);
  IndexPage leaf = parse_index_page(db.file(), index.first_page, t.page);
  bool changed = false;
  for (auto& e : leaf.entries)
    if (entry_location(e) == odd) {
      e.back() = static_cast<std::uint8_t>(e.back() + 40);
      changed = true;
    }
  ASSERT_TRUE(changed);
  std::sort(leaf.entries.begin(), leaf.entries.end());
  Page damaged = build_index_page(leaf, t.page);
  db.file().write_change({{index.first_page, &damaged}}, false);
  auto faults = check_database(db);
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_NE(faults[0].find("differs from what its row gives"), std::string::npos) << faults[0];
}

// What a program asks before it offers editing: each refusal names its reason.
TEST(WriteRefusal, NamesWhyATableIsNotWritten) {
  testing::TempFolder tmp;
  std::string path = tmp.path("plain.mdb");
  Database::create(path).execute("CREATE TABLE 信息表 (Code INTEGER, Name VARCHAR(50))");
  EXPECT_EQ(Database::open(path).write_refusal("信息表"), std::nullopt);
  auto read_only = Database::open(path, Database::Access::ReadOnly).write_refusal("信息表");
  ASSERT_TRUE(read_only);
  EXPECT_NE(read_only->find("read-only"), std::string::npos) << *read_only;
  EXPECT_THROW(Database::open(path).write_refusal("Nope"), JetError);
}

// A text index in another sort order than General: its keys are not known
// here, so the table is not written to, and says so beforehand.
TEST(WriteRefusal, TextIndexInChinesePrcOrderIsRefusedBeforehand) {
  testing::TempFolder tmp;
  std::string path = tmp.path("prc.mdb");
  std::uint32_t at;
  {
    Database db = Database::create(path);
    db.create_table("信息表", {{"Code", ColumnType::Long}, {"Name", ColumnType::Text, 50}}, {index_on("Name", {"Name"})});
    db.insert("信息表", {{"Code", std::int64_t{1}}, {"Name", std::string("水泥")}});
    TableDef t = db.table("信息表");
    // The Name column's descriptor as Access writes it in a Chinese-PRC file.
    at = t.page * 4096 + 63 + 12 * t.real_index_count + 25 * 1 + 11;
  }
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.put(0x04);
    f.put(0x08);
  }
  std::string before = digest(path);
  Database db = Database::open(path);
  auto why = db.write_refusal("信息表");
  ASSERT_TRUE(why);
  EXPECT_NE(why->find("index \"Name\""), std::string::npos) << *why;
  EXPECT_NE(why->find("2052"), std::string::npos) << *why;
  try {
    db.insert("信息表", {{"Code", std::int64_t{2}}});
    ADD_FAILURE() << "accepted";
  } catch (const JetError& e) {
    EXPECT_EQ(std::string(e.what()), *why);
  }
  EXPECT_EQ(db.read_all("信息表").size(), 1u) << "still readable";
  EXPECT_EQ(digest(path), before);
}

// A value whose key cannot be computed is refused alone; the table stays writable.
TEST(WriteRefusal, TextWithoutKnownWeightsIsRefusedAtItsWrite) {
  testing::TempFolder tmp;
  Database db = Database::create(tmp.path("weights.mdb"));
  db.create_table("t", {{"Name", ColumnType::Text, 50}}, {index_on("Name", {"Name"})});
  EXPECT_THROW(db.insert("t", {{"Name", std::string("表\U0001F600")}}), JetError);
  db.insert("t", {{"Name", std::string("水泥")}});
  EXPECT_EQ(db.write_refusal("t"), std::nullopt);
  EXPECT_EQ(db.read_all("t").size(), 1u);
}

// A row that grows past its page moves; its index entries keep naming its
// home slot through later changes, moves and its delete.
TEST(IndexedTable, MovedRowKeepsItsHomeInEveryIndex) {
  testing::TempFolder tmp;
  std::string path = tmp.path("moved.mdb");
  Database db = Database::create(path);
  db.create_table("t", {{"Code", ColumnType::Long}, {"Name", ColumnType::Text, 255}, {"Note", ColumnType::Text, 255}},
                  {index_on("PrimaryKey", {"Code"}, kIndexUnique | kIndexRequired, 1), index_on("Name", {"Name"})});
  std::vector<RowLocation> rows;
  for (std::int64_t i = 0; i < 60; ++i) rows.push_back(db.insert("t", {{"Code", i}, {"Name", std::string(60, 'a') + std::to_string(i)}}));
  auto sound = [&](const char* step) {
    SCOPED_TRACE(step);
    for (const auto& f : check_database(db)) ADD_FAILURE() << f;
  };
  RowLocation at = db.update("t", rows[0], {{"Name", std::string(250, 'b')}});
  ASSERT_NE(at.page, rows[0].page) << "the row should have moved";
  sound("moved");
  at = db.update("t", at, {{"Code", std::int64_t{1000}}});
  sound("key of the moved row changed");
  at = db.update("t", at, {{"Name", std::string(250, 'c')}, {"Code", std::int64_t{1001}}});
  sound("moved row changed again");
  // Rows fill the moved row's page until one no longer fits there.
  for (std::int64_t i = 60; db.insert("t", {{"Code", i}, {"Name", std::string(200, 'd') + std::to_string(i)}}).page == at.page; ++i) {
  }
  RowLocation grown = db.update("t", at, {{"Note", std::string(255, 'e')}});
  EXPECT_NE(grown.page, at.page) << "the moved row should have moved on";
  sound("moved row grown again");
  db.remove("t", grown);
  sound("moved row deleted");
  EXPECT_TRUE(db.find("t", "Code", std::int64_t{1001}).empty());
  for (const auto& d : testing::compare_with_readers(path)) ADD_FAILURE() << d;
}

TEST(IndexedTable, KeysFromDdlConstraints) {
  testing::TempFolder tmp;
  std::string path = tmp.path("ddl.mdb");
  {
    Database db = Database::create(path);
    db.execute("Create Table 信息表 ([FID] Integer, [Code] Integer CONSTRAINT pk PRIMARY KEY, [Name] Varchar(50) UNIQUE, "
               "[Unit] Varchar(10), [Note] Memo, CONSTRAINT UnitName UNIQUE (Unit, Name))");
    TableDef t = db.table("信息表");
    ASSERT_EQ(t.indexes.size(), 3u);
    EXPECT_EQ(t.indexes[0].name, "pk");
    EXPECT_EQ(t.indexes[0].kind, 1);
    EXPECT_EQ(t.real_indexes[t.indexes[0].real_index].flags & (kIndexUnique | kIndexRequired), kIndexUnique | kIndexRequired);
    EXPECT_EQ(t.indexes[1].name, "Name");
    EXPECT_EQ(t.real_indexes[t.indexes[2].real_index].columns.size(), 2u);
    db.insert("信息表", {{"Code", std::int64_t{1}}, {"Name", std::string("水泥")}});
    EXPECT_THROW(db.insert("信息表", {{"Code", std::int64_t{2}}, {"Name", std::string("水泥")}}), JetError);
    // NULL equals nothing, so a unique index takes it more than once; a
    // primary key takes none.
    db.insert("信息表", {{"Code", std::int64_t{5}}});
    db.insert("信息表", {{"Code", std::int64_t{6}}});
    try {
      db.insert("信息表", {{"Name", std::string("无代号")}});
      ADD_FAILURE() << "a row without a primary key accepted";
    } catch (const JetError& e) {
      EXPECT_NE(std::string(e.what()).find("needs a value in column \"Code\""), std::string::npos) << e.what();
    }
    // Rows with long values stored on their own pages, changed and deleted.
    RowLocation noted = db.insert("信息表", {{"Code", std::int64_t{3}}, {"Name", std::string("砂")}, {"Note", std::string(9000, 'n')}});
    noted = db.update("信息表", noted, {{"Code", std::int64_t{4}}, {"Note", std::string(5000, 'm')}});
    db.remove("信息表", noted);
    EXPECT_THROW(db.execute("CREATE TABLE x (a LONGBINARY PRIMARY KEY)"), JetError) << "keys not computed here";
    EXPECT_FALSE(db.has_table("x"));
  }
  expect_sound(path);
}

}  // namespace
}  // namespace lh::jet
