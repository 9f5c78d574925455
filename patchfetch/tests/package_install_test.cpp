// Packages against a real FTP server: only the members the manifest lists
// are installed, a package lands whole or not at all (also across a crash,
// as a plain file does), and a package named by several entries is fetched
// and unpacked once.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string_view>
#include <vector>

#include "patchfetch/core/install_journal.h"
#include "patchfetch/core/signature.h"
#include "patchfetch/tests/rar_writer.h"
#include "patchfetch/tests/upgrade_fixture.h"
#include "testsupport/reference_files.h"

namespace lh::patchfetch::test {
namespace {

namespace fs = std::filesystem;

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The attack: the server swaps a listed package for one that also carries
// the extractor and the settings. Signed or not, only the listed member lands.
TEST(PatchfetchPackage, InstallsOnlyTheMembersTheManifestLists) {
  for (bool signed_manifest : {false, true}) {
    SCOPED_TRACE(signed_manifest ? "signed" : "unsigned");
    Installation inst;
    const fs::path extractor = inst.program_dir() / kExtractorName;
    fs::copy_file(PF_RAREX, extractor);
    fs::permissions(extractor, fs::perms::owner_all);
    const std::string extractor_bytes = read_file(extractor);
    inst.install("a.txt", "old a");
    inst.publish({{"a.txt", md5_of("new a"), "pkg.rar"}});
    std::string extra;
    if (signed_manifest) {
      KeyPair key = generate_key_pair();
      write_file(inst.server_root() / kSignatureName,
                 sign(read_file(inst.server_root() / kManifestName), key.secret_key));
      extra = "PublicKey=" + to_hex(key.public_key.data(), key.public_key.size()) + "\r\n";
    }
    inst.serve("pkg.rar", stored_rar4({{"a.txt", "new a"},
                                       {kExtractorName, "#!/bin/sh\necho attacker\n"},
                                       {"patchfetch.ini", "[Server]\r\nHosts=evil.example\r\n"},
                                       {"PatchFetch.INI", "[Server]\r\nHosts=evil.example\r\n"},
                                       {"extra.dll", "not listed"}}));
    auto server = FtpServerProcess::python(inst.server_root());
    inst.configure(server.host(), extra);
    const std::string settings = read_file(inst.program_dir() / kSettingsFileName);

    RecordingObserver observer;
    auto run = inst.run(observer, "S", {}, extractor);
    EXPECT_EQ(run.download, Outcome::incomplete) << ::testing::PrintToString(observer.log);
    EXPECT_EQ(observer.asked_ids().back(), MessageId::upgrade_incomplete);
    EXPECT_EQ(read_file(inst.installed("a.txt")), "new a");
    EXPECT_EQ(read_file(extractor), extractor_bytes);
    EXPECT_EQ(read_file(inst.program_dir() / kSettingsFileName), settings);
    for (const char* name : {kExtractorName, "patchfetch.ini", "PatchFetch.INI", "extra.dll"})
      EXPECT_TRUE(observer.log_mentions(std::string(name) + "   不在升级清单中，未安装")) << name;
    EXPECT_FALSE(fs::exists(inst.program_dir() / "PatchFetch.INI"));
    EXPECT_FALSE(fs::exists(inst.program_dir() / "extra.dll"));
    EXPECT_FALSE(inst.staging_left());
  }
}

// Files whose names start with a dot anywhere in the program folder: what
// staging or the journal could leave behind.
std::vector<fs::path> hidden_files(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& item : fs::recursive_directory_iterator(folder))
    if (item.path().filename().string().starts_with(".")) found.push_back(item.path());
  return found;
}

// Two installed files that the package "p\x.rar" replaces; the manifest
// vouches for b.txt with `b_digest`.
void two_member_package(Installation& inst, const std::string& b_digest) {
  inst.install("p\\a.txt", "old a");
  inst.install("p\\b.txt", "old b");
  inst.keep_local({{"p\\a.txt", md5_of("old a"), "p\\x.rar"}, {"p\\b.txt", md5_of("old b"), "p\\x.rar"}});
  inst.serve("p\\x.rar", stored_rar4({{"a.txt", "new a"}, {"b.txt", "new b"}}));
  inst.publish({{"p\\a.txt", md5_of("new a"), "p\\x.rar"}, {"p\\b.txt", b_digest, "p\\x.rar"}});
}

void two_sound_members(Installation& inst) { two_member_package(inst, md5_of("new b")); }

// One installed file that its own download "p\c.txt" replaces.
void plain_file(Installation& inst) {
  inst.install("p\\c.txt", "old c");
  inst.keep_local({{"p\\c.txt", md5_of("old c"), ""}});
  inst.serve("p\\c.txt", "new c");
  inst.publish({{"p\\c.txt", md5_of("new c"), ""}});
}

TEST(PatchfetchPackage, OneBadMemberInstallsNoneOfThem) {
  Installation inst;
  two_member_package(inst, md5_of("something else"));
  auto server = FtpServerProcess::python(inst.server_root());
  inst.configure(server.host());
  RecordingObserver observer;
  EXPECT_EQ(inst.run(observer).download, Outcome::incomplete);
  EXPECT_TRUE(observer.log_mentions("b.txt 文件校验失败")) << ::testing::PrintToString(observer.log);
  EXPECT_EQ(read_file(inst.installed("p\\a.txt")), "old a");
  EXPECT_EQ(read_file(inst.installed("p\\b.txt")), "old b");
  EXPECT_EQ(hidden_files(inst.program_dir()), std::vector<fs::path>{});
}

// A package that lacks a listed member fails whole, and the log still names
// the member it carried that the manifest does not list.
TEST(PatchfetchPackage, AFailedPackageStillLogsWhatItLeftOut) {
  Installation inst;
  two_sound_members(inst);
  inst.serve("p\\x.rar", stored_rar4({{"a.txt", "new a"}, {"extra.dll", "not listed"}}));
  auto server = FtpServerProcess::python(inst.server_root());
  inst.configure(server.host());
  RecordingObserver observer;
  EXPECT_EQ(inst.run(observer).download, Outcome::incomplete);
  EXPECT_TRUE(observer.log_mentions("p\\b.txt   未安装: p\\x.rar 没有提供这个文件")) << ::testing::PrintToString(observer.log);
  EXPECT_TRUE(observer.log_mentions("p\\extra.dll   不在升级清单中，未安装")) << ::testing::PrintToString(observer.log);
  EXPECT_EQ(read_file(inst.installed("p\\a.txt")), "old a");
  EXPECT_FALSE(fs::exists(inst.program_dir() / "p" / "extra.dll"));
}

// A run that dies at the nth report of an install step, in a child process.
void crash_at(Installation& inst, const char* step, int nth) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int seen = 0;
    inst.install_step = [&](const char* reported) {
      if (std::string_view(reported) == step && ++seen == nth) ::_exit(9);
    };
    RecordingObserver observer;
    inst.run(observer);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 9);
}

