/*
 * Tries the layout rules on real folders, permission bits and environment values. TempFolder gives
 * a case its own directory and removes it afterwards; ScopedEnv changes one variable and puts its
 * old state back, so cases do not see each other's changes. Most portability tests pass their own
 * SystemFolders, since the answer depends on which folders the packages use.
 */
#include "platform/install/install_layout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace lh::install {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "lh-install-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs the string's own writable buffer.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    // A read-only case leaves bin without write permission, and its entries could not be removed.
    // The error code keeps the destructor from throwing, also where there is no bin.
    fs::permissions(path_ / "bin", fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void touch(const fs::path& file) { std::ofstream(file) << ""; }

// A system whose program folder is "bin" of a temp folder, so the test can
// put files there as the packages (or an administrator) would.
struct Case {
  const char* what;
  bool program_in_system_folder;
  // A trailing slash asks for a folder: "DataBase/" makes the folder DataBase, "README" an empty
  // file.
  const char* extra_file;  // put beside the program, or nullptr
  bool writable;
  bool portable;
};

TEST(InstallLayout, PortableOrInstalled) {
  const Case cases[] = {
      {"a folder the packages do not use", false, nullptr, true, true},
      {"the packages' folder, nothing of the program's there", true, nullptr, true, false},
      {"the packages' folder holding an expected file", true, "DB.XML", true, true},
      {"the packages' folder holding an expected folder", true, "DataBase/", true, true},
      {"a writable folder with the marker", true, "ledgerhub-portable", true, true},
      {"a read-only folder with the marker", true, "ledgerhub-portable", false, false},
      {"an unrelated file is no expected file", true, "README", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    const fs::path bin = temp.path() / "bin";
    fs::create_directories(bin);
    if (c.extra_file) {
      std::string name = c.extra_file;
      if (name.back() == '/') fs::create_directory(bin / name.substr(0, name.size() - 1));
      else touch(bin / name);
    }
    // Comes after the extra file is made, since a read-only folder would not accept it.
    if (!c.writable) fs::permissions(bin, fs::perms::owner_read | fs::perms::owner_exec);
    // root may write anywhere: the read-only case only means something for other users.
    if (!c.writable && ::geteuid() == 0) continue;
    // When the program is not in a system folder, the list names "usr/bin", which is never created
    // here, so the comparison falls back to the path texts. is_portable reads only the program
    // folders; the other three may be anything.
    SystemFolders system{{c.program_in_system_folder ? bin : temp.path() / "usr/bin"}, "/d", "/c", "/s"};
    EXPECT_EQ(is_portable(bin, {"DB.XML", "DataBase"}, system), c.portable);
  }
}

TEST(InstallLayout, SameFolderThroughALinkIsTheSystemFolder) {
  TempFolder temp;
  fs::create_directories(temp.path() / "usr/bin");
  fs::create_directory_symlink(temp.path() / "usr/bin", temp.path() / "bin");
  SystemFolders system{{temp.path() / "usr/bin"}, "/d", "/c", "/s"};
  // Neither "x" nor a marker exists, so false can only come from recognising the folder, here
  // through the link and below with a trailing slash.
  EXPECT_FALSE(is_portable(temp.path() / "bin", {"x"}, system));
  EXPECT_FALSE(is_portable(temp.path() / "usr/bin/", {"x"}, system));
}

// Sets a variable for one scope, or unsets it when value is null. Only the pointer to the name is
// kept, so the name must outlive the object; the old value is copied, as setenv may invalidate it.
// An empty old_ means the variable was unset, which differs from set to "".
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(InstallLayout, UserFoldersFollowXdgWithHomeFallback) {
  ScopedEnv home("HOME", "/home/u");
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/x/config");
    ScopedEnv data("XDG_DATA_HOME", "/x/data");
    EXPECT_EQ(user_config_folder("ratebook"), fs::path("/x/config/ratebook"));
    EXPECT_EQ(user_data_folder("ratebook"), fs::path("/x/data/ratebook"));
  }
  // The cast gives the list one element type; a bare nullptr would not deduce as const char*.
  // Null, empty and relative values must all lead to the HOME fallback.
  for (const char* unset_or_relative : {static_cast<const char*>(nullptr), "", "relative/data"}) {
    ScopedEnv config("XDG_CONFIG_HOME", unset_or_relative);
    ScopedEnv data("XDG_DATA_HOME", unset_or_relative);
    EXPECT_EQ(user_config_folder("ledgerhub"), fs::path("/home/u/.config/ledgerhub"));
    EXPECT_EQ(user_data_folder("ratebook"), fs::path("/home/u/.local/share/ratebook"));
  }
}

TEST(InstallLayout, BuildTreeProgramsArePortable) {
  // No expected names are passed, so the answer does not depend on files the build may or may not
  // have put there.
  EXPECT_TRUE(is_portable(running_program_folder(), {}));
}

TEST(InstallLayout, GroupHintOnlyForWhatTheGroupAloneMayUse) {
  TempFolder temp;
  const fs::path file = temp.path() / "shared.fdb";
  touch(file);
  struct Case {
    mode_t mode;
    bool hint;
  };
  // 0640 gives the group no write access and 0600 none at all; 0664 and 0666 let others in, so
  // joining the group is not what is needed.
  const Case cases[] = {{0660, true}, {0640, false}, {0664, false}, {0600, false}, {0666, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // chmod sets the exact bits, where a mode given at creation would be cut by the umask.
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    const std::string hint = group_membership_hint(file);
    EXPECT_EQ(!hint.empty(), c.hint) << hint;
    if (c.hint) {
      EXPECT_NE(hint.find("add this user to group "), std::string::npos) << hint;
    }
  }
  const fs::path folder = temp.path() / "lock";
  fs::create_directory(folder);
  // The setgid and sticky bits play no part: 0770 gives the group full use and others none, while
  // 01777 below opens the folder to others.
  ASSERT_EQ(::chmod(folder.c_str(), 03770), 0);
  EXPECT_FALSE(group_membership_hint(folder).empty());
  ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
  EXPECT_TRUE(group_membership_hint(folder).empty());
  EXPECT_TRUE(group_membership_hint(temp.path() / "missing").empty());
}

}  // namespace
}  // namespace lh::install
