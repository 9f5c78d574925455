// The project database upgrade as GetProjProp runs it for files in the
// server's "DataBase/" folder, through the real library: the script's order,
// its result codes, the built-in statement of version 55, the shipped script
// and an upgrade killed half-way.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/sql/connection.h"
#include "server/tests/project_props_support.h"
#include "server/tests/server_install.h"

// POSIX leaves the declaration of environ to the program. StartLhcall copies it so that the child
// sees the same environment plus one variable.
extern char** environ;

namespace lh::server::testing {
namespace {

using com::Variant;
namespace fs = std::filesystem;

// The defaults match no value that the tests expect (results are -1, 0 or 1), so an Outcome that
// was never filled in fails the comparisons.
struct Outcome {
  std::int32_t result = -99;   // index 12
  std::int32_t db_ver = -99;    // index 10
};

// Every test here works on files below its own installation, because the upgrade depends on where
// the project lies relative to the server and on the DB.XML beside it.
class ProjectUpgrade : public ::testing::Test {
 protected:
  void SetUp() override { srv_ = install_.NewCostServer(); }
  void TearDown() override { srv_->Release(); }

  // A fixture project (DBVER 12) at a path relative to the installation.
  fs::path Project(const std::string& relative, int db_ver = 12) {
    // The relative path may name folders the installation does not have yet, such as DataBase/sub,
    // so they are made before the database file.
    fs::create_directories((install_ / relative).parent_path());
    auto file = install_.MakeProjectDatabase(relative);
    if (db_ver != 12) fixtures::run_script_on(file, "UPDATE PROJPROP SET DBVER = " + std::to_string(db_ver) + ";");
    return file;
  }

  // Runs the upgrade the way a client does, as a side effect of GetProjProp, and takes both
  // numbers from the returned packet. A failed upgrade statement does not show in the HRESULT,
  // which must be S_OK here.
  Outcome Upgrade(const fs::path& file) {
    Variant ret;
    com::HRESULT hr = srv_->GetProjProp(Name(file).get(), &ret);
    EXPECT_EQ(hr, com::S_OK) << LastErrorDescription();
    auto items = Items(ret);
    // A packet of another size gives the default Outcome, which keeps the indexing below within
    // bounds.
    if (items.size() != 13) return {};
    return {items[12].lVal, items[10].lVal};
  }

