// Publishing and the unattended mode end to end: the vendor publishes a
// folder with patchfetch-manifest, a real server serves it, and a second
// installation is brought up to date by `patchfetch --unattended`.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "patchfetch/core/manifest.h"
#include "patchfetch/core/process.h"
#include "patchfetch/tests/upgrade_fixture.h"
#include "testsupport/reference_files.h"
#ifdef PF_XVFB
#include "patchfetch/core/desktop/tests/xvfb_display.h"
#endif

namespace lh::patchfetch::test {
namespace {

namespace fs = std::filesystem;

struct Result {
  int status;
  std::string output;
};

// Runs a tool with its output in work/output.txt, in `dir` when given.
Result run_tool(const fs::path& program, const std::vector<std::string>& args, const fs::path& work,
                const fs::path& dir = {}) {
  RunOptions options;
  options.working_dir = dir;
  options.output_file = work / "output.txt";
  options.time_limit = std::chrono::seconds(60);
  auto run = RunAndWait(program, args, options);
  return {run ? run->exit_status : -1, read_file(options.output_file)};
}

// Waits (bounded) until the running tool has printed `text`.
void wait_for_output(const fs::path& work, const std::string& text) {
  // Returns quietly when the time is up and leaves the failure to the caller's checks. The 30
  // seconds are shorter than run_tool's 60, so a thread waiting here still releases the tool
  // before its own limit ends it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (read_file(work / "output.txt").find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

#ifdef PF_PROGRAM
// The program and its adapter copied into a program folder, as installed.
fs::path install_programs(const fs::path& program_dir, const fs::path& program) {
  // Without overwrite_existing, copy_file fails when the target is already there.
  fs::copy_file(program, program_dir / "patchfetch", fs::copy_options::overwrite_existing);
  fs::copy_file(PF_RAREX, program_dir / kExtractorName, fs::copy_options::overwrite_existing);
  return program_dir / "patchfetch";
}
#endif

// gtest builds a new fixture for each test, so both folders start empty. The environment is what
// the child programs inherit, and it lasts for the whole process: a variable set by one test is
// still there for the next one unless it is unset.
class PatchfetchUnattended : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program's single-instance lock lives in the runtime folder: one of
    // our own keeps tests that run at once apart. No display, online.
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::setenv("PATCHFETCH_ONLINE", "1", 1);
    ::unsetenv("DISPLAY");
  }
  TempDir runtime;
  TempDir work;
};

TEST_F(PatchfetchUnattended, PublishedFolderBringsASecondInstallationUpToDate) {
#ifndef PF_PROGRAM
  GTEST_SKIP() << "patchfetch is built without its window in this tree";
#else
  LH_NEED_REFERENCE(rar_samples());
  TempDir vendor;
  write_file(vendor.path() / "a.txt", "alpha\n");
  write_file(vendor.path() / "bin" / "b.dll", std::string(100000, 'b'));
  fs::create_directories(vendor.path() / "pkg");
  fs::copy_file(rar_samples() / "rar4-stored-subdirs.rar", vendor.path() / "pkg" / "data.rar");
  const fs::path key = work.path() / "upgrade.key";
  Result keygen = run_tool(PF_MANIFEST_TOOL, {"--keygen", key.string()}, work.path());
  ASSERT_EQ(keygen.status, 0) << keygen.output;
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const std::string public_key = read_file(key.string() + ".pub").substr(0, 64);
  Result published = run_tool(PF_MANIFEST_TOOL,
                              {vendor.path().string(), "--remark", "第一版", "--rar",
                               "pkg\\data.rar=pkg\\file1.txt,pkg/long fn.txt", "--sign", key.string()},
                              work.path());
  ASSERT_EQ(published.status, 0) << published.output;
  Manifest manifest = load_manifest_file(vendor.path() / kManifestName);
  EXPECT_EQ(manifest.remark, "第一版");
  EXPECT_EQ(manifest.release, 1u);  // the key's first signed release
  // Every member of the package is listed, not only the two named.
  ASSERT_EQ(manifest.entries.size(), 6u);
  EXPECT_EQ(manifest.entries[0].mc, "a.txt");
  EXPECT_EQ(manifest.entries[0].value, md5_of("alpha\n"));
  EXPECT_EQ(manifest.entries[1].mc, "bin\\b.dll");
  EXPECT_EQ(manifest.entries[3].mc, "pkg\\file1.txt");
  EXPECT_EQ(manifest.entries[3].value, "5149d403009a139c7e085405ef762e1a");
  EXPECT_EQ(manifest.entries[3].rar_file, "pkg\\data.rar");
  EXPECT_EQ(manifest.entries[5].mc, "pkg\\long fn.txt");
  for (const auto& entry : manifest.entries)
    EXPECT_EQ(entry.rar_file, entry.mc.rfind("pkg\\", 0) == 0 ? "pkg\\data.rar" : "") << entry.mc;

  auto server = FtpServerProcess::python(vendor.path());
  Installation inst;
  const fs::path program = install_programs(inst.program_dir(), PF_PROGRAM);
  inst.configure(server.host(), "PublicKey=" + public_key + "\r\n");
  Result first = run_tool(program, {"--unattended"}, work.path());
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_NE(first.output.find("pkg\\data.rar   成功升级!"), std::string::npos) << first.output;
  EXPECT_EQ(read_file(inst.installed("bin\\b.dll")), std::string(100000, 'b'));
  EXPECT_EQ(md5_of(read_file(inst.installed("pkg\\long fn.txt"))), "9d3bfd4f20eb3602e4e89bf611ba0ffe");
  EXPECT_EQ(read_file(inst.program_dir() / kManifestName), read_file(vendor.path() / kManifestName));

  const std::string before = server.command_log();
  Result second = run_tool(program, {"--unattended"}, work.path());
  EXPECT_EQ(second.status, 0) << second.output;
  const std::string commands = server.command_log().substr(before.size());
  EXPECT_NE(commands.find("RETR KelCostProjUpgradeYgz.xml\n"), std::string::npos);
  EXPECT_NE(commands.find("RETR KelCostProjUpgradeYgz.xml.sig\n"), std::string::npos);
  std::size_t retrs = 0;
  for (auto at = commands.find("RETR "); at != std::string::npos; at = commands.find("RETR ", at + 1)) ++retrs;
  EXPECT_EQ(retrs, 2u) << commands;
#endif
}

// The real program with the real window search: the main program's window
// on an X display holds the install until it closes.
TEST_F(PatchfetchUnattended, MainProgramWindowHoldsTheInstallUntilItCloses) {
#if !defined(PF_PROGRAM) || !defined(PF_XVFB)
  GTEST_SKIP() << "patchfetch is built without its window in this tree";
#else
  lh::patchfetch::testing::XvfbDisplay display;
  if (!display.started()) GTEST_SKIP() << "no Xvfb";
  Installation inst;
  inst.serve("a.txt", "new");
  inst.install("a.txt", "old");
  inst.publish({{"a.txt", md5_of("new"), ""}});
  auto server = FtpServerProcess::python(inst.server_root());
  inst.configure(server.host());
  const fs::path program = install_programs(inst.program_dir(), PF_PROGRAM);
  ::setenv("DISPLAY", display.name().c_str(), 1);
  // Held by pointer so that the thread below can close the window while the program is still
  // running.
  auto window = std::make_unique<lh::patchfetch::testing::X11Window>(display.name(), "kelglygz", "KELGLYGZCost", true);

  // The window stays open for the whole run, so the one-second wait runs out and the program gives
  // up with status 1.
  Result timed_out = run_tool(program, {"--unattended", "--wait-timeout", "1"}, work.path());
  EXPECT_EQ(timed_out.status, 1) << timed_out.output;
  EXPECT_EQ(read_file(inst.installed("a.txt")), "old");

  fs::remove(work.path() / "output.txt");  // what the last run printed
  // run_tool blocks until the program ends, so the window has to be closed from another thread.
  // That thread waits for the prompt first, which proves that the program was held up and did not
  // merely start late.
  std::thread closer([&] {
    wait_for_output(work.path(), "程序正在升级");
    window.reset();
  });
  Result waited = run_tool(program, {"--unattended"}, work.path());
  // Joined before any check, so the thread has finished with window and work by then.
  closer.join();
  ::unsetenv("DISPLAY");
  EXPECT_EQ(waited.status, 0) << waited.output;
  EXPECT_NE(waited.output.find("程序正在升级，先退出主程序，再按确定！"), std::string::npos) << waited.output;
  EXPECT_EQ(read_file(inst.installed("a.txt")), "new");
#endif
}

// A publisher numbers signed releases; an installation that has release 2
// refuses release 1 replayed with its own valid signature, naming both.
// The folder is given relative to the tool's working folder.
TEST_F(PatchfetchUnattended, AnOlderSignedReleaseIsRefused) {
#ifndef PF_PROGRAM
  GTEST_SKIP() << "patchfetch is built without its window in this tree";
#else
  LH_NEED_REFERENCE(rar_samples());
  const fs::path vendor = work.path() / "vendor";
  write_file(vendor / "a.txt", "release one");
  fs::create_directories(vendor / "pkg");
  fs::copy_file(rar_samples() / "rar4-stored-subdirs.rar", vendor / "pkg" / "data.rar");
  const fs::path key = work.path() / "upgrade.key";
  ASSERT_EQ(run_tool(PF_MANIFEST_TOOL, {"--keygen", key.string()}, work.path()).status, 0);
  auto publish = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"vendor", "--rar", "pkg\\data.rar", "--sign", key.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tool(PF_MANIFEST_TOOL, args, work.path(), work.path());
  };
  Result first = publish({});
  ASSERT_EQ(first.status, 0) << first.output;
  const std::string v1 = read_file(vendor / kManifestName), v1_signature = read_file(vendor / kSignatureName);
  write_file(vendor / "a.txt", "release two");
  ASSERT_EQ(publish({}).status, 0);
  EXPECT_EQ(load_manifest_file(vendor / kManifestName).release, 2u);
  // Going back needs a new number, not an old one.
  EXPECT_NE(publish({"--release", "1"}).status, 0);

