// ledgerhub.conf of the installation, the user's own file over it, the
// environment over both.
#include "server/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "server/tests/fixtures/temp_folder.h"

namespace lh::server {
namespace {

// The temporary stream is closed at the end of the statement, so the text is on disk before Load
// reads it.
void write(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }

TEST(InstallationSettingsTest, UserFileOverridesTheAccountButNeverTheLockFolder) {
  fixtures::TempFolder temp("lh-settings");
  write(temp / "ledgerhub.conf",
        "[Database]\nUser_Name=ADMIN\nPassword=system\nServer=db.example\nLockFolder=/var/lib/ledgerhub/lock\n");
  // Section and key are in lower case here, so the lookup must ignore case. Server is left out to
  // show the fallback, and LockFolder is set to show that it is ignored.
  write(temp / "user.conf", "[database]\nuser_name=ALICE\nPassword=own\nLockFolder=/home/alice/lock\n");
  // Variables inherited from the shell would win over both files and spoil the first checks.
  for (const char* v : {"LEDGERHUB_DB_USER", "LEDGERHUB_DB_PASSWORD", "LEDGERHUB_DB_SERVER", "LEDGERHUB_DB_LOCK_FOLDER"})
    ::unsetenv(v);

  auto system_only = InstallationSettings::Load(temp.path().string() + "/");
  EXPECT_EQ(system_only.user_name, "ADMIN");
  EXPECT_EQ(system_only.password, "system");

  auto with_user = InstallationSettings::Load(temp.path().string() + "/", temp / "user.conf");
  EXPECT_EQ(with_user.user_name, "ALICE");
  EXPECT_EQ(with_user.password, "own");
  EXPECT_EQ(with_user.server, "db.example");  // not in the user's file: the installation's
  EXPECT_EQ(with_user.lock_folder, "/var/lib/ledgerhub/lock");

  // A user file that does not exist is no error; the installation's account applies.
  auto missing_user_file = InstallationSettings::Load(temp.path().string() + "/", temp / "none.conf");
  EXPECT_EQ(missing_user_file.user_name, "ADMIN");

  ::setenv("LEDGERHUB_DB_USER", "FROM_ENV", 1);
  // user.conf still says ALICE, so FROM_ENV shows the environment winning.
  EXPECT_EQ(InstallationSettings::Load(temp.path().string() + "/", temp / "user.conf").user_name, "FROM_ENV");
  ::unsetenv("LEDGERHUB_DB_USER");
}

}  // namespace
}  // namespace lh::server
