// Packages against a real FTP server: only the members the manifest lists
// are installed, a package lands whole or not at all (also across a crash),
// and a package named by several entries is fetched and unpacked once.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string_view>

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

class PatchfetchPackageWhole : public ::testing::Test {
 protected:
  void SetUp() override {
    inst.install("p\\a.txt", "old a");
    inst.install("p\\b.txt", "old b");
    inst.keep_local({{"p\\a.txt", md5_of("old a"), "p\\x.rar"}, {"p\\b.txt", md5_of("old b"), "p\\x.rar"}});
    inst.serve("p\\x.rar", stored_rar4({{"a.txt", "new a"}, {"b.txt", "new b"}}));
  }
  void publish(const std::string& b_digest) {
    inst.publish({{"p\\a.txt", md5_of("new a"), "p\\x.rar"}, {"p\\b.txt", b_digest, "p\\x.rar"}});
  }
  Installation inst;
};

TEST_F(PatchfetchPackageWhole, OneBadMemberInstallsNoneOfThem) {
  publish(md5_of("something else"));
  auto server = FtpServerProcess::python(inst.server_root());
  inst.configure(server.host());
  RecordingObserver observer;
  EXPECT_EQ(inst.run(observer).download, Outcome::incomplete);
  EXPECT_TRUE(observer.log_mentions("b.txt 文件校验失败")) << ::testing::PrintToString(observer.log);
  EXPECT_EQ(read_file(inst.installed("p\\a.txt")), "old a");
  EXPECT_EQ(read_file(inst.installed("p\\b.txt")), "old b");
  for (const auto& item : fs::recursive_directory_iterator(inst.program_dir()))
    EXPECT_EQ(item.path().filename().string().rfind(".", 0), std::string::npos) << item.path();
}

// A crash after the first file is staged, and after the first of two
// renames: the next start undoes the one and finishes the other before it
// does anything else, even offline.
TEST_F(PatchfetchPackageWhole, ACrashIsUndoneOrFinishedByTheNextRun) {
  publish(md5_of("new b"));
  auto server = FtpServerProcess::python(inst.server_root());
  inst.configure(server.host());
  struct Case {
    const char* step;
    const char* logged;
    const char* a;
    const char* b;
  } cases[] = {{"staged", "上次中断的安装已撤销", "old a", "old b"},
               {"renamed", "已完成上次中断的安装", "new a", "new b"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    pid_t pid = ::fork();
    if (pid == 0) {
      inst.install_step = [&](const char* step) {
        if (std::string_view(step) == c.step) ::_exit(9);
      };
      RecordingObserver observer;
      inst.run(observer);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 9);
    ASSERT_TRUE(fs::exists(inst.program_dir() / kJournalName));
    const int renamed = (read_file(inst.installed("p\\a.txt")) == "new a") + (read_file(inst.installed("p\\b.txt")) == "new b");
    EXPECT_EQ(renamed, std::string_view(c.step) == "renamed" ? 1 : 0);

    RecordingObserver observer;
    Environment offline;
    offline.is_online = [] { return false; };
    EXPECT_EQ(inst.run(observer, "S", offline).check.outcome, Outcome::offline);
    EXPECT_TRUE(observer.log_mentions(c.logged)) << ::testing::PrintToString(observer.log);
    EXPECT_EQ(read_file(inst.installed("p\\a.txt")), c.a);
    EXPECT_EQ(read_file(inst.installed("p\\b.txt")), c.b);
    EXPECT_FALSE(fs::exists(inst.program_dir() / kJournalName));
    for (const auto& item : fs::recursive_directory_iterator(inst.program_dir() / "p"))
      EXPECT_EQ(item.path().filename().string().rfind(".", 0), std::string::npos) << item.path();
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
