// Every process on the machine that opens a file through the SQL layer
// shares one lock table, whatever its user's environment says.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "platform/sql/engine_setup.h"
#include "platform/sql/query.h"
#include "platform/sql/sql_error.h"
#include "temp_database.h"

namespace lh::sql {
namespace {

namespace fs = std::filesystem;

struct ProbeRun {
  int status = -1;
  std::string out;     // what the probe answers
  std::string errors;  // its standard error (a sanitizer's report, say)
};

std::ostream& operator<<(std::ostream& os, const ProbeRun& run) {
  return os << "status " << run.status << ", output:\n" << run.out << "standard error:\n" << run.errors;
}

// Runs the probe with a user environment of its own: another HOME, runtime
// and cache folder, and none of the engine variables this process set.
ProbeRun run_probe(const fs::path& home, const std::string& args, const std::string& prefix = "") {
  fs::create_directories(home / "run");
  std::string command = prefix + "env -u FIREBIRD -u FIREBIRD_LOCK HOME='" + home.string() + "' XDG_RUNTIME_DIR='" +
                        (home / "run").string() + "' XDG_CACHE_HOME='" + (home / "cache").string() + "' '" +
                        LH_SQL_LOCK_PROBE + "' " + args + " 2>'" + (home / "stderr").string() + "'";
  ProbeRun run;
  FILE* p = ::popen(command.c_str(), "r");
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) run.out.append(buf.data(), n);
  run.status = ::pclose(p);
  std::ifstream errors(home / "stderr");
  run.errors.assign(std::istreambuf_iterator<char>(errors), {});
  return run;
}

std::int64_t count_rows(Connection& c) {
  Query q(c);
  q.set_sql("SELECT COUNT(*) FROM T");
  q.open();
  return std::get<std::int64_t>(q.fields()[0].value());
}

TEST(LockFolder, ProcessesWithDifferentUserEnvironmentsShareOneLockTable) {
  testdb::TempDatabase db;  // held open by this process throughout
  db.connection().execute_direct("CREATE TABLE T (N INTEGER)");
  const fs::path lock = engine_lock_folder();
  if (std::getenv("FIREBIRD_LOCK") == nullptr || lock == kDefaultEngineLockFolder) {
    struct stat st {};
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u) << "world-writable with the sticky bit, as /tmp is";
  }

  ProbeRun first = run_probe(db.folder() / "user-a", "'" + db.path() + "' insert 1");
  ASSERT_EQ(first.status, 0) << first;
  ProbeRun second = run_probe(db.folder() / "user-b", "'" + db.path() + "' insert 2");
  ASSERT_EQ(second.status, 0) << second;
  EXPECT_EQ(first.out, lock.string() + "\ninserted\n");
  EXPECT_EQ(second.out, first.out);

  EXPECT_EQ(count_rows(db.connection()), 2) << "this process sees both others' commits";
  db.connection().execute_direct("INSERT INTO T VALUES (3)");
  ProbeRun reader = run_probe(db.folder() / "user-c", "'" + db.path() + "' count");
  EXPECT_EQ(reader.out, lock.string() + "\n3\n") << "and they see this one's: " << reader;
}

TEST(LockFolder, AnotherFolderOnceTheEngineRunsIsRefused) {
  testdb::TempDatabase db;
  EXPECT_NO_THROW(use_engine_lock_folder(engine_lock_folder()));
  try {
    use_engine_lock_folder("/tmp/some-other-lock-folder");
    FAIL() << "a second lock folder in one process was accepted";
  } catch (const SqlError& e) {
    EXPECT_NE(std::string(e.what()).find("/tmp/some-other-lock-folder"), std::string::npos) << e.what();
  }
}

// A user who may not use the lock files is refused with the folder named,
// before the engine could start a lock table of its own.
TEST(LockFolder, AUserWhoCannotUseTheLockFilesIsRefusedClearly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the probe as another user";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  testdb::TempDatabase db;
  db.connection().execute_direct("CREATE TABLE T (N INTEGER)");
  const fs::path lock = engine_lock_folder();
  bool private_file = false;
  for (const auto& e : fs::directory_iterator(lock)) {
    struct stat st {};
    if (e.is_regular_file() && ::stat(e.path().c_str(), &st) == 0 && st.st_uid == 0 && !(st.st_mode & S_IWOTH))
      private_file = true;
  }
  if (!private_file) GTEST_SKIP() << "every lock file is writable by others here";
  const std::string as_nobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  if (std::system((as_nobody + "test -x '" + LH_SQL_LOCK_PROBE + "'").c_str()) != 0)
    GTEST_SKIP() << "user nobody cannot run the probe from this build folder";
  fs::permissions(db.folder(), fs::perms::all, fs::perm_options::add);
  ProbeRun run = run_probe(db.folder() / "nobody", "'" + db.path() + "' count", as_nobody);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.out.find("cannot use the Firebird lock folder " + lock.string()), std::string::npos) << run;
  EXPECT_NE(run.out.find("one group"), std::string::npos) << run;
}

// A lock folder shared by a group (mode 3770, as the packages make it): a
// user outside the group is refused and told which group to join.
TEST(LockFolder, AUserOutsideTheFoldersGroupIsToldTheGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the probe as another user";
  const std::string as_nobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  if (std::system((as_nobody + "test -x '" + LH_SQL_LOCK_PROBE + "'").c_str()) != 0)
    GTEST_SKIP() << "user nobody cannot run the probe from this build folder";
  testdb::TempDatabase db;
  db.connection().execute_direct("CREATE TABLE T (N INTEGER)");
  fs::permissions(db.folder(), fs::perms::all, fs::perm_options::add);
  const fs::path shared = db.folder() / "group-lock";
  fs::create_directory(shared);
  ASSERT_EQ(::chown(shared.c_str(), 0, 1), 0);  // group 1 (daemon), which nobody is not in
  ASSERT_EQ(::chmod(shared.c_str(), 03770), 0);
  const fs::path home = db.folder() / "nobody";
  fs::create_directories(home);
  fs::permissions(home, fs::perms::all, fs::perm_options::add);
  const std::string command = as_nobody + "env -u FIREBIRD HOME='" + home.string() + "' XDG_CACHE_HOME='" +
                              (home / "cache").string() + "' FIREBIRD_LOCK='" + shared.string() + "' '" +
                              LH_SQL_LOCK_PROBE + "' '" + db.path() + "' count 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
  const int status = ::pclose(p);
  EXPECT_NE(status, 0) << out;
  const group* daemon = ::getgrgid(1);
  ASSERT_NE(daemon, nullptr);
  EXPECT_NE(out.find("cannot use the Firebird lock folder " + shared.string()), std::string::npos) << out;
  EXPECT_NE(out.find(std::string("add this user to group ") + daemon->gr_name), std::string::npos) << out;
}

}  // namespace
}  // namespace lh::sql