  auto server = FtpServerProcess::python(vendor);
  Installation inst;
  const fs::path program = install_programs(inst.program_dir(), PF_PROGRAM);
  inst.configure(server.host(), "PublicKey=" + read_file(key.string() + ".pub").substr(0, 64) + "\r\n");
  Result upgraded = run_tool(program, {"--unattended"}, work.path());
  ASSERT_EQ(upgraded.status, 0) << upgraded.output;
  EXPECT_EQ(read_file(inst.installed("a.txt")), "release two");

  write_file(vendor / kManifestName, v1);
  write_file(vendor / kSignatureName, v1_signature);
  Result replayed = run_tool(program, {"--unattended"}, work.path());
  EXPECT_EQ(replayed.status, 2) << replayed.output;
  EXPECT_NE(replayed.output.find("升级版本 1 比已安装的版本 2 旧"), std::string::npos) << replayed.output;
  EXPECT_EQ(read_file(inst.installed("a.txt")), "release two");
  EXPECT_FALSE(inst.staging_left());

  // Unsigned, as before: no release is asked for, release one goes back in.
  write_file(vendor / "a.txt", "release one");
  inst.configure(server.host());
  EXPECT_EQ(run_tool(program, {"--unattended"}, work.path()).status, 0);
  EXPECT_EQ(read_file(inst.installed("a.txt")), "release one");
#endif
}

