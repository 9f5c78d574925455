#include "platform/sql/engine_setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "temp_database.h"

namespace lh::sql {
namespace {

namespace fs = std::filesystem;

// Asks a second process (Firebird's own isql, inheriting this process's
// environment unless told otherwise) to attach to a file this one holds open.
int attach_from_another_process(const std::string& env, const fs::path& folder, const std::string& path) {
  fs::path script = folder / "probe.sql";
  std::ofstream(script) << "SELECT 1 FROM RDB$DATABASE;\n";
  std::string command = env + " isql-fb -q -b -user SYSDBA -i '" + script.string() + "' '" + path +
                        "' >/dev/null 2>&1";
  return std::system(command.c_str());
}

TEST(EngineSetupTest, ProcessesOfOneUserShareADatabaseFile) {
  testdb::TempDatabase db;  // attached here
  fs::path root = engine_config_root();
  ASSERT_FALSE(root.empty());
  if (fs::path(std::getenv("FIREBIRD")) == root && fs::exists(root / "firebird.conf")) {
    std::ifstream conf(root / "firebird.conf");
    std::string text((std::istreambuf_iterator<char>(conf)), {});
    EXPECT_NE(text.find("ServerMode = SuperClassic"), std::string::npos);
    EXPECT_TRUE(fs::exists(root / "intl" / "fbintl.conf"));
  }
  ASSERT_FALSE(engine_lock_folder().empty());
  EXPECT_EQ(attach_from_another_process("", db.folder(), db.path()), 0);

  // The same lock folder under the installation's own root (Super mode) is
  // refused: the private root is what lets a second process in.
  fs::path system_root = fs::read_symlink(root / "intl").parent_path();
  if (fs::exists(system_root / "firebird.conf")) {
    EXPECT_NE(attach_from_another_process("FIREBIRD=" + system_root.string(), db.folder(), db.path()), 0);
  }
}

}  // namespace
}  // namespace lh::sql
