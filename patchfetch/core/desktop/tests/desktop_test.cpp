#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "patchfetch/core/desktop/desktop_opener.h"
#include "patchfetch/core/desktop/online_state.h"
#include "patchfetch/core/desktop/single_instance.h"
#include "patchfetch/core/desktop/tests/xvfb_display.h"
#include "patchfetch/core/desktop/window_search.h"

extern char** environ;

namespace lh::patchfetch {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // A null value unsets the variable. The name is kept as a pointer, so it must outlive the
  // object; the tests pass literals.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // had_ tells a variable that was set to an empty string from one that was not set, so the
    // destructor restores the right one of the two.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// The process id keeps test programs running at the same time apart; the removal clears what an
// earlier run with the same id may have left.
fs::path fresh_folder(const std::string& name) {
  const fs::path folder = fs::temp_directory_path() / ("pf-desktop-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

TEST(SingleInstanceLock, OneHolderAtATimeAndFreedWithItsHolder) {
  const fs::path runtime = fresh_folder("lock");
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.c_str());
  auto first = SingleInstanceLock::try_acquire("TfrmCostProjDown");
  ASSERT_TRUE(first);
  EXPECT_EQ(SingleInstanceLock::lock_file("TfrmCostProjDown"), runtime / "TfrmCostProjDown.lock");
  // A flock belongs to the open file, not to the process. Each attempt opens the file anew, so a
  // second one is refused even within this process.
  EXPECT_FALSE(SingleInstanceLock::try_acquire("TfrmCostProjDown"));
  // The lock returned here is a temporary and is released at the end of the statement.
  EXPECT_TRUE(SingleInstanceLock::try_acquire("another lock"));
  first.reset();
  EXPECT_TRUE(SingleInstanceLock::try_acquire("TfrmCostProjDown"));
  fs::remove_all(runtime);
}

TEST(SingleInstanceLock, WithoutARuntimeFolderTheLockIsTheUsersOwnInTmp) {
  // Unset, empty and naming no folder: all three must lead to /tmp. Each pass drops its lock at
  // the end, or the next pass could not take the same file.
  for (const char* runtime : {static_cast<const char*>(nullptr), "", "/nonexistent/runtime"}) {
    ScopedEnv env("XDG_RUNTIME_DIR", runtime);
    const fs::path file = SingleInstanceLock::lock_file("TfrmCostProjDown");
    EXPECT_EQ(file, fs::path("/tmp") / ("TfrmCostProjDown-" + std::to_string(getuid()) + ".lock"));
    auto lock = SingleInstanceLock::try_acquire("TfrmCostProjDown");
    ASSERT_TRUE(lock);
    EXPECT_FALSE(SingleInstanceLock::try_acquire("TfrmCostProjDown"));
  }
}

TEST(SingleInstanceLock, ProgramsStartedByTheHolderDoNotKeepTheLock) {
  // The browser that the install-disc button starts outlives the upgrader;
  // it must not hold the lock against the next start.
  const fs::path runtime = fresh_folder("inherit");
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.c_str());
  auto lock = SingleInstanceLock::try_acquire("TfrmCostProjDown");
  ASSERT_TRUE(lock);
  pid_t child = 0;
  std::string sleep = "sleep", seconds = "30";
  char* argv[] = {sleep.data(), seconds.data(), nullptr};
  ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  // If the child had inherited the descriptor, the open file would live on and the next attempt
  // would fail while the child sleeps.
  lock.reset();
  EXPECT_TRUE(SingleInstanceLock::try_acquire("TfrmCostProjDown"));
  // Ends the 30-second sleep early and collects the child, so nothing outlives the test.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  fs::remove_all(runtime);
}

TEST(SingleInstanceLock, ALinkPlantedAsTheLockFileIsRefused) {
  const fs::path runtime = fresh_folder("link");
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.c_str());
  // The link's target doesn't exist. An open that followed the link would create it, which is what
  // the check after the throw looks for.
  fs::create_symlink(runtime / "victim", runtime / "TfrmCostProjDown.lock");
  EXPECT_THROW(SingleInstanceLock::try_acquire("TfrmCostProjDown"), std::system_error);
  EXPECT_FALSE(fs::exists(runtime / "victim"));
  fs::remove_all(runtime);
}

