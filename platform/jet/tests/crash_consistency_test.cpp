// A change stopped at any step of its writing, by the death of its process
// or by a write that fails as on a full disk, is wholly in the file or
// wholly absent once this engine opens the file again; a read-only open
// before that reads the file as it was; readers that know no journal find
// no row lost in between.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "platform/jet/checker.h"
#include "platform/jet/database.h"
#include "platform/jet/index_pages.h"
#include "platform/jet/page_file.h"
#include "platform/jet/rollback_journal.h"
#include "platform/jet/tests/independent_readers.h"
#include "platform/jet/tests/temp_file.h"
#include "testsupport/reference_files.h"

namespace lh::jet {
namespace {

namespace fs = std::filesystem;

using Rows = std::multiset<std::string>;
const Rows kNoTable = {"(no such table)"};

Rows rows_of(const Database& db, const std::string& table) {
  if (!db.has_table(table)) return kNoTable;
  TableDef t = db.table(table);
  Rows out;
  for (const auto& r : db.read_all(table)) {
    nlohmann::json row = nlohmann::json::array();
    for (std::size_t i = 0; i < t.columns.size(); ++i) row.push_back(testing::as_mdbreader(t.columns[i], r.values[i]));
    out.insert(row.dump());
  }
  return out;
}

Rows rows_of(const std::string& path, const std::string& table) {
  return rows_of(Database::open(path, Database::Access::ReadOnly), table);
}

// The table as mdb-export reads it, one line a row: a reader that knows no
// journal, reading the file as the crash left it.
Rows exported_rows(const std::string& path, const std::string& table) {
  std::string out;
  try {
    out = testing::run_command("mdb-export -H " + testing::shell_quote(path) + " " + testing::shell_quote(table) + " 2>/dev/null");
  } catch (const std::exception&) {
    return kNoTable;
  }
  Rows rows;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) rows.insert(line);
  return rows;
}

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void expect_sound(const std::string& path) {
  for (const auto& f : check_database(Database::open(path, Database::Access::ReadOnly))) ADD_FAILURE() << "check: " << f;
  for (const auto& d : testing::compare_with_readers(path)) ADD_FAILURE() << d;
}

const char* step_name(IoStep s) {
  switch (s) {
    case IoStep::JournalWrite: return "journal write";
    case IoStep::JournalSync: return "journal flush";
    case IoStep::PageWrite: return "page write";
    case IoStep::FileSync: return "file flush";
    case IoStep::JournalRemove: return "journal removal";
  }
  return "?";
}

// Every step of a change as write_change takes it.
std::vector<IoStep> steps_of(const std::string& path, const std::function<void(Database&)>& change) {
  std::vector<IoStep> steps;
  Database db = Database::open(path);
  db.file().set_io_observer([&](IoStep s, std::uint32_t) {
    steps.push_back(s);
    return IoFault::None;
  });
  change(db);
  return steps;
}

// Makes step k (counted from 0) of the change end in `fault`.
void fault_at(Database& db, std::size_t k, IoFault fault) {
  db.file().set_io_observer(
      [n = std::size_t{0}, k, fault](IoStep, std::uint32_t) mutable { return n++ == k ? fault : IoFault::None; });
}

struct Scenario {
  const char* name;
  const char* access_file;  // a reference file to start from, or nullptr for a new database
  std::string table;        // whose rows the change touches
  std::function<void(Database&)> prepare;
  std::function<void(Database&)> change;
  // A row moving to another page changes two pages that a journal-unaware
  // reader sees apart: until the journal is played back, it may read the
  // row's old and new copy at once (never neither).
  bool moves_row = false;
};

const char* kPrices =
    "Create Table 信息表 (   [FID] Integer,   [Code] Integer,   [Name] Varchar(50),   [Guige] Varchar(50),   "
    "[Unit] Varchar(50),   [DJValue] Money )";

// Fills the first data page so the next growth or insert needs another page.
void full_page(Database& db, const char* ddl = kPrices) {
  db.execute(ddl);
  for (int i = 0; i < 150; ++i)
    db.insert("信息表", {{"Code", std::int64_t{i}}, {"Name", std::string("水泥 ") + std::to_string(i)}, {"DJValue", Currency{i}}});
}

void full_indexed_page(Database& db) {
  full_page(db,
            "Create Table 信息表 ( [FID] Integer, [Code] Integer PRIMARY KEY, [Name] Varchar(50), [Guige] Varchar(50), "
            "[Unit] Varchar(50), [DJValue] Money, CONSTRAINT NameIndex UNIQUE (Name, Code) )");
}

RowLocation row_with(Database& db, const std::string& table, const std::string& column, const Value& v) {
  return db.find(table, column, v).at(0).location;
}
RowLocation row_with_code(Database& db, int code) { return row_with(db, "信息表", "Code", std::int64_t{code}); }

std::uint32_t index_root(const Database& db, const std::string& table) { return db.table(table).real_indexes.at(0).first_page; }

// A two-level primary key whose first leaf is left with one entry: deleting
// it empties the leaf, which the in-place update hands to a rebuild.
void one_entry_in_first_leaf(Database& db) {
  db.execute("CREATE TABLE Keys (K INTEGER PRIMARY KEY, Pad VARCHAR(20))");
  for (int i = 0; i < 600; ++i) db.insert("Keys", {{"K", std::int64_t{i}}, {"Pad", std::string("p")}});
  TableDef t = db.table("Keys");
  IndexPage root = parse_index_page(db.file(), t.real_indexes.at(0).first_page, t.page);
  ASSERT_FALSE(root.is_leaf());
  IndexPage first = parse_index_page(db.file(), node_entry_child(root.entries.at(0)), t.page);
  ASSERT_TRUE(first.is_leaf());
  for (std::size_t i = 0; i + 1 < first.entries.size(); ++i) db.remove("Keys", row_with(db, "Keys", "K", std::int64_t(i)));
}

void no_preparation(Database&) {}

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = {
      {"insert_on_new_page", nullptr, "信息表", [](Database& db) { full_page(db); },
       [](Database& db) {
         db.insert("信息表", {{"Code", std::int64_t{999}}, {"Name", std::string(50, 'n')}, {"Guige", std::string(50, 'g')},
                              {"Unit", std::string(50, 'u')}});
       }},
      {"insert_with_index_entries", nullptr, "信息表", full_indexed_page,
       [](Database& db) { db.insert("信息表", {{"Code", std::int64_t{999}}, {"Name", std::string("新料")}}); }},
      {"update_moves_row", nullptr, "信息表", [](Database& db) { full_page(db); },
       [](Database& db) { db.update("信息表", row_with_code(db, 5), {{"Guige", std::string(50, 'g')}}); }, true},
      {"update_moves_moved_row", nullptr, "信息表",
       [](Database& db) {
         full_page(db);
         db.update("信息表", row_with_code(db, 5), {{"Guige", std::string(40, 'g')}});
         for (int i = 200; i < 320; ++i) db.insert("信息表", {{"Code", std::int64_t{i}}, {"Unit", std::string(30, 'u')}});
       },
       [](Database& db) { db.update("信息表", row_with_code(db, 5), {{"Unit", std::string(50, 'u')}, {"Name", std::string(50, 'n')}}); },
       true},
      {"update_moves_indexed_row", nullptr, "信息表", full_indexed_page,
       [](Database& db) { db.update("信息表", row_with_code(db, 7), {{"Guige", std::string(50, 'g')}, {"Code", std::int64_t{7000}}}); },
       true},
      {"delete_moved_row", nullptr, "信息表",
       [](Database& db) {
         full_page(db);
         db.update("信息表", row_with_code(db, 5), {{"Guige", std::string(40, 'g')}});
       },
       [](Database& db) { db.remove("信息表", row_with_code(db, 5)); }},
      {"delete_with_index_entries", nullptr, "信息表", full_indexed_page,
       [](Database& db) { db.remove("信息表", row_with_code(db, 42)); }},
      {"insert_chained_memo", nullptr, "Notes",
       [](Database& db) {
         db.execute("CREATE TABLE Notes (Id INTEGER, Body MEMO)");
         db.insert("Notes", {{"Id", std::int64_t{1}}, {"Body", std::string("first")}});
       },
       [](Database& db) { db.insert("Notes", {{"Id", std::int64_t{2}}, {"Body", std::string(9000, 'm')}}); }},
      {"update_replaces_memo", nullptr, "Notes",
       [](Database& db) {
         db.execute("CREATE TABLE Notes (Id INTEGER, Body MEMO)");
         db.insert("Notes", {{"Id", std::int64_t{1}}, {"Body", std::string(9000, 'a')}});
       },
       [](Database& db) { db.update("Notes", row_with(db, "Notes", "Id", std::int64_t{1}), {{"Body", std::string(5000, 'b')}}); }},
      {"create_table", nullptr, "第二表", [](Database& db) { db.execute(kPrices); },
       [](Database& db) { db.execute("CREATE TABLE 第二表 (a INTEGER PRIMARY KEY, b TEXT(20))"); }},
      {"index_rebuild", nullptr, "Keys", one_entry_in_first_leaf,
       [](Database& db) {
         std::uint32_t root = index_root(db, "Keys");
         std::int64_t lowest = std::get<std::int64_t>(db.read_all("Keys").front().values[0]);
         for (const auto& r : db.read_all("Keys")) lowest = std::min(lowest, std::get<std::int64_t>(r.values[0]));
         db.remove("Keys", row_with(db, "Keys", "K", lowest));
         EXPECT_NE(index_root(db, "Keys"), root) << "the delete was meant to rebuild the index";
       }},
      // Files Access made: rows it moved, its inline maps and its indexes.
      {"access_update_moves_moved_row", "jackcess-overflowTestV2000.mdb", "Table1", no_preparation,
       [](Database& db) {
         db.update("Table1", row_with(db, "Table1", "data3", std::string("row3col3")),
                   {{"data10", std::string(50, 'g')}, {"data9", std::string(50, 'h')}});
       },
       true},
      {"access_delete_moved_row", "jackcess-overflowTestV2000.mdb", "Table1", no_preparation,
       [](Database& db) { db.remove("Table1", row_with(db, "Table1", "data3", std::string("row5col2"))); }},
      {"access_insert_with_index_entries", "jackcess-test2V2000.mdb", "MSP_PROJECTS", no_preparation,
       [](Database& db) { db.insert("MSP_PROJECTS", {{"PROJ_ID", std::int64_t{5000}}, {"PROJ_NAME", std::string("Projekt neu")}}); }},
      {"access_delete_with_index_entries", "jackcess-test2V2000.mdb", "MSP_PROJECTS", no_preparation,
       [](Database& db) { db.remove("MSP_PROJECTS", db.read_all("MSP_PROJECTS").at(0).location); }},
      {"access_create_table", "jackcess-empty2000.mdb", "Prices", no_preparation,
       [](Database& db) { db.execute("CREATE TABLE Prices (Code INTEGER PRIMARY KEY, Name TEXT(50), Price CURRENCY)"); }},
  };
  return all;
}