  ServerInstall install_;
  IKelCostServer* srv_ = nullptr;
};

// Each logged statement records its place in the run.
std::string Logged(int n) {
  // The subquery counts the rows already logged, so the first statement to run gets SEQ 0, the
  // next 1. N is the version followed by the id: 132 stands for version 13, id 2.
  return "INSERT INTO UPG_LOG (N, SEQ) VALUES (" + std::to_string(n) + ", (SELECT COUNT(*) FROM UPG_LOG))";
}

TEST_F(ProjectUpgrade, RunsNewerStatementsInVersionThenIdOrder) {
  // Stored out of order; the last stored row names the script's version.
  const std::vector<ScriptRow> rows = {
      {13, 2, Logged(132)},
      {12, 1, Logged(121)},  // the file's own version: not run
      {13, 1, "CREATE TABLE UPG_LOG (N CINT, SEQ CINT)"},
      {13, 3, " \r\n\t "},
      {13, 4, "ALTER TABLE NO_SUCH_TABLE ADD X CINT"},  // fails, swallowed
      {14, 2, Logged(142)},
      {14, 1, Logged(141)},
  };
  // Both formats are written under the same name, DB.XML, so the loader cannot tell them apart by
  // the extension.
  for (auto format : {packet::PacketFormat::xml, packet::PacketFormat::binary}) {
    SCOPED_TRACE(format == packet::PacketFormat::xml ? "XML script" : "binary script");
    WriteScript(install_ / "DB.XML", rows, format);
    // Each format needs a fresh project, because the first one is already at version 14 after its
    // run and would have nothing left to do.
    auto project = Project(format == packet::PacketFormat::xml ? "DataBase/x.fdb" : "DataBase/b.fdb");
    Outcome o = Upgrade(project);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.db_ver, 14) << "the packet shows the version after the upgrade";
    EXPECT_EQ(QueryRow(project, "SELECT LIST(N || ':' || SEQ, ' ') FROM (SELECT N, SEQ FROM UPG_LOG ORDER BY SEQ)"),
              std::vector<std::string>{"132:0 141:1 142:2"});
    EXPECT_EQ(QueryRow(project, "SELECT DBVER FROM PROJPROP")[0], "14");

    Outcome again = Upgrade(project);
    EXPECT_EQ(again.result, 0) << "at the script's version: nothing to do";
    // Still the three rows of the first run: a repeated statement would have added another.
    EXPECT_EQ(QueryRow(project, "SELECT COUNT(*) FROM UPG_LOG")[0], "3");
  }
}

TEST_F(ProjectUpgrade, RunsOnlyInTheServersDatabaseFolder) {
  // The script is newer than every project below, so the folder alone decides whether a file is
  // upgraded.
  WriteScript(install_ / "DB.XML", {{13, 1, "CREATE TABLE UPG_A (ID CINT)"}});
  struct Case {
    const char* path;
    bool upgraded;
  } cases[] = {
      {"DataBase/p.fdb", true},
      {"database/p.fdb", false},  // letter case differs
      {"DATABASE/p.fdb", false},
      {"p.fdb", false},
      {"DataBase/sub/p.fdb", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto project = Project(c.path);
    Outcome o = Upgrade(project);
    // The result is 0 whether or not an upgrade ran, so only the version and the new table tell
    // the two apart.
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.db_ver, c.upgraded ? 13 : 12);
    EXPECT_EQ(HasTable(project, "UPG_A"), c.upgraded);
  }
}

TEST_F(ProjectUpgrade, ResultCodes) {
  // The result is -1 without a script, 1 for a file newer than the script and 0 otherwise. That 0
  // also covers a script that cannot be loaded, where the file simply keeps its version.
  struct Case {
    const char* what;
    const char* script;  // nullptr: no script; otherwise "rows" or raw file content
    int file_version;
    std::int32_t result;
    int db_ver_after;
  } cases[] = {
      {"no script", nullptr, 12, -1, 12},
      {"file newer than the script", "rows", 21, 1, 21},
      {"file at the script's version", "rows", 20, 0, 20},
      {"file below it", "rows", 19, 0, 20},
      {"a script that does not load", "not a data packet", 12, 0, 12},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the script of the previous case. Removing a file that is not there is no error, which
    // the first case relies on.
    fs::remove(install_ / "DB.XML");
    if (c.script && std::string(c.script) == "rows")
      WriteScript(install_ / "DB.XML", {{20, 1, "CREATE TABLE UPG_A (ID CINT)"}});
    else if (c.script)
      std::ofstream(install_ / "DB.XML") << c.script;
    auto project = Project("DataBase/p" + std::to_string(n++) + ".fdb", c.file_version);
    Outcome o = Upgrade(project);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.db_ver, c.db_ver_after);
    // The table must exist exactly when the version moved, which among these cases is only the
    // step from 19 to 20.
    EXPECT_EQ(HasTable(project, "UPG_A"), c.db_ver_after != c.file_version);
  }

  // The same unloadable script fails GetProjPropNoUpdate with the loader's
  // message, not wrapped.
  auto project = Project("DataBase/q.fdb");
  Variant ret;
  // DB.XML still holds the text written by the last case of the loop, so that case has to stay
  // last. GetProjProp answered S_OK and 0 for it.
  EXPECT_EQ(srv_->GetProjPropNoUpdate(Name(project).get(), &ret), com::E_UNEXPECTED);
  std::string message = LastErrorDescription();
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(message.rfind("打开文件失败:", 0), std::string::npos) << message;
}