TEST_F(PatchfetchUnattended, ExitStatusSaysWhatHappened) {
  Installation inst;
  inst.serve("a.txt", "a");
  inst.publish({{"a.txt", md5_of("a"), ""}});
  auto server = FtpServerProcess::python(inst.server_root());
  ::setenv("PF_TEST_PROGRAM_DIR", inst.program_dir().c_str(), 1);
  const fs::path marker = work.path() / "main-program-running";
  ::setenv("PF_TEST_MAIN_PROGRAM", marker.c_str(), 1);

  // Bad command lines and settings: 2.
  inst.configure(server.host());
  EXPECT_EQ(run_tool(PF_DRIVER, {"--unattended", "--wait-timeout", "soon"}, work.path()).status, 2);
  inst.configure("");
  EXPECT_EQ(run_tool(PF_DRIVER, {"--unattended"}, work.path()).status, 2);
  inst.configure("127.0.0.1:1");
  EXPECT_EQ(run_tool(PF_DRIVER, {"--unattended"}, work.path()).status, 1);

  // The main program stays open past the time-out: nothing installed, 1.
  inst.configure(server.host());
  write_file(marker, "");
  auto start = std::chrono::steady_clock::now();
  Result waited = run_tool(PF_DRIVER, {"--unattended", "--wait-timeout", "1"}, work.path());
  EXPECT_EQ(waited.status, 1) << waited.output;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_NE(waited.output.find("程序正在升级，先退出主程序，再按确定！"), std::string::npos) << waited.output;
  EXPECT_FALSE(fs::exists(inst.installed("a.txt")));

  // Closed while it waits: installed, 0; then up to date, 0.
  fs::remove(work.path() / "output.txt");  // what the last run printed
  std::thread closer([&] {
    wait_for_output(work.path(), "程序正在升级");
    fs::remove(marker);
  });
  Result upgraded = run_tool(PF_DRIVER, {"--unattended"}, work.path());
  closer.join();
  EXPECT_EQ(upgraded.status, 0) << upgraded.output;
  EXPECT_NE(upgraded.output.find("程序正在升级，先退出主程序，再按确定！"), std::string::npos) << upgraded.output;
  EXPECT_EQ(read_file(inst.installed("a.txt")), "a");
  EXPECT_EQ(run_tool(PF_DRIVER, {"--unattended"}, work.path()).status, 0);

  // Refused entries: what was sound is installed, then 2 with the count,
  // and 2 again when nothing sound is left to fetch.
  inst.serve("b.txt", "b");
  inst.publish({{"a.txt", md5_of("a"), ""}, {"b.txt", md5_of("b"), ""}, {"..\\up.txt", md5_of("b"), ""},
                {"c.txt", "not a digest", ""}});
  for (bool installs_b : {true, false}) {
    Result refused_entries = run_tool(PF_DRIVER, {"--unattended"}, work.path());
    EXPECT_EQ(refused_entries.status, 2) << refused_entries.output;
    EXPECT_NE(refused_entries.output.find("有 2 个条目有误"), std::string::npos) << refused_entries.output;
    EXPECT_EQ(refused_entries.output.find("成功升级！！"), std::string::npos) << refused_entries.output;
    EXPECT_EQ(refused_entries.output.find("没有可升级的文件"), std::string::npos) << refused_entries.output;
    EXPECT_EQ(refused_entries.output.find("b.txt   成功升级!") != std::string::npos, installs_b);
  }
  EXPECT_EQ(read_file(inst.installed("b.txt")), "b");

  // A manifest that is not XML: 2.
  inst.publish_raw("<oops");
  EXPECT_EQ(run_tool(PF_DRIVER, {"--unattended"}, work.path()).status, 2);
  // Password never printed.
  inst.configure(server.host(), "", "upgrade", "wrong-secret-123");
  Result refused = run_tool(PF_DRIVER, {"--unattended"}, work.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output.find("wrong-secret-123"), std::string::npos) << refused.output;
}

