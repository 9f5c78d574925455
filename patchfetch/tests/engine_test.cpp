// The upgrade engine against real FTP servers on 127.0.0.1: the whole run,
// the comparison rules, and every fault a server, an archive or the user can
// cause, each checked for what was installed and what the local manifest says.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>

#include "patchfetch/core/manifest.h"
#include "patchfetch/core/settings.h"
#include "patchfetch/core/signature.h"
#include "patchfetch/tests/upgrade_fixture.h"
#include "testsupport/reference_files.h"

namespace lh::patchfetch::test {
namespace {

namespace fs = std::filesystem;

#define REQUIRE_RAR_SAMPLES() LH_NEED_REFERENCE(rar_samples())

// The search resumes one character behind the last hit, so overlapping matches count too: "aa"
// occurs twice in "aaa".
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// --- A whole run, over each server and data-connection mode ----------------

struct ServerKind {
  const char* name;
  bool vsftpd;
  bool passive;
};
// GoogleTest finds this overload by argument type and prints the name in its messages instead of
// the raw bytes of the struct.
void PrintTo(const ServerKind& value, std::ostream* out) { *out << value.name; }

class PatchfetchFullRun : public ::testing::TestWithParam<ServerKind> {};

// Runs the same installation twice. The first run has to replace one file, add one in a folder
// with a non-ASCII name and unpack four from a package; the second has to find all of it in place.
TEST_P(PatchfetchFullRun, FindsDownloadsUnpacksAndInstallsThenHasNothingToDo) {
  REQUIRE_RAR_SAMPLES();
  const ServerKind kind = GetParam();
  Installation inst;
  TempDir work;
  const std::string app = "new program\n", readme = "说明\r\n";
  inst.serve("bin\\app.dll", app);
  inst.serve("中文 目录\\说明.txt", readme);
  // The four pkg entries below name this archive as their RarFile, and its members have to end up
  // beside it, in the folder of the package.
  inst.serve_file("pkg\\data.rar", rar_samples() / "rar5-compressed-multi.rar");
  inst.install("bin\\app.dll", "old program\n");
  inst.publish({{"bin\\app.dll", md5_of(app), ""},
                {"中文 目录\\说明.txt", md5_of(readme), ""},
                {"pkg\\test1.bin", "b0ee823da852a3d713823eb5d04760bb", "pkg\\data.rar"},
                {"pkg\\test2.bin", "dbd7c92b813bf96e9a78e87f18e2b7b9", "pkg\\data.rar"},
                {"pkg\\test3.bin", "47e419033b015612ca7e745e6f901520", "pkg\\data.rar"},
                {"pkg\\test4.bin", "067610695188b994e2dec3b4543e62e6", "pkg\\data.rar"}},
               "第一行\n第二行");
  // Left empty at first because the two branches start different servers. The login differs too:
  // vsftpd is used anonymously, the Python server with the account that configure fills in by
  // default.
  std::optional<FtpServerProcess> server;
  if (kind.vsftpd) {
    server.emplace(FtpServerProcess::vsftpd(inst.server_root(), work.path()));
    inst.configure(server->host(), kind.passive ? "Passive=1\r\n" : "", "anonymous", "");
  } else {
    server.emplace(FtpServerProcess::python(inst.server_root()));
    inst.configure(server->host(), kind.passive ? "Passive=1\r\n" : "");
  }

  RecordingObserver first;
  auto run = inst.run(first);
  // Counts manifest entries, not transfers: two plain files and four members of one package make
  // six, although the log below has three lines.
  EXPECT_EQ(run.check.file_count, 6);
  ASSERT_EQ(run.download, Outcome::upgraded) << ::testing::PrintToString(first.log);
  EXPECT_EQ(first.asked_ids(), std::vector<MessageId>{MessageId::upgraded});
  EXPECT_NE(std::find(first.events.begin(), first.events.end(), "notes:第一行\n第二行"), first.events.end());
  EXPECT_NE(std::find(first.events.begin(), first.events.end(), "label:检查到有[6]个下文件"), first.events.end());
  // In the order of "文件名"; the package fetched once for its four entries.
  EXPECT_EQ(first.log, (std::vector<std::string>{"bin\\app.dll   成功升级!", "pkg\\data.rar   成功升级!",
                                                 "中文 目录\\说明.txt   成功升级!"}));
  EXPECT_EQ(read_file(inst.installed("bin\\app.dll")), app);
  EXPECT_EQ(read_file(inst.installed("中文 目录\\说明.txt")), readme);
  for (const char* name : {"test1.bin", "test2.bin", "test3.bin", "test4.bin"})
    EXPECT_TRUE(fs::exists(inst.installed(std::string("pkg\\") + name))) << name;
  // After a full success the local manifest is the server's text byte for byte, which is what the
  // next run compares against.
  EXPECT_EQ(read_file(inst.program_dir() / kManifestName), read_file(inst.server_root() / kManifestName));
  EXPECT_FALSE(inst.staging_left());

  // The staging folder goes at the end of every run, also one a crash left.
  write_file(inst.program_dir() / "Bak" / "left.bin", "from a crashed run");
  RecordingObserver second;
  // The log goes on growing over both runs, so its length is taken here and the count below covers
  // only what the second run added.
  const std::string before = server->command_log();
  run = inst.run(second);
  EXPECT_EQ(run.check.outcome, Outcome::nothing_to_do);
  EXPECT_EQ(second.asked_ids(), std::vector<MessageId>{MessageId::nothing_to_upgrade});
  if (!kind.vsftpd) {
    // The one transfer is the manifest itself. The count is limited to the Python server's log.
    EXPECT_EQ(count_of(server->command_log().substr(before.size()), "RETR "), 1);
  }
  EXPECT_FALSE(inst.staging_left());
}

INSTANTIATE_TEST_SUITE_P(Servers, PatchfetchFullRun,
                         ::testing::Values(ServerKind{"pyftpdlib_active", false, false},
                                           ServerKind{"pyftpdlib_passive", false, true},
                                           ServerKind{"vsftpd_active", true, false},
                                           ServerKind{"vsftpd_passive", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Which files are fetched ------------------------------------------------

TEST(PatchfetchCompare, DigestsWithoutALocalManifestTheManifestWithOne) {
  Installation inst;
  auto server = FtpServerProcess::python(inst.server_root());
  inst.configure(server.host());
  const std::string same = "same", changed = "changed on disk";
  inst.install("same.txt", same);
  inst.install("upper.txt", same);
  inst.install("edited.txt", changed);
  // The same digest in upper case, valid in a manifest but not equal as text to the lower-case one
  // computed from the file.
  std::string upper = md5_of(same);
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // Four states of a file against one digest: equal, equal but for the letter case, different on
  // disk, and missing.
  const std::vector<ManifestEntry> entries = {{"same.txt", md5_of(same), ""},
                                              {"upper.txt", upper, ""},
                                              {"edited.txt", md5_of(same), ""},
                                              {"gone.txt", md5_of(same), ""}};
  inst.publish(entries);

  // Runs just the check, with a new engine each time and no download, so the files on disk stay
  // the same and only the local manifest changes between the calls.
  auto listed = [&] {
    RecordingObserver observer;
    UpgradeEngine engine({inst.program_dir(), PF_RAREX}, {}, observer);
    engine.CheckUpgrade("");
    std::vector<std::string> names;
    for (const auto& r : engine.file_list()) names.push_back(r.name);
    EXPECT_TRUE(observer.asked.empty());  // silent mode
    return names;
  };
  // No local manifest: digests; an upper-case VALUE never equals one.
  EXPECT_EQ(listed(), (std::vector<std::string>{"upper.txt", "edited.txt", "gone.txt"}));
  // With one: its entries are trusted, a missing file is fetched whatever they say.
  inst.keep_local(entries);
  // Both manifests now agree, so edited.txt is passed over although its content is wrong. Only the
  // file that does not exist is listed.
  EXPECT_EQ(listed(), (std::vector<std::string>{"gone.txt"}));
  // same.txt now has a different digest in the local manifest, and the other three have no entry
  // there, so all four are listed although same.txt is right on disk.
  inst.keep_local({{"same.txt", std::string(32, '0'), ""}});
  EXPECT_EQ(listed(), (std::vector<std::string>{"same.txt", "upper.txt", "edited.txt", "gone.txt"}));
  // An unreadable local manifest counts as none.
  write_file(inst.program_dir() / kManifestName, "<broken");
  // Gives the same list as with no local manifest at all: the engine falls back to digests instead
  // of stopping.
  EXPECT_EQ(listed(), (std::vector<std::string>{"upper.txt", "edited.txt", "gone.txt"}));
}

// --- Faults: nothing wrong installed, the manifest keeps what was not -------

struct Fault {
  const char* name;
  std::vector<std::string> server_args;
  // Runs after the standard files and manifest are in place, so it can remove or replace them;
  // null leaves them as they are.
  std::function<void(Installation&)> setup;
  Outcome outcome;
  // One of the messages shown, not necessarily the sole one.
  MessageId message;
  const char* log_text;
  // The rows fill these two by position: "false, true" needs the archives and uses the normal
  // extractor, "true, true" needs them too but replaces the extractor with a script that fails.
  bool extractor_fails = false;
  bool needs_rar_samples = false;
};
void PrintTo(const Fault& value, std::ostream* out) { *out << value.name; }

class PatchfetchFault : public ::testing::TestWithParam<Fault> {};

// "good.txt" is fine; the faulty file sorts last, so a failed transfer comes
// after a good one and must still install nothing.
TEST_P(PatchfetchFault, InstallsNothingWrongAndKeepsTheOldEntry) {
  const Fault& fault = GetParam();
  if (fault.needs_rar_samples) REQUIRE_RAR_SAMPLES();
  Installation inst;
  TempDir tools;
  // Large enough that a connection cut after 100000 bytes ends in the middle of the transfer.
  const std::string good = "good new", bad(300000, 'x');
  inst.serve("good.txt", good);
  inst.serve("zz\\x.bin", bad);
  inst.install("good.txt", "good old");
  inst.install("zz\\x.bin", "bad old");
  // The local manifest describes the old contents, so both files differ from the server's entries
  // and are listed for download.
  inst.keep_local({{"good.txt", md5_of("good old"), ""}, {"zz\\x.bin", md5_of("bad old"), ""}});
  inst.publish({{"good.txt", md5_of(good), ""}, {"zz\\x.bin", md5_of(bad), ""}});
  // Must come after publish, since several rows publish again, and before the server starts.
  if (fault.setup) fault.setup(inst);
  // Kept to prove below that a failed run leaves the manifest exactly as it was.
  const std::string old_manifest = read_file(inst.program_dir() / kManifestName);
  fs::path extractor;
  if (fault.extractor_fails) {
    extractor = tools.path() / "failing-extractor";
    // Stands in for the extractor: it unpacks nothing and reports failure through its exit status.
    write_file(extractor, "#!/bin/sh\nexit 3\n");
    fs::permissions(extractor, fs::perms::owner_all);
  }
  auto server = FtpServerProcess::python(inst.server_root(), fault.server_args);
  inst.configure(server.host());

  RecordingObserver observer;
  auto run = inst.run(observer, "S", {}, extractor);
  // The check has to get as far as a download; otherwise the outcome below would say nothing about
  // the fault.
  ASSERT_TRUE(run.download.has_value());
  EXPECT_EQ(*run.download, fault.outcome);
  EXPECT_NE(std::find(observer.asked_ids().begin(), observer.asked_ids().end(), fault.message),
            observer.asked_ids().end())
      << ::testing::PrintToString(observer.log);
  EXPECT_TRUE(observer.log_mentions(fault.log_text)) << ::testing::PrintToString(observer.log);
  // Holds for both outcomes: the faulty file is not replaced, whatever happens to the good one.
  EXPECT_EQ(read_file(inst.installed("zz\\x.bin")), "bad old");
  EXPECT_FALSE(inst.staging_left());
  // A failed transfer stops the run before the install, so even good.txt stays old. A fault found
  // later, by digest or while unpacking, leaves the rest to be installed. The two rows with a
  // short file show the border: with a size from the server the transfer fails, without one only
  // the digest reveals the loss.
  if (fault.outcome == Outcome::failed) {
    EXPECT_EQ(read_file(inst.installed("good.txt")), "good old");
    EXPECT_EQ(read_file(inst.program_dir() / kManifestName), old_manifest);
  } else {
    EXPECT_EQ(read_file(inst.installed("good.txt")), good);
    Manifest local = load_manifest_file(inst.program_dir() / kManifestName);
    EXPECT_EQ(local.find("good.txt")->value, md5_of(good));
    // The faulty file keeps its old digest in the local manifest, which differs from the server's,
    // so the next check lists it again.
    ASSERT_NE(local.find("zz\\x.bin"), nullptr);
    EXPECT_EQ(local.find("zz\\x.bin")->value, md5_of("bad old"));
  }
  // Nothing but the installation's own files is left in the program folder.
  for (const auto& item : fs::recursive_directory_iterator(inst.program_dir()))
    EXPECT_EQ(item.path().filename().string().rfind(".", 0), std::string::npos) << item.path();
}

// Publishes again so that x.bin is to come out of a package. The digest is the one listed for
// test1.bin in the full run, and the archive has no member called x.bin, so even an intact archive
// leaves this entry unfulfilled.
void package_entry(Installation& inst, const std::string& archive_bytes) {
  inst.serve("zz\\p.rar", archive_bytes);
  inst.publish({{"good.txt", md5_of("good new"), ""}, {"zz\\x.bin", "b0ee823da852a3d713823eb5d04760bb", "zz\\p.rar"}});
}

std::string sample(const char* name) { return read_file(rar_samples() / name); }

INSTANTIATE_TEST_SUITE_P(
    Faults, PatchfetchFault,
    ::testing::Values(
        Fault{"missing_on_server", {}, [](Installation& i) { fs::remove(i.server_root() / "zz" / "x.bin"); },
              Outcome::failed, MessageId::file_missing_on_server, "zz\\x.bin   文件不存在，下载失败!"},
        Fault{"listed_but_not_served", {"--refuse", "x.bin"}, nullptr, Outcome::failed, MessageId::transfer_failed,
              "下载失败"},
        Fault{"connection_dropped", {"--drop", "x.bin:100000"}, nullptr, Outcome::failed, MessageId::transfer_failed,
              "下载失败"},
        Fault{"fewer_bytes_than_its_size", {"--short", "x.bin:1000"}, nullptr, Outcome::failed,
              MessageId::transfer_failed, "下载失败"},
        Fault{"fewer_bytes_no_size", {"--short", "x.bin:1000", "--no-size"}, nullptr, Outcome::incomplete,
              MessageId::upgrade_incomplete, "文件校验失败"},
        Fault{"byte_changed_on_server", {},
              [](Installation& i) {
                std::string bytes(300000, 'x');
                // One byte differs and the length stays 300000, so no size check can notice it;
                // the digest has to.
                bytes[1234] = 'y';
                i.serve("zz\\x.bin", bytes);
              },
              Outcome::incomplete, MessageId::upgrade_incomplete, "文件校验失败"},
        Fault{"damaged_archive", {},
              [](Installation& i) {
                std::string rar = sample("rar5-compressed-multi.rar");
                // Half of the archive is served as a complete file, so the transfer itself
                // succeeds and the damage shows only when it is unpacked.
                package_entry(i, rar.substr(0, rar.size() / 2));
              },
              Outcome::incomplete, MessageId::upgrade_incomplete, "解压失败", false, true},
        Fault{"package_delivers_a_changed_file", {},
              [](Installation& i) {
                // Used here for serving the archive; the manifest it publishes is replaced by the
                // one below, which adds test2.bin.
                package_entry(i, sample("rar5-compressed-multi.rar"));
                // test2.bin is listed with a digest the package does not deliver.
                i.publish({{"good.txt", md5_of("good new"), ""},
                           {"zz\\x.bin", "b0ee823da852a3d713823eb5d04760bb", "zz\\p.rar"},
                           {"zz\\test2.bin", std::string(32, 'e'), "zz\\p.rar"}});
              },
              Outcome::incomplete, MessageId::upgrade_incomplete, "test2.bin 文件校验失败", false, true},
        // The package unpacks well but does not hold the entry's own file.
        Fault{"package_lacks_the_entrys_file", {},
              [](Installation& i) { package_entry(i, sample("rar5-compressed-multi.rar")); },
              Outcome::incomplete, MessageId::upgrade_incomplete, "zz\\p.rar 没有提供这个文件", false, true},
        Fault{"extractor_fails", {},
              [](Installation& i) { package_entry(i, sample("rar5-compressed-multi.rar")); },
              Outcome::incomplete, MessageId::upgrade_incomplete, "解压失败", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Hostile manifests ------------------------------------------------------

TEST(PatchfetchHostileManifest, RefusedEntriesAreNeverFetchedOrWritten) {
  Installation inst;
  const std::string good = "fine";
  inst.serve("good.txt", good);
  // The files behind the refused names really are on the server, so a mistaken request could
  // succeed and would leave traces that the checks below look for.
  inst.serve("evil.txt", "evil");
  inst.serve("RarEx.exe", "a program from the server");
  const std::string v = md5_of("evil");
  // Twelve entries, eleven of them refused: five by a path that leads out of the folder, four by a
  // reserved name, one by its package path and one by its digest. That is the 11 in the message,
  // and good.txt is the 1 in file_count.
  inst.publish({{"..\\evil.txt", v, ""},
                {"sub\\..\\..\\evil.txt", v, ""},
                {"\\tmp\\evil.txt", v, ""},
                {"C:\\evil.txt", v, ""},
                {"sub/../../evil.txt", v, ""},
                {"Bak\\evil.txt", v, ""},
                {"patchfetch-rarex", v, ""},
                {"PatchFetch.INI", v, ""},
                {"RarEx.exe", md5_of("a program from the server"), ""},
                {"x.txt", v, "..\\evil.rar"},
                {"y.txt", "not a digest", ""},
                {"good.txt", md5_of(good), ""}});
  auto server = FtpServerProcess::python(inst.server_root());
  inst.configure(server.host());
  RecordingObserver observer;
  auto run = inst.run(observer);
  EXPECT_EQ(run.check.file_count, 1);
  // What was sound is installed, but the run ends as a bad manifest with
  // the count of refused entries, never with the success message.
  EXPECT_EQ(run.download, Outcome::bad_manifest);
  // One message for the whole run: the refused entries are gathered into a single text instead of
  // being asked about one by one.
  ASSERT_EQ(observer.asked_ids(), std::vector<MessageId>{MessageId::entries_refused});
  EXPECT_EQ(observer.asked[0].icon, MessageIcon::warning);
  EXPECT_NE(observer.asked[0].text.find("有 11 个条目有误"), std::string::npos) << observer.asked[0].text;
  EXPECT_NE(observer.asked[0].text.find("..\\evil.txt: MC: 路径含"), std::string::npos) << observer.asked[0].text;
  // Each refused entry also gets its own log line, under the name exactly as the manifest spells
  // it.
  for (const char* mc : {"..\\evil.txt", "sub\\..\\..\\evil.txt", "\\tmp\\evil.txt", "C:\\evil.txt",
                         "sub/../../evil.txt", "Bak\\evil.txt", "patchfetch-rarex", "PatchFetch.INI", "RarEx.exe",
                         "x.txt", "y.txt"})
    EXPECT_TRUE(observer.log_mentions(std::string(mc) + "   升级配置有误，已忽略")) << mc;
  EXPECT_TRUE(observer.log_mentions("RarEx.exe 不会被下载或运行"));
  EXPECT_EQ(read_file(inst.installed("good.txt")), good);
  const std::string commands = server.command_log();
  // The count is what proves that nothing refused was requested: a file fetched and then thrown
  // away would not show on disk.
  EXPECT_EQ(count_of(commands, "RETR "), 2) << commands;  // the manifest and good.txt
  // The place where "..\evil.txt" would land, one level above the program folder.
  EXPECT_FALSE(fs::exists(inst.program_dir().parent_path() / "evil.txt"));
  EXPECT_FALSE(fs::exists(inst.program_dir() / "patchfetch-rarex"));
  EXPECT_FALSE(fs::exists(inst.program_dir() / "RarEx.exe"));

  // Nothing left to fetch, the refused entries still make it a bad manifest,
  // said even in the silent mode.
  RecordingObserver again;
  // good.txt is in place by now, so the check has nothing to list and the outcome comes from the
  // refused entries alone.
  EXPECT_EQ(inst.run(again, "").check.outcome, Outcome::bad_manifest);
  EXPECT_EQ(again.asked_ids(), std::vector<MessageId>{MessageId::entries_refused});
}

TEST(PatchfetchHostileManifest, BadDocumentsStopTheCheckWithTheMessage) {
  // Text that is no XML, a declaration without a root, and a sound root that lacks FILES. The last
  // must not pass for an empty manifest, which would tell the user that everything is up to date.
  for (const char* xml : {"this is no XML", "<?xml version=\"1.0\"?>", "<UPGRADEWJ WJRemark=\"x\"/>"}) {
    Installation inst;
    inst.install("a.txt", "old");
    inst.publish_raw(xml);
    auto server = FtpServerProcess::python(inst.server_root());
    inst.configure(server.host());
    RecordingObserver observer;
    auto run = inst.run(observer, "");  // shown even in the silent mode
    EXPECT_EQ(run.check.outcome, Outcome::bad_manifest) << xml;
    EXPECT_EQ(observer.asked_ids(), std::vector<MessageId>{MessageId::bad_server_manifest});
    EXPECT_EQ(observer.asked.at(0).title, "提示！");
    EXPECT_FALSE(inst.staging_left());
  }
}

// --- Start, modes and the connection ------------------------------------------

TEST(PatchfetchStart, SilentModeWithIgnoreUpdateTouchesNoNetwork) {
  Installation inst;
  inst.publish({{"a.txt", md5_of("a"), ""}});
  inst.serve("a.txt", "a");
  auto server = FtpServerProcess::python(inst.server_root());
  // Written by hand instead of through configure, because the exact bytes matter: the comment line
  // and the order of the keys are compared again after the write-back.
  write_file(inst.program_dir() / kSettingsFileName,
             "[Server]\r\nHosts=" + server.host() + "\r\nUser=upgrade\r\nPassword=secret\r\n; kept\r\n[APP]\r\nIgnoreUpdate=1\r\n");
  RecordingObserver silent;
  bool online_asked = false;
  Environment environment;
  // The assignment is also the return value, so a call would both leave a mark and report that the
  // machine is online.
  environment.is_online = [&] { return online_asked = true; };
  // IgnoreUpdate is decided first, before the online check and before a connection, as the
  // untouched flag and the empty command log show.
  EXPECT_EQ(inst.run(silent, "", environment).check.outcome, Outcome::ignored);
  EXPECT_FALSE(online_asked);
  EXPECT_EQ(server.command_log(), "");
  EXPECT_TRUE(silent.asked.empty());

  // Mode "s" is mode "S": it writes IgnoreUpdate back as 0 and runs.
  RecordingObserver loud;
  // The same installation and settings as above; only the mode differs, and it overrides
  // IgnoreUpdate=1.
  EXPECT_EQ(inst.run(loud, "s").download, Outcome::upgraded);
  EXPECT_EQ(read_file(inst.program_dir() / kSettingsFileName),
            "[Server]\r\nHosts=" + server.host() + "\r\nUser=upgrade\r\nPassword=secret\r\n; kept\r\n[APP]\r\nIgnoreUpdate=0\r\n");
}

TEST(PatchfetchStart, OfflineUnreachableAndRefusedLoginAreReportedOnlyInModeS) {
  Installation inst;
  // An empty manifest, so a run that does get through ends with nothing to do instead of a
  // download.
  inst.publish({});
  auto server = FtpServerProcess::python(inst.server_root());
  struct Case {
    // A host list may name several servers. The last case puts an unreachable one first and
    // expects the run to go on to the second.
    std::string hosts, password;
    bool online;
    Outcome outcome;
    MessageId message;
  } cases[] = {
      {server.host(), "secret", false, Outcome::offline, MessageId::offline},
      {"127.0.0.1:1", "secret", true, Outcome::cannot_connect, MessageId::cannot_connect},
      {server.host(), "wrong password", true, Outcome::cannot_connect, MessageId::cannot_connect},
      {"127.0.0.1:1," + server.host(), "secret", true, Outcome::nothing_to_do, MessageId::nothing_to_upgrade},
  };
  for (const auto& c : cases) {
    inst.configure(c.hosts, "", "upgrade", c.password);
    Environment environment;
    environment.is_online = [&] { return c.online; };
    // The outcome is the same in both modes; only the message is left out in the silent one.
    for (const char* mode : {"", "S"}) {
      RecordingObserver observer;
      EXPECT_EQ(inst.run(observer, mode, environment).check.outcome, c.outcome) << c.hosts;
      EXPECT_EQ(observer.asked_ids(), std::string(mode) == "S" ? std::vector<MessageId>{c.message}
                                                               : std::vector<MessageId>{});
      // The log must not give away the password, not even when the login is refused.
      for (const auto& line : observer.log) EXPECT_EQ(line.find(c.password), std::string::npos) << line;
    }
  }
  // With no hosts configured the run ends at its settings, before a server is tried.
  inst.configure("", "");
  RecordingObserver observer;
  EXPECT_EQ(inst.run(observer).check.outcome, Outcome::bad_settings);
  EXPECT_EQ(observer.asked_ids(), std::vector<MessageId>{MessageId::bad_settings});
}

// --- The user: Esc and the main program -------------------------------------

class PatchfetchUser : public ::testing::Test {
 protected:
  // Sets up two downloads: big.bin, installed in an old version that the local manifest knows, and
  // small.txt, which is neither installed nor listed. The tests start their own servers because
  // they need different options.
  void SetUp() override {
    inst.serve("big.bin", big);
    inst.serve("small.txt", "small");
    inst.install("big.bin", "old big");
    inst.keep_local({{"big.bin", md5_of("old big"), ""}});
    inst.publish({{"big.bin", md5_of(big), ""}, {"small.txt", md5_of("small"), ""}});
    // Read after the setup is complete; the tests of a stopped run compare against it to show that
    // the manifest was left alone.
    old_manifest = read_file(inst.program_dir() / kManifestName);
  }
  Installation inst;
  const std::string big = std::string(400000, 'b');
  std::string old_manifest;
};

TEST_F(PatchfetchUser, ReportsTheRunAsTheWindowShowsIt) {
  auto server = FtpServerProcess::python(inst.server_root());
  inst.configure(server.host());
  RecordingObserver observer;
  EXPECT_EQ(inst.run(observer).download, Outcome::upgraded);
  std::vector<std::string> shown;
  // How many speed reports arrive depends on timing, so a row of them is folded into one "speed".
  // The rest of the sequence can then be compared exactly.
  for (const auto& e : observer.events)
    if (e.rfind("speed:", 0) != 0) shown.push_back(e);
    else if (shown.empty() || shown.back() != "speed") shown.push_back("speed");
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "button:off", "tab:notes", "notes:", "notes:notes", "button:on", "label:检查到有[2]个下文件",
                       "tab:log", "label:",
                       "label:下载第1个,共2个，文件名:big.bin", "speed",
                       "label:下载第2个,共2个，文件名:small.txt", "speed",
                       "label:", "ask:成功升级！！", "button:off", "label:"}));
  // The count bar counts the files finished: none while the first arrives.
  EXPECT_EQ(observer.count_bar, (std::vector<std::string>{"0/2", "0/2", "1/2", "1/2", "2/2", "hidden"}));
  for (const auto& e : observer.events)
    if (e.rfind("speed:", 0) == 0) {
      EXPECT_EQ(e.rfind("speed:当前下载速度:", 0), 0u) << e;
      EXPECT_EQ(e.substr(e.size() - 5), " KB/s") << e;
    }
}

TEST_F(PatchfetchUser, EscDuringATransferAsksAndYesStopsWithNothingInstalled) {
  // The rate slows the server down, so that speed reports come in while big.bin is still on its
  // way.
  auto server = FtpServerProcess::python(inst.server_root(), {"--rate", "400000"});
  inst.configure(server.host());
  RecordingObserver observer;
  // Cancels from inside the engine's own callback, which puts the key press reliably in the middle
  // of a transfer.
  observer.on_speed = [&] { observer.engine->request_cancel(); };
  EXPECT_EQ(inst.run(observer).download, Outcome::failed);
  // Asked once, although the callback may ask for the cancel at several reports: the first answer
  // ends the run.
  EXPECT_EQ(observer.asked_ids(), std::vector<MessageId>{MessageId::confirm_cancel});
  EXPECT_NE(std::find(observer.events.begin(), observer.events.end(), "close"), observer.events.end());
  EXPECT_EQ(read_file(inst.installed("big.bin")), "old big");
  EXPECT_EQ(read_file(inst.program_dir() / kManifestName), old_manifest);
  EXPECT_FALSE(inst.staging_left());
}

TEST_F(PatchfetchUser, EscAnsweredNoCarriesOn) {
  auto server = FtpServerProcess::python(inst.server_root(), {"--rate", "400000"});
  inst.configure(server.host());
  RecordingObserver observer;
  int presses = 0;
  observer.on_speed = [&] {
    // Only the first report cancels. A cancel at each one would bring the question back after
    // every "no".
    if (presses++ == 0) observer.engine->request_cancel();
  };
  // "No" is meant for the cancel question alone; the success message at the end gets a plain ok.
  observer.answer = [](const Message& m) { return m.id == MessageId::confirm_cancel ? Answer::no : Answer::ok; };
  EXPECT_EQ(inst.run(observer).download, Outcome::upgraded);
  EXPECT_EQ(observer.asked_ids(), (std::vector<MessageId>{MessageId::confirm_cancel, MessageId::upgraded}));
  EXPECT_EQ(read_file(inst.installed("big.bin")), big);
}

TEST_F(PatchfetchUser, EscDuringTheInstallFinishesItButKeepsTheOldManifest) {
  auto server = FtpServerProcess::python(inst.server_root());
  inst.configure(server.host());
  RecordingObserver observer;
  // Called during the install, when files are already being replaced. Stopping there would leave a
  // mix of old and new versions, so the install runs to its end.
  observer.on_replaced = [&](std::size_t) { observer.engine->request_cancel(); };
  // Reported as failed although both files are installed below. The old manifest stays, so its
  // entry for big.bin still differs from the server's at the next check.
  EXPECT_EQ(inst.run(observer).download, Outcome::failed);
  EXPECT_TRUE(observer.asked.empty());  // no "成功升级！！"
  EXPECT_EQ(read_file(inst.installed("big.bin")), big);
  EXPECT_EQ(read_file(inst.installed("small.txt")), "small");
  EXPECT_EQ(read_file(inst.program_dir() / kManifestName), old_manifest);
}

TEST_F(PatchfetchUser, InstallWaitsWhileTheMainProgramRuns) {
  auto server = FtpServerProcess::python(inst.server_root());
  inst.configure(server.host());
  RecordingObserver observer;
  int looks = 0;
  Environment environment;
  environment.main_program_running = [&] {
    // Nothing may be installed while the main program runs.
    EXPECT_EQ(read_file(inst.installed("big.bin")), "old big");
    // True for looks 1 and 2, false at the third: two questions, then the install. The engine has
    // to look again after each answer instead of trusting it.
    return ++looks <= 2;
  };
  EXPECT_EQ(inst.run(observer, "S", environment).download, Outcome::upgraded);
  EXPECT_EQ(observer.asked_ids(), (std::vector<MessageId>{MessageId::main_program_running,
                                                          MessageId::main_program_running, MessageId::upgraded}));
  EXPECT_EQ(read_file(inst.installed("big.bin")), big);
}

TEST_F(PatchfetchUser, GivingUpOnTheMainProgramInstallsNothing) {
  auto server = FtpServerProcess::python(inst.server_root());
  inst.configure(server.host());
  RecordingObserver observer;
  // Given to whatever question comes, here the one about the running main program.
  observer.answer = [](const Message&) { return Answer::give_up; };
  Environment environment;
  // The program stays open for good, so the wait can end only through the answer above.
  environment.main_program_running = [] { return true; };
  EXPECT_EQ(inst.run(observer, "S", environment).download, Outcome::failed);
  // The downloads were complete by then, yet neither the file nor the manifest may change once the
  // user gives up.
  EXPECT_EQ(read_file(inst.installed("big.bin")), "old big");
  EXPECT_EQ(read_file(inst.program_dir() / kManifestName), old_manifest);
}

}  // namespace
}  // namespace lh::patchfetch::test