TEST_F(ProjectUpgrade, NoUpdateReportsTheLastStoredVersionAndChangesNothing) {
  WriteScript(install_ / "DB.XML", {{13, 1, "CREATE TABLE UPG_A (ID CINT)"}, {19, 1, ""}, {17, 1, ""}});
  // A file at version 12 in the DataBase folder is one that GetProjProp would upgrade, so the
  // unchanged version and the absent table show what GetProjPropNoUpdate leaves out.
  auto project = Project("DataBase/p.fdb");
  Variant ret;
  ASSERT_EQ(srv_->GetProjPropNoUpdate(Name(project).get(), &ret), com::S_OK) << LastErrorDescription();
  auto items = Items(ret);
  ASSERT_EQ(items.size(), 14u);
  EXPECT_EQ(items[12].lVal, 0);
  EXPECT_EQ(items[13].lVal, 17) << "the last row in stored order, not the highest version";
  EXPECT_EQ(items[10].lVal, 12);
  EXPECT_FALSE(HasTable(project, "UPG_A"));
}

TEST_F(ProjectUpgrade, Version55CreatesListRcjExWhateverTheScriptSays) {
  // The columns of List_RcjEx in order, with their domains; the first three NOT NULL.
  const std::vector<std::pair<const char*, const char*>> columns = {
      {"ID", "CINT"},          {"FID", "CINT"},        {"LISTID", "CINT"},      {"RCJID", "CODE"},
      {"MASTER", "BOOL"},      {"RCJNAME", "LNAME"},   {"RCJTYPE", "SINT"},     {"UNIT", "UNIT"},
      {"DEPRICT", "FLOAT"},    {"YSPRICE", "FLOAT"},   {"DEUSE", "FLOAT"},      {"YSUSE", "FLOAT"},
      {"YSMONEY", "FLOAT"},    {"DEMONEY", "FLOAT"},   {"REMARK", "LNAME"},     {"ISBC", "BOOL"},
      {"DERATE", "FLOAT"},     {"DERATE1", "FLOAT"},   {"PRATE", "FLOAT"},      {"CRATE", "FLOAT"},
      {"JRATE", "FLOAT"},      {"OLDUSE", "FLOAT"},    {"HANDLEYSUSE", "FLOAT"}, {"DEADDXHL", "FLOAT"},
      {"OLDRCJID", "CODE"},    {"OLDRCJTYPE", "SINT"}, {"ONDUNIT", "UNIT"},     {"OLDRCJNAME", "LNAME"},
      {"OLDISBC", "BOOL"},     {"OLDDEPRICE", "FLOAT"}, {"OLDYSPRICE", "FLOAT"}, {"ISDELETE", "BOOL"},
      {"ISUNSTAN", "BOOL"},    {"UNSTANUSE", "FLOAT"}, {"FZOPERINDEX", "SINT"}, {"FZTZVALUE", "FLOAT"},
      {"OLDPBHL", "FLOAT"},    {"PBHL", "FLOAT"},      {"FZDERATE", "FLOAT"},   {"FZRRATE", "FLOAT"},
      {"FZCRATE", "FLOAT"},    {"FZJRATE", "FLOAT"},   {"GLJRATE", "FLOAT"},    {"SW", "BOOL"},
      {"YSRATE", "FLOAT"},     {"RCJDISPID", "CODE"},
  };
  // Builds the text the catalogue query returns, one name:domain:notnull item per column in
  // position order: "ID:CINT:1 FID:CINT:1 LISTID:CINT:1 RCJID:CODE:0" and so on.
  std::string expected;
  for (std::size_t i = 0; i < columns.size(); ++i)
    expected += std::string(i ? " " : "") + columns[i].first + ":" + columns[i].second + (i < 3 ? ":1" : ":0");

  // Any statement with text in it is replaced by the built-in one, even a harmless select. A blank
  // statement is skipped as in other versions, so no table appears, yet the file still moves to
  // 55.
  struct Case {
    const char* statement;
    bool created;
  } cases[] = {
      {"CREATE TABLE SOMETHING_ELSE (X CINT)", true},
      {"select 1 from rdb$database", true},
      {"  \t\r\n", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    // The project starts at 54, so the first row is not newer and only the row for 55 counts.
    WriteScript(install_ / "DB.XML", {{54, 1, ""}, {55, 1, c.statement}});
    auto project = Project("DataBase/p" + std::to_string(n++) + ".fdb", 54);
    Outcome o = Upgrade(project);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.db_ver, 55);
    EXPECT_FALSE(HasTable(project, "SOMETHING_ELSE"));
    // Fatal, because the column query below makes sense only when the table's presence is as
    // expected.
    ASSERT_EQ(HasTable(project, "LIST_RCJEX"), c.created);
    if (!c.created) continue;
    EXPECT_EQ(QueryRow(project,
                       "SELECT LIST(F, ' ') FROM (SELECT TRIM(RDB$FIELD_NAME) || ':' || TRIM(RDB$FIELD_SOURCE) || ':' || "
                       "COALESCE(RDB$NULL_FLAG, 0) AS F FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = 'LIST_RCJEX' "
                       "ORDER BY RDB$FIELD_POSITION)"),
              std::vector<std::string>{expected});
  }
}