// A disk that fills up (here: a file-size limit on the process) fails the
// run cleanly: nothing installed, the local manifest and the staging folder
// as they should be.
TEST_F(PatchfetchUnattended, AFullDiskInstallsNothing) {
  Installation inst;
  // Six times the limit of 100000 bytes set below, so the download must hit it, while the manifest
  // and the printed output stay well under it.
  const std::string big(600000, 'n');
  inst.serve("big.bin", big);
  inst.install("big.bin", "old");
  // Gives the installation an earlier manifest, so the test can tell an untouched one from a
  // replaced one.
  inst.keep_local({{"big.bin", md5_of("old"), ""}});
  inst.publish({{"big.bin", md5_of(big), ""}});
  const std::string old_manifest = read_file(inst.program_dir() / kManifestName);
  auto server = FtpServerProcess::python(inst.server_root());
  inst.configure(server.host());
  ::setenv("PF_TEST_PROGRAM_DIR", inst.program_dir().c_str(), 1);
  ::unsetenv("PF_TEST_MAIN_PROGRAM");
  const fs::path output = work.path() / "full.txt";
  // Forked by hand because the limit must apply to the driver alone. The FTP server is already
  // running and the test process keeps its own limits. Both the limit and the ignored signal
  // survive the exec.
  pid_t pid = ::fork();
  if (pid == 0) {
    rlimit limit{100000, 100000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_IGN);  // writes past the limit fail with EFBIG, as on a full disk
    int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::execl(PF_DRIVER, PF_DRIVER, "--unattended", nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A driver killed by a signal would fail here. Status 127 would mean that the exec itself
  // failed.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << read_file(output);
  EXPECT_NE(read_file(output).find("big.bin   下载失败"), std::string::npos) << read_file(output);
  EXPECT_EQ(read_file(inst.installed("big.bin")), "old");
  EXPECT_EQ(read_file(inst.program_dir() / kManifestName), old_manifest);
  EXPECT_FALSE(inst.staging_left());
}

// kill -9 at any moment of the install leaves each file old or new, never
// cut, and a local manifest that is the old one or the new one.
TEST_F(PatchfetchUnattended, KilledDuringTheInstallLeavesNoHalfWrittenFile) {
  Installation inst;
  // 8 MiB of one letter and 12 MiB of another: a cut or mixed file matches neither md5. The size
  // also makes the install long enough for some of the kills to land inside it.
  const std::string old_big(8 << 20, 'o'), new_big(12 << 20, 'n');
  inst.serve("big.bin", new_big);
  inst.serve("small.txt", "new small");
  inst.install("big.bin", old_big);
  inst.install("small.txt", "old small");
  const std::vector<ManifestEntry> old_entries = {{"big.bin", md5_of(old_big), ""}, {"small.txt", md5_of("old small"), ""}};
  inst.publish({{"big.bin", md5_of(new_big), ""}, {"small.txt", md5_of("new small"), ""}});
  auto server = FtpServerProcess::python(inst.server_root());
  inst.configure(server.host());
  ::setenv("PF_TEST_PROGRAM_DIR", inst.program_dir().c_str(), 1);
  ::unsetenv("PF_TEST_MAIN_PROGRAM");

  // Each delay aims at another moment, from the very start of the install to a point where it may
  // already be over. The checks accept both ends, so the result does not depend on how fast the
  // machine is.
  for (int delay_ms : {0, 2, 10, 30, 60, 120}) {
    // Each round starts from the old state again, because the one before may have completed the
    // install.
    inst.keep_local(old_entries);
    write_file(inst.installed("big.bin"), old_big);
    write_file(inst.installed("small.txt"), "old small");
    const std::string old_manifest = read_file(inst.program_dir() / kManifestName);
    const fs::path output = work.path() / "killed.txt";
    // Otherwise the loop below could find the download line of the previous round before the new
    // driver has truncated the file.
    fs::remove(output);
    // Forked here instead of using run_tool, which returns only after the program has ended; the
    // kill needs the pid while it runs.
    pid_t pid = ::fork();
    if (pid == 0) {
      int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::execl(PF_DRIVER, PF_DRIVER, "--unattended", nullptr);
      ::_exit(127);
    }
    // The install begins after the last download line.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polled every 200 microseconds, because a coarser step would blur delays as short as 0 and 2
    // milliseconds. If the line does not appear within 30 seconds, the driver is killed all the
    // same.
    while (read_file(output).find("small.txt   成功下载!") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(pid, SIGKILL);
    // The child is reaped before any file is read, so nothing is still being written during the
    // checks.
    int status = 0;
    ::waitpid(pid, &status, 0);

    const std::string big = md5_of(read_file(inst.installed("big.bin")));
    EXPECT_TRUE(big == md5_of(old_big) || big == md5_of(new_big)) << delay_ms;
    const std::string small = read_file(inst.installed("small.txt"));
    EXPECT_TRUE(small == "old small" || small == "new small") << delay_ms;
    const std::string manifest = read_file(inst.program_dir() / kManifestName);
    // A new manifest claims that every file is new. With big.bin new and small.txt still old, the
    // manifest has to be the old one, or the next run would believe that there was nothing left to
    // do.
    if (manifest != old_manifest) {
      // Replaced only after everything was installed.
      EXPECT_EQ(manifest, read_file(inst.server_root() / kManifestName)) << delay_ms;
      EXPECT_EQ(big, md5_of(new_big));
      EXPECT_EQ(small, "new small");
    }
  }
  // The next run finishes the job.
  Result rerun = run_tool(PF_DRIVER, {"--unattended"}, work.path());
  // Starts from whatever the last kill left behind, with no reset in between.
  EXPECT_EQ(rerun.status, 0) << rerun.output;
  EXPECT_EQ(md5_of(read_file(inst.installed("big.bin"))), md5_of(new_big));
}

}  // namespace
}  // namespace lh::patchfetch::test