// before, plus what the change added: a torn move's two copies.
Rows with_additions(const Rows& before, const Rows& after) {
  Rows both = before;
  Rows added;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::inserter(added, added.end()));
  both.insert(added.begin(), added.end());
  return both;
}

class CrashDuringChange : public ::testing::TestWithParam<std::size_t> {
protected:
  void SetUp() override {
    const Scenario& s = scenario();
    if (s.access_file) {
      LH_NEED_REFERENCE(lh::testing::testdata("jet"));
      fs::copy_file(lh::testing::testdata("jet") / s.access_file, base_);
      fs::permissions(base_, fs::perms::owner_write, fs::perm_options::add);
    } else {
      Database::create(base_);
    }
    {
      Database db = Database::open(base_);
      db.set_sync(false);
      s.prepare(db);
    }
    fs::copy_file(base_, done_);
    steps_ = steps_of(done_, s.change);
    ASSERT_FALSE(fs::exists(journal_path_for(done_)));
    before_ = rows_of(base_, s.table);
    after_ = rows_of(done_, s.table);
    ASSERT_NE(before_, after_);
    base_bytes_ = bytes_of(base_);
  }

  const Scenario& scenario() const { return scenarios()[GetParam()]; }
  std::string fresh_trial() {
    fs::remove(trial_);
    fs::copy_file(base_, trial_);
    return trial_;
  }