TEST_F(ProjectUpgrade, ShippedScriptUpgradesTheSampleProjectAndSurvivesARerun) {
  install_.InstallUpgradeScript();
  auto project = Project("DataBase/示例项目.fdb");
  Variant ret;
  ASSERT_EQ(srv_->GetProjPropNoUpdate(Name(project).get(), &ret), com::S_OK) << LastErrorDescription();
  // Asks the server for the script's version instead of fixing a number here, so the test keeps
  // working when later versions are added to the script.
  const std::int32_t script_version = Items(ret)[13].lVal;
  EXPECT_GE(script_version, 55) << "the script reaches the built-in version";

  Outcome o = Upgrade(project);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.db_ver, script_version);
  EXPECT_TRUE(HasTable(project, "LIST_RCJEX"));
  const std::string contents =
      "SELECT (SELECT COUNT(*) FROM LIST_V), (SELECT COUNT(*) FROM PROJPROP), (SELECT COUNT(*) FROM RDB$RELATIONS), "
      "(SELECT COUNT(*) FROM RDB$RELATION_FIELDS), (SELECT COUNT(*) FROM RDB$INDICES) FROM RDB$DATABASE";
  // Row counts together with counts of tables, columns and indexes: a rerun that inserted a row
  // twice or added another object would change one of them.
  const auto after = QueryRow(project, contents);

  // Every statement again over its own change, as after an interrupted run:
  // each fails or changes nothing, and the file ends at the same version.
  fixtures::run_script_on(project, "UPDATE PROJPROP SET DBVER = 12;");
  Outcome rerun = Upgrade(project);
  EXPECT_EQ(rerun.result, 0);
  EXPECT_EQ(rerun.db_ver, script_version);
  EXPECT_EQ(QueryRow(project, contents), after);
}