// A crash at every step of an install, of a package and of a plain file:
// whatever the crash left is named in the journal, and the next start,
// before it does anything else and even offline, leaves the files all old
// or all new and nothing staged behind.
TEST(PatchfetchPackage, ACrashAtAnyStepIsUndoneOrFinishedByTheNextRun) {
  using Setup = void (*)(Installation&);
  struct Case {
    Setup setup;
    const char* step;
    int nth;
    const char* logged;  // nullptr: the next run has nothing to say
    std::map<std::string, std::string> after;
  } cases[] = {
      {two_sound_members, "named", 1, nullptr, {{"p\\a.txt", "old a"}, {"p\\b.txt", "old b"}}},
      {two_sound_members, "journaled", 1, "上次中断的安装已撤销", {{"p\\a.txt", "old a"}, {"p\\b.txt", "old b"}}},
      {two_sound_members, "staged", 1, "上次中断的安装已撤销", {{"p\\a.txt", "old a"}, {"p\\b.txt", "old b"}}},
      {two_sound_members, "staged", 2, "上次中断的安装已撤销", {{"p\\a.txt", "old a"}, {"p\\b.txt", "old b"}}},
      {two_sound_members, "renamed", 1, "已完成上次中断的安装", {{"p\\a.txt", "new a"}, {"p\\b.txt", "new b"}}},
      {two_sound_members, "renamed", 2, nullptr, {{"p\\a.txt", "new a"}, {"p\\b.txt", "new b"}}},
      {plain_file, "named", 1, nullptr, {{"p\\c.txt", "old c"}}},
      {plain_file, "journaled", 1, "上次中断的安装已撤销", {{"p\\c.txt", "old c"}}},
      {plain_file, "staged", 1, "上次中断的安装已撤销", {{"p\\c.txt", "old c"}}},
      {plain_file, "renamed", 1, nullptr, {{"p\\c.txt", "new c"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after.begin()->first + " " + c.step + " #" + std::to_string(c.nth));
    Installation inst;
    c.setup(inst);
    auto server = FtpServerProcess::python(inst.server_root());
    inst.configure(server.host());
    crash_at(inst, c.step, c.nth);
    if (::testing::Test::HasFatalFailure()) return;

    const std::string journal = fs::exists(inst.program_dir() / kJournalName) ? read_file(inst.program_dir() / kJournalName) : "";
    // Every run removes the staging folder; a leftover beside the program files would stay.
    for (const fs::path& left : hidden_files(inst.program_dir() / "p"))
      EXPECT_NE(journal.find(fs::relative(left, inst.program_dir()).generic_string()), std::string::npos)
          << left << " is not in the journal:\n" << journal;

    RecordingObserver observer;
    Environment offline;
    offline.is_online = [] { return false; };
    EXPECT_EQ(inst.run(observer, "S", offline).check.outcome, Outcome::offline);
    if (c.logged) {
      EXPECT_TRUE(observer.log_mentions(c.logged)) << ::testing::PrintToString(observer.log);
    }
    for (const auto& [mc, content] : c.after) EXPECT_EQ(read_file(inst.installed(mc)), content) << mc;
    EXPECT_FALSE(fs::exists(inst.program_dir() / kJournalName));
    EXPECT_EQ(hidden_files(inst.program_dir()), std::vector<fs::path>{});
  }
}

// Two entries of one solid package with the same content (the same digest
// and, before, the same staging name): one download, one unpacking, both
// installed.
TEST(PatchfetchPackage, EntriesOfOnePackageShareOneDownload) {
  LH_NEED_REFERENCE(rar_samples());
  Installation inst;
  inst.serve_file("s\\solid.rar", rar_samples() / "rar4-solid.rar");
  const std::string digest = "2c3dc8055c457947e5a16d46c969ea79";
  inst.publish({{"s\\stest1.txt", digest, "s\\solid.rar"}, {"s\\stest2.txt", digest, "s\\solid.rar"}});
  auto server = FtpServerProcess::python(inst.server_root());
  inst.configure(server.host());
  RecordingObserver observer;
  EXPECT_EQ(inst.run(observer).download, Outcome::upgraded) << ::testing::PrintToString(observer.log);
  EXPECT_EQ(observer.log, std::vector<std::string>{"s\\solid.rar   成功升级!"});
  EXPECT_EQ(md5_of(read_file(inst.installed("s\\stest1.txt"))), digest);
  EXPECT_EQ(md5_of(read_file(inst.installed("s\\stest2.txt"))), digest);
  EXPECT_EQ(count_of(server.command_log(), "RETR solid.rar"), 1) << server.command_log();
  EXPECT_FALSE(inst.staging_left());
}

}  // namespace
}  // namespace lh::patchfetch::test