  ::lh::jet::testing::TempFolder tmp_;
  std::string base_ = tmp_.path("base.mdb"), done_ = tmp_.path("done.mdb"), trial_ = tmp_.path("trial.mdb");
  std::vector<IoStep> steps_;
  Rows before_, after_;
  std::string base_bytes_;
};

TEST_P(CrashDuringChange, EveryStepLeavesTheChangeWholeOrAbsent) {
  const Scenario& s = scenario();
  expect_sound(base_);
  expect_sound(done_);
  ASSERT_GE(steps_.size(), 4u) << "a change is journaled, written, flushed and its journal removed";
  Rows exported_before = exported_rows(base_, s.table), exported_after = exported_rows(done_, s.table);
  for (std::size_t k = 0; k < steps_.size(); ++k) {
    SCOPED_TRACE("died before step " + std::to_string(k + 1) + " of " + std::to_string(steps_.size()) + " (" +
                 step_name(steps_[k]) + ")");
    std::string trial = fresh_trial();
    {
      Database db = Database::open(trial);
      fault_at(db, k, IoFault::Crash);
      EXPECT_THROW(s.change(db), SimulatedCrash);
      EXPECT_THROW(db.insert(s.table, {}), JetError) << "an abandoned file takes no more changes";
    }
    std::string torn = bytes_of(trial);
    Rows seen = exported_rows(trial, s.table);
    EXPECT_TRUE(seen == exported_before || seen == exported_after ||
                (s.moves_row && seen == with_additions(exported_before, exported_after)))
        << "mdb-export reads " << seen.size() << " rows of the torn file";
    {
      Database reader = Database::open(trial, Database::Access::ReadOnly);
      EXPECT_EQ(rows_of(reader, s.table), before_);
      for (const auto& f : check_database(reader)) ADD_FAILURE() << "check of the read-only view: " << f;
    }
    EXPECT_TRUE(bytes_of(trial) == torn) << "a read-only open changed the file";
    // Byte for byte the file both readers and the check found sound above.
    Database::open(trial);
    EXPECT_FALSE(fs::exists(journal_path_for(trial)));
    EXPECT_TRUE(bytes_of(trial) == base_bytes_) << "the file is not as it was before the change";
  }
}

