// A process that dies between two page writes of a change leaves a file
// that every reader reads as either the old or the new table (or, while a
// growing row moves, both copies of that row), never a lost row, and the
// check finds at most a stale row count or a half-linked moved row.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "platform/jet/checker.h"
#include "platform/jet/database.h"
#include "platform/jet/page_file.h"
#include "platform/jet/tests/independent_readers.h"
#include "platform/jet/tests/temp_file.h"

namespace lh::jet {
namespace {

namespace fs = std::filesystem;

struct Died {};

using Rows = std::set<std::string>;

Rows rows_of(const std::string& path, const std::string& table) {
  Database db = Database::open(path, Database::Access::ReadOnly);
  TableDef t = db.table(table);
  Rows out;
  for (const auto& r : db.read_all(table)) {
    nlohmann::json row = nlohmann::json::array();
    for (std::size_t i = 0; i < t.columns.size(); ++i) row.push_back(testing::as_mdbreader(t.columns[i], r.values[i]));
    out.insert(row.dump());
  }
  return out;
}

// What a torn change may leave: a stale row count, a moved copy not yet
// linked, a pointer to a copy already deleted, or a system index not yet
// rewritten for rows already written. Readers skip moved copies and do not
// use indexes.
bool tolerated(const std::string& fault) {
  for (const char* allowed : {"rows, the pages hold", "has no pointer to it", "finds no moved row", "entries, the rows give",
                              "differs from what its row gives"})
    if (fault.find(allowed) != std::string::npos) return true;
  return false;
}

struct Scenario {
  const char* name;
  std::string table;
  std::function<void(Database&)> prepare;  // builds the state before the change
  std::function<void(Database&)> change;
};

class CrashConsistency : public ::testing::TestWithParam<int> {};

const char* kPrices =
    "Create Table 信息表 (   [FID] Integer,   [Code] Integer,   [Name] Varchar(50),   [Guige] Varchar(50),   "
    "[Unit] Varchar(50),   [DJValue] Money )";

// Fills the first data page so the next growth or insert needs another page.
void full_page(Database& db) {
  db.execute(kPrices);
  for (int i = 0; i < 150; ++i)
    db.insert("信息表", {{"Code", std::int64_t{i}}, {"Name", std::string("水泥 ") + std::to_string(i)}, {"DJValue", Currency{i}}});
}

RowLocation row_with_code(Database& db, int code) {
  return db.find("信息表", "Code", std::int64_t{code}).at(0).location;
}

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = {
      {"insert_on_new_page", "信息表", full_page,
       [](Database& db) {
         db.insert("信息表", {{"Code", std::int64_t{999}}, {"Name", std::string(50, 'n')}, {"Guige", std::string(50, 'g')},
                              {"Unit", std::string(50, 'u')}});
       }},
      {"update_moves_row", "信息表", full_page,
       [](Database& db) { db.update("信息表", row_with_code(db, 5), {{"Guige", std::string(50, 'g')}}); }},
      {"update_moves_moved_row", "信息表",
       [](Database& db) {
         full_page(db);
         db.update("信息表", row_with_code(db, 5), {{"Guige", std::string(40, 'g')}});
         for (int i = 200; i < 320; ++i) db.insert("信息表", {{"Code", std::int64_t{i}}, {"Unit", std::string(30, 'u')}});
       },
       [](Database& db) { db.update("信息表", row_with_code(db, 5), {{"Unit", std::string(50, 'u')}, {"Name", std::string(50, 'n')}}); }},
      {"delete_moved_row", "信息表",
       [](Database& db) {
         full_page(db);
         db.update("信息表", row_with_code(db, 5), {{"Guige", std::string(40, 'g')}});
       },
       [](Database& db) { db.remove("信息表", row_with_code(db, 5)); }},
      {"insert_chained_memo", "Notes",
       [](Database& db) {
         db.execute("CREATE TABLE Notes (Id INTEGER, Body MEMO)");
         db.insert("Notes", {{"Id", std::int64_t{1}}, {"Body", std::string("first")}});
       },
       [](Database& db) { db.insert("Notes", {{"Id", std::int64_t{2}}, {"Body", std::string(9000, 'm')}}); }},
      {"update_replaces_memo", "Notes",
       [](Database& db) {
         db.execute("CREATE TABLE Notes (Id INTEGER, Body MEMO)");
         db.insert("Notes", {{"Id", std::int64_t{1}}, {"Body", std::string(9000, 'a')}});
       },
       [](Database& db) {
         db.update("Notes", db.find("Notes", "Id", std::int64_t{1}).at(0).location, {{"Body", std::string(5000, 'b')}});
       }},
      {"delete_row_with_memo", "Notes",
       [](Database& db) {
         db.execute("CREATE TABLE Notes (Id INTEGER, Body MEMO)");
         db.insert("Notes", {{"Id", std::int64_t{1}}, {"Body", std::string(9000, 'a')}});
         db.insert("Notes", {{"Id", std::int64_t{2}}, {"Body", std::string(300, 'c')}});
       },
       [](Database& db) { db.remove("Notes", db.find("Notes", "Id", std::int64_t{1}).at(0).location); }},
      // A new table: catalog row, access rows and three system indexes.
      {"create_table", "MSysACEs", [](Database& db) { db.execute(kPrices); },
       [](Database& db) { db.create_table("第二表", {{"a", ColumnType::Long}}); }},
  };
  return all;
}

TEST_P(CrashConsistency, EveryStopBetweenWritesLeavesAReadableTable) {
  const Scenario& s = scenarios()[static_cast<std::size_t>(GetParam())];
  testing::TempFolder tmp;
  std::string base = tmp.path("base.mdb"), done = tmp.path("done.mdb"), trial = tmp.path("trial.mdb");
  {
    Database db = Database::create(base);
    s.prepare(db);
  }
  fs::copy_file(base, done);
  std::size_t writes = 0;
  {
    Database db = Database::open(done);
    db.file().set_write_observer([&](std::uint32_t) { ++writes; });
    s.change(db);
  }
  ASSERT_GE(writes, 2u) << "a change of one page cannot be torn";
  Rows before = rows_of(base, s.table), after = rows_of(done, s.table);
  Rows both = before;
  both.insert(after.begin(), after.end());
  for (std::size_t k = 0; k < writes; ++k) {
    SCOPED_TRACE("stopped before write " + std::to_string(k + 1) + " of " + std::to_string(writes));
    fs::remove(trial);
    fs::copy_file(base, trial);
    {
      Database db = Database::open(trial);
      std::size_t n = 0;
      db.file().set_write_observer([&](std::uint32_t) {
        if (n++ == k) throw Died{};
      });
      EXPECT_THROW(s.change(db), Died);
    }
    Rows seen = rows_of(trial, s.table);
    EXPECT_TRUE(seen == before || seen == after || seen == both) << seen.size() << " distinct rows";
    for (const auto& d : testing::compare_with_readers(trial)) ADD_FAILURE() << d;
    for (const auto& f : check_database(Database::open(trial, Database::Access::ReadOnly)))
      if (!tolerated(f)) ADD_FAILURE() << "check: " << f;
  }
}

INSTANTIATE_TEST_SUITE_P(Jet, CrashConsistency, ::testing::Range(0, 8),
                         [](const auto& info) { return std::string(scenarios()[static_cast<std::size_t>(info.param)].name); });

}  // namespace
}  // namespace lh::jet