// lhcall as another client process; returns its process id.
pid_t StartLhcall(const ServerInstall& install, const std::string& script, const fs::path& trace) {
  // The temporary stream is closed by the end of the statement, so the script is complete on disk
  // before the child starts.
  std::ofstream(install / "script.jsonl") << script;
  std::string registry = (install / "classes.reg").string(), script_file = (install / "script.jsonl").string();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("LEDGERHUB_TRACE_SQL=" + trace.string());
  std::vector<char*> envp, argv;
  // Pointers are taken only once env is complete. A later push_back could move the strings and
  // leave the earlier pointers dangling.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Named strings, since argv needs writable char pointers that stay valid until posix_spawn has
  // returned.
  std::string binary = LHCALL_BINARY, option = "--registry";
  argv = {binary.data(), option.data(), registry.data(), script_file.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends the child's standard output (descriptor 1) to a file, so it does not mix with the test's
  // own output.
  posix_spawn_file_actions_addopen(&actions, 1, (install / "lhcall.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // posix_spawn reports failure through its return value and not through errno, hence the check of
  // rc below.
  int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0);
  return pid;
}

// Reads the whole file afresh on each call. A file that does not exist yet reads as empty and
// gives false, so the caller can poll before the child has created its trace.
bool FileHas(const fs::path& file, const std::string& text) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str().find(text) != std::string::npos;
}

TEST_F(ProjectUpgrade, KilledHalfWayTheNextGetProjPropFinishesIt) {
  // The child gets through both statements of 13 and then blocks in 14/1 on the row the test has
  // locked, so 14/2 is never reached before the kill.
  WriteScript(install_ / "DB.XML", {{13, 1, "CREATE TABLE UPG_A (ID CINT)"},
                                    {13, 2, "ALTER TABLE LIST_V ADD UPG_X CINT"},
                                    {14, 1, "UPDATE SYSDICT SET STYPE = 14 WHERE SYSID = 1"},
                                    {14, 2, "CREATE TABLE UPG_B (ID CINT)"}});
  auto project = Project("DataBase/p.fdb");

  // Holding a lock on the row that version 14 changes stops the other
  // process right inside its upgrade, with version 13 committed.
  sql::Connection holder;
  fixtures::configure_connection(holder, project);
  sql::TransactionDesc desc;
  desc.transaction_id = 1;
  holder.start_transaction(desc);
  // Left uncommitted: the open transaction is what holds the row. The value 0 disappears with the
  // rollback below.
  holder.execute_direct("UPDATE SYSDICT SET STYPE = 0 WHERE SYSID = 1");

  const fs::path trace = install_ / "child-trace.jsonl";
  pid_t child = StartLhcall(install_,
                            "{\"create\": \"LedgerHub.KelCostServer\", \"as\": \"srv\"}\n"
                            "{\"call\": \"srv.GetProjProp\", \"args\": [\"" + project.string() + "\"]}\n",
                            trace);
  ASSERT_GT(child, 0);
  bool waiting = false;
  // Polls every 20 ms up to 6000 times, which is about two minutes, so a slow machine has time to
  // get there.
  for (int i = 0; i < 6000 && !waiting; ++i) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running. Any other value means it
    // has ended or cannot be waited for, and polling on would be pointless.
    ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the client ended before reaching version 14";
    // The statement shows in the trace although the lock keeps it from finishing, so seeing it
    // means the child has arrived at version 14.
    waiting = FileHas(trace, "UPDATE SYSDICT SET STYPE = 14");
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(child, SIGKILL);
  // Waits without WNOHANG until the killed process is gone and reaped, so it is no longer working
  // on the file when the checks start.
  int status = 0;
  ::waitpid(child, &status, 0);
  // Checked only after the kill, so that a timeout does not leave the child running.
  ASSERT_TRUE(waiting) << "the client never reached version 14";
  ASSERT_TRUE(WIFSIGNALED(status));
  // The lock must go before the next upgrade, which would otherwise block on the same row.
  holder.rollback(desc);
  holder.close();

  EXPECT_TRUE(HasTable(project, "UPG_A"));
  EXPECT_TRUE(HasColumn(project, "LIST_V", "UPG_X"));
  EXPECT_FALSE(HasTable(project, "UPG_B"));
  EXPECT_EQ(QueryRow(project, "SELECT DBVER FROM PROJPROP")[0], "12") << "the version is written last";

  // The file still says 12, so version 13 runs again: its CREATE TABLE and ALTER TABLE now fail on
  // what already exists, the failures are swallowed, and version 14 follows.
  Outcome o = Upgrade(project);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.db_ver, 14);
  EXPECT_TRUE(HasTable(project, "UPG_B"));
  // The statement that was blocked at the kill has now taken effect.
  EXPECT_EQ(QueryRow(project, "SELECT STYPE FROM SYSDICT WHERE SYSID = 1")[0], "14");
}

}  // namespace
}  // namespace lh::server::testing