TEST_P(CrashDuringChange, AFailedStepIsUndoneAndTheFileStaysWritable) {
  const Scenario& s = scenario();
  for (std::size_t k = 0; k < steps_.size(); ++k) {
    SCOPED_TRACE("failed at step " + std::to_string(k + 1) + " of " + std::to_string(steps_.size()));
    Database db = Database::open(fresh_trial());
    fault_at(db, k, IoFault::Fail);
    EXPECT_THROW(s.change(db), JetError);
    EXPECT_FALSE(fs::exists(journal_path_for(trial_)));
    EXPECT_TRUE(bytes_of(trial_) == base_bytes_) << "the failed change was not undone";
    db.file().set_io_observer(nullptr);
    s.change(db);
    EXPECT_EQ(rows_of(db, s.table), after_);
  }
  for (const auto& f : check_database(Database::open(trial_, Database::Access::ReadOnly))) ADD_FAILURE() << "check: " << f;
}

// A child process that runs `change` on the file at `path` and stops before
// step k of it, until it is resumed or killed.
class StoppedChild {
public:
  StoppedChild(const std::string& path, std::size_t k, const std::function<void(Database&)>& change) {
    int stopped[2], go[2];
    if (::pipe(stopped) != 0 || ::pipe(go) != 0) throw std::runtime_error("no pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("no fork");
    if (pid_ == 0) {
      ::close(stopped[0]);
      ::close(go[1]);
      int status = 1;
      try {
        Database db = Database::open(path);
        std::size_t n = 0;
        db.file().set_io_observer([&](IoStep, std::uint32_t) {
          char c = 's';
          if (n++ == k && (::write(stopped[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1)) ::_exit(2);
          return IoFault::None;
        });
        change(db);
        status = 0;
      } catch (...) {
      }
      ::_exit(status);  // without the step, the parent reads the end of the pipe
    }
    ::close(stopped[1]);
    ::close(go[0]);
    go_ = go[1];
    char c = 0;
    stopped_ = ::read(stopped[0], &c, 1) == 1;
    ::close(stopped[0]);
  }
  ~StoppedChild() {
    if (go_ >= 0) ::close(go_);  // a child still waiting sees the end of its pipe
    if (pid_ > 0 && !reaped_) ::waitpid(pid_, nullptr, 0);
  }
  StoppedChild(const StoppedChild&) = delete;
  StoppedChild& operator=(const StoppedChild&) = delete;

  bool stopped() const { return stopped_; }
  // The child's exit status after it finished its change, or -1.
  int resume() {
    if (::write(go_, "g", 1) != 1) return -1;
    return reap();
  }
  // Whether SIGKILL ended it.
  bool kill() {
    ::kill(pid_, SIGKILL);
    int status = reap();
    return status == 128 + SIGKILL;
  }

private:
  int reap() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t pid_ = -1;
  int go_ = -1;
  bool stopped_ = false, reaped_ = false;
};

// The same through a real death: a child process stops at step k of the
// change and is killed there.
TEST_P(CrashDuringChange, AProcessKilledAtAnyStepLeavesTheChangeUndone) {
  const Scenario& s = scenario();
  for (std::size_t k = 0; k < steps_.size(); ++k) {
    SCOPED_TRACE("killed before step " + std::to_string(k + 1) + " of " + std::to_string(steps_.size()));
    std::string trial = fresh_trial();
    StoppedChild child(trial, k, s.change);
    ASSERT_TRUE(child.stopped()) << "the child ended before the step";
    EXPECT_TRUE(child.kill());
    EXPECT_EQ(rows_of(trial, s.table), before_);
    Database::open(trial);
    EXPECT_FALSE(fs::exists(journal_path_for(trial)));
    EXPECT_TRUE(bytes_of(trial) == base_bytes_) << "the file is not as it was before the change";
  }
}

class ChangeInAnotherProcess : public ::testing::Test {
protected:
  void SetUp() override {
    Database db = Database::create(path_);
    db.execute("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT(20))");
    db.insert("t", {{"k", std::int64_t{1}}});
    before_ = bytes_of(path_);
  }
  static void insert_two(Database& db) {
    db.insert("t", {{"k", std::int64_t{2}}, {"v", std::string(20, 'v')}});
  }
  // Before its third page write (after the journal's write and flush): the
  // journal is there and the file half changed.
  static constexpr std::size_t kHalfWay = 4;

  testing::TempFolder tmp_;
  std::string path_ = tmp_.path("shared.mdb");
  std::string before_;
};

// A change under way in another process is neither played back by an open
// nor overwritten by a change of this one: both wait for it, then refuse
// with the reason; once it ends, its change is there and this one goes in.
TEST_F(ChangeInAnotherProcess, IsWaitedForAndNeverPlayedBackWhileUnderWay) {
  Database mine = Database::open(path_);
  StoppedChild child(path_, kHalfWay, insert_two);
  ASSERT_TRUE(child.stopped());
  std::string torn = bytes_of(path_);
  ASSERT_FALSE(torn == before_) << "the child stopped before touching the file";
  auto saved_wait = PageFile::other_change_wait;
  PageFile::other_change_wait = std::chrono::milliseconds(50);
  auto expect_refusal = [](const std::function<void()>& act) {
    try {
      act();
      ADD_FAILURE() << "went ahead during another process's change";
    } catch (const JetError& e) {
      EXPECT_NE(std::string(e.what()).find("another program"), std::string::npos) << e.what();
    }
  };
  expect_refusal([&] { Database::open(path_); });
  expect_refusal([&] { Database::open(path_, Database::Access::ReadOnly); });
  expect_refusal([&] { mine.insert("t", {{"k", std::int64_t{3}}}); });
  PageFile::other_change_wait = saved_wait;
  EXPECT_TRUE(fs::exists(journal_path_for(path_)));
  EXPECT_TRUE(bytes_of(path_) == torn) << "the change under way was disturbed";
  ASSERT_EQ(child.resume(), 0) << "the child's change failed";
  mine.insert("t", {{"k", std::int64_t{3}}});
  EXPECT_EQ(rows_of(path_, "t").size(), 3u);
  expect_sound(path_);
}

// A change here that meets the journal of a process that died undoes that
// process's change, is refused itself, and goes in when made again.
TEST_F(ChangeInAnotherProcess, ADeadOnesHalfChangeIsUndoneByTheNextChangeHere) {
  Database mine = Database::open(path_);
  {
    StoppedChild child(path_, kHalfWay, insert_two);
    ASSERT_TRUE(child.stopped());
    ASSERT_TRUE(child.kill());
  }
  ASSERT_TRUE(fs::exists(journal_path_for(path_)));
  ASSERT_FALSE(bytes_of(path_) == before_) << "the child died before touching the file";
  EXPECT_THROW(mine.insert("t", {{"k", std::int64_t{3}}}), JetError);
  EXPECT_FALSE(fs::exists(journal_path_for(path_)));
  EXPECT_TRUE(bytes_of(path_) == before_) << "the dead change is not undone";
  mine.insert("t", {{"k", std::int64_t{3}}});
  EXPECT_EQ(rows_of(path_, "t").size(), 2u);
  expect_sound(path_);
}

INSTANTIATE_TEST_SUITE_P(Jet, CrashDuringChange, ::testing::Range(std::size_t{0}, scenarios().size()),
                         [](const auto& info) { return std::string(scenarios()[info.param].name); });

}  // namespace
}  // namespace lh::jet
