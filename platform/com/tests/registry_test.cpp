/*
 * Tests the registry at two levels: RegistryTree in memory with its text form, and Registry on
 * files through Update, Read, Lookup and SearchPath. The file tests get their paths from TempFile,
 * which keeps them in one folder per process. Two tests fork, one to let several processes update
 * the same file and one to read as a user who may not write. The children report through their
 * exit status, which the parent collects before it judges the result.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/com/registry.h"

namespace lh::com {
namespace {

namespace fs = std::filesystem;

// The process id keeps parallel test runs apart. Removing an earlier file lets a test start
// without one; remove does not mind if there is none.
fs::path TempFile(const std::string& name) {
  auto dir = fs::temp_directory_path() / ("lh-registry-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto file = dir / name;
  fs::remove(file);
  return file;
}

TEST(RegistryTree, NamesIgnoreCaseAndTextRoundTrips) {
  RegistryTree tree;
  tree.SetValue("CLSID\\{1}\\InprocServer32", "", "/opt/lib/libx.so");
  // Spelled in lower case on purpose: it must land in the key made above, or SubKeys below would
  // list more than the single "{1}".
  tree.SetValue("clsid\\{1}\\InprocServer32", "ThreadingModel", "Both");
  // Quotes and a backslash are the characters the text form has to escape, so this value tests the
  // round trip below.
  tree.SetValue("CLSID\\{1}", "", "say \"hi\" \\ there");
  EXPECT_EQ(tree.GetValue("Clsid\\{1}\\inprocserver32", "threadingmodel"), "Both");
  EXPECT_EQ(tree.SubKeys("CLSID"), std::vector<std::string>{"{1}"});

  RegistryTree back = RegistryTree::FromText(tree.ToText());
  EXPECT_EQ(back.ToText(), tree.ToText());
  EXPECT_EQ(back.GetValue("CLSID\\{1}", ""), "say \"hi\" \\ there");

  EXPECT_TRUE(back.DeleteValue("CLSID\\{1}\\InprocServer32", "THREADINGMODEL"));
  // The same value in another spelling: the line above has already deleted it, so there is nothing
  // left to delete.
  EXPECT_FALSE(back.DeleteValue("CLSID\\{1}\\InprocServer32", "ThreadingModel"));
  EXPECT_FALSE(back.DeleteValue("CLSID\\{2}", "Sockets")) << "a missing key is no error";
  EXPECT_TRUE(back.DeleteKey("CLSID\\{1}"));
  // Deleting {1} takes the keys below it along, while its parent CLSID stays.
  EXPECT_FALSE(back.KeyExists("CLSID\\{1}\\InprocServer32"));
  EXPECT_TRUE(back.KeyExists("CLSID"));
}

TEST(RegistryTree, RejectsMalformedText) {
  // Each text breaks one rule: a different header line, a value before any key, a root other than
  // HKEY_CLASSES_ROOT, a string without its closing quote, and a value without the equals sign.
  const char* bad[] = {
      "REGEDIT4\n",
      "Windows Registry Editor Version 5.00\n\"x\"=\"y\"\n",
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\n",
      "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\X]\n\"x\"=\"y\n",
      "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\X]\n\"x\"\"y\"\n",
  };
  for (const char* text : bad) EXPECT_THROW(RegistryTree::FromText(text), RegistryError) << text;
}

TEST(Registry, ConcurrentWritersAllLand) {
  auto file = TempFile("classes.reg");
  // 8 writers with 25 keys each make 200 separate updates of one file. A writer that overwrote
  // another's change would leave some W key with fewer than 25 subkeys.
  constexpr int kWriters = 8;
  constexpr int kKeysEach = 25;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child ends with _exit, so it does not go on to run the rest of the tests or flush output
    // buffers copied from the parent.
    if (pid == 0) {
      for (int k = 0; k < kKeysEach; ++k)
        Registry::Update(
            [&](RegistryTree& t) {
              t.SetValue("W" + std::to_string(w) + "\\K" + std::to_string(k), "", "v");
            },
            file);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  // All children must have ended before the file is read, or the count could be taken too early.
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  RegistryTree tree = Registry::Read(file);
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(tree.SubKeys("W" + std::to_string(w)).size(), size_t{kKeysEach});
}

TEST(Registry, FailedChangeLeavesTheFile) {
  auto file = TempFile("keep.reg");
  Registry::Update([](RegistryTree& t) { t.SetValue("A", "", "1"); }, file);
  EXPECT_THROW(Registry::Update(
                   [](RegistryTree& t) {
                     // B is set before the throw, so its absence below shows that a half-made
                     // change is not written.
                     t.SetValue("B", "", "2");
                     throw std::runtime_error("stop");
                   },
                   file),
               std::runtime_error);
  RegistryTree tree = Registry::Read(file);
  EXPECT_TRUE(tree.KeyExists("A"));
  EXPECT_FALSE(tree.KeyExists("B"));
  // Opening truncates the file, and the temporary stream closes it at the end of the statement, so
  // Read meets only this text. It must refuse it and not answer an empty tree.
  std::ofstream(file) << "garbage";
  EXPECT_THROW(Registry::Read(file), RegistryError);
}

// The user's registry comes first, the system's fills in; an explicit
// LEDGERHUB_REGISTRY is the only one read.
TEST(Registry, UserRegistryThenTheSystems) {
  auto user = TempFile("user.reg");
  auto system = TempFile("system.reg");
  Registry::Update([](RegistryTree& t) { t.SetValue("Both\\Clsid", "", "user"); }, user);
  Registry::Update(
      [](RegistryTree& t) {
        t.SetValue("Both\\Clsid", "", "system");
        t.SetValue("SystemOnly\\Clsid", "", "system");
      },
      system);
  EXPECT_EQ(Registry::Lookup("both\\clsid", "", {user, system}), "user");
  EXPECT_EQ(Registry::Lookup("SystemOnly\\Clsid", "", {user, system}), "system");
  EXPECT_EQ(Registry::Lookup("Nowhere", "", {user, system}), std::nullopt);
  // A registry file that does not exist is passed over and the search goes on to the next.
  EXPECT_EQ(Registry::Lookup("Both\\Clsid", "", {TempFile("missing.reg"), system}), "system");

  const char* old = std::getenv("LEDGERHUB_REGISTRY");
  // Copied because setenv and unsetenv may invalidate the pointer from getenv; after this, old
  // only tells whether the variable was set.
  const std::string saved = old ? old : "";
  ::setenv("LEDGERHUB_REGISTRY", user.c_str(), 1);
  EXPECT_EQ(Registry::SearchPath(), std::vector<fs::path>{user});
  ::unsetenv("LEDGERHUB_REGISTRY");
  EXPECT_EQ(Registry::SearchPath(), (std::vector<fs::path>{Registry::DefaultPath(), Registry::SystemPath()}));
  if (old) ::setenv("LEDGERHUB_REGISTRY", saved.c_str(), 1);
}

// A registry whose folder this user may not write is still read: the
// system's registry for an ordinary user (root's check runs as "nobody").
TEST(Registry, ReadsARegistryItMayNotLock) {
  auto file = TempFile("readonly.reg");
  Registry::Update([](RegistryTree& t) { t.SetValue("A", "", "1"); }, file);
  // Removes the lock file the update may have left, so the reader cannot simply open an existing
  // one. The += works on a temporary path; file keeps its name.
  fs::remove(fs::path(file) += ".lock");
  // Mode 0555: files in the folder can be found and opened, but none created or removed.
  const auto read_only = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(file.parent_path(), read_only);
  pid_t child = ::fork();
  if (child == 0) {
    // Root is not held back by permission bits, so it becomes an ordinary user first. The group
    // goes before the user, since after setuid the process may no longer change its group.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    try {
      ::_exit(Registry::Read(file).GetValue("A", "") == "1" ? 0 : 1);
    } catch (...) {
      ::_exit(2);
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Restored before the ASSERT, which would leave the test at once and the shared folder read-only
  // for later tests.
  fs::permissions(file.parent_path(), fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong value, 2: refused, 3: cannot become nobody";
}

}  // namespace
}  // namespace lh::com