TEST(OnlineState, DefaultRoutesAreFoundInTheKernelsTables) {
  const std::string v4_header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  struct Case {
    const char* table;
    bool online;
  } v4[] = {
      {"eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", true},
      {"eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", false},  // a local network only
      {"eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", false},  // default route down
      {"eth0\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n", false},  // unreachable
      {"lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", false},
      {"eth0\t00000000\t010200C0\t0003\n", false},  // cut short
      {"", false},
  };
  // The header goes in front of every table, so the empty case also shows that the header alone is
  // not taken for a route.
  for (const auto& c : v4) EXPECT_EQ(has_ipv4_default_route(v4_header + c.table), c.online) << c.table;

  // destination, its prefix length, then source, next hop, metric, counts, flags, device.
  const std::string zero(32, '0');
  // The columns between the destination's prefix length and the flags. They are the same in every
  // row, so only the destination, flags and device decide the outcome.
  const std::string middle = " " + zero + " 00 fd000000000000000000000000000001 00000400 00000002 00000000 ";
  const struct {
    std::string row;
    bool online;
  } v6[] = {
      {zero + " 00" + middle + "00000003     eth0\n", true},
      {zero + " 00" + middle + "00200200       lo\n", false},  // the kernel's own unreachable entry
      {zero + " 00" + middle + "00200201     eth0\n", false},  // a reject route
      {"fd000000000000000000000000000000 40" + middle + "00000001     eth0\n", false},  // a prefix, not ::/0
      {"", false},
  };
  for (const auto& c : v6) EXPECT_EQ(has_ipv6_default_route(c.row), c.online) << c.row;
}

TEST(OnlineState, TheSettingForcesTheAnswer) {
  {
    // The inner scopes put the variable back before the next setting is tried.
    ScopedEnv env("PATCHFETCH_ONLINE", "0");
    EXPECT_FALSE(computer_is_online());
  }
  {
    ScopedEnv env("PATCHFETCH_ONLINE", "1");
    EXPECT_TRUE(computer_is_online());
  }
}

TEST(WindowSearch, FindsAWindowOfTheClassAnywhereInTheTreeUntilItCloses) {
  testing::XvfbDisplay display;
  if (!display.started()) GTEST_SKIP() << "Xvfb is not installed";
  ScopedEnv env("DISPLAY", display.name().c_str());
  EXPECT_FALSE(window_of_class_exists("KELGLYGZCost"));
  {
    // Neither window may match: the first has a class that merely begins with the wanted name, the
    // second carries that name as its instance but has another class.
    testing::X11Window other(display.name(), "kelglygz", "KELGLYGZCostOther");
    testing::X11Window instance_only(display.name(), "KELGLYGZCost", "Editor");
    EXPECT_FALSE(window_of_class_exists("KELGLYGZCost"));
  }
  for (bool framed : {false, true}) {
    testing::X11Window main_program(display.name(), "kelglygz", "KELGLYGZCost", framed);
    EXPECT_TRUE(window_of_class_exists("KELGLYGZCost")) << framed;
    EXPECT_TRUE(window_of_class_exists("kelglygzcost")) << "class names ignore letter case";
    // Closed explicitly rather than at the end of the scope, so the search can be repeated while
    // the display is still running.
    main_program.close();
    EXPECT_FALSE(window_of_class_exists("KELGLYGZCost")) << framed;
  }
}

// Both an unset DISPLAY and one that nothing answers must give a plain "no" instead of an error.
TEST(WindowSearch, NoDisplayMeansNoWindow) {
  {
    ScopedEnv env("DISPLAY", nullptr);
    EXPECT_FALSE(window_of_class_exists("KELGLYGZCost"));
  }
  ScopedEnv env("DISPLAY", ":4711");  // no server behind it
  EXPECT_FALSE(window_of_class_exists("KELGLYGZCost"));
}

TEST(DesktopOpener, TheAddressReachesTheOpenerAsOneArgument) {
  const fs::path bin = fresh_folder("opener");
  const fs::path seen = bin / "seen";
  {
    std::ofstream script(bin / "xdg-open");
    // The script records its argument count and then each argument, with "|" after every item. It
    // writes under another name and renames the file when complete, so the waiting loop never
    // reads half a record.
    script << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << seen.string() << ".tmp'\nmv '" << seen.string()
           << ".tmp' '" << seen.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  ScopedEnv path("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str());

  // Holds a space and characters that a shell would split on or expand, so it arrives unchanged
  // only if no shell handles it.
  const std::string address = "http://example.invalid/安装盘 v2.iso?a=1;b=`x`&c=$(y)";
  ASSERT_TRUE(open_with_desktop(address));
  // The opener runs on its own after the call returns, so the test polls for its output for up to
  // about 5 seconds (500 times 10 ms).
  for (int i = 0; i < 500 && !fs::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(seen);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "1|" + address + "|");

  EXPECT_FALSE(open_with_desktop(""));
  EXPECT_FALSE(open_with_desktop("--help"));
  // With no xdg-open to be found, the start itself fails and the result is false.
  ScopedEnv no_path("PATH", "/nonexistent");
  EXPECT_FALSE(open_with_desktop("http://example.invalid/"));
  fs::remove_all(bin);
}

}  // namespace
}  // namespace lh::patchfetch
