// The engine's pure parts: manifest paths, manifests, settings and their
// line-preserving editor, the log marks, signatures, the install journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "patchfetch/core/ini_editor.h"
#include "patchfetch/core/install.h"
#include "patchfetch/core/install_journal.h"
#include "patchfetch/core/manifest.h"
#include "patchfetch/core/messages.h"
#include "patchfetch/core/relative_path.h"
#include "patchfetch/core/settings.h"
#include "patchfetch/core/signature.h"
#include "patchfetch/tests/test_servers.h"

namespace lh::patchfetch {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Compares only whether refuse_reason gives a reason, not its text. Parent steps, rooted and drive
// paths, empty or dot parts, a line break, a colon and the Bak folder are refused, with
// backslashes and slashes alike. The upgrader's own names are refused at the root only, which is
// why sub\RarEx.exe passes while rarex.exe does not.
TEST(PatchfetchManifestPath, RefusesEverythingThatLeavesTheProgramFolder) {
  struct Case {
    const char* path;
    bool refused;
  } cases[] = {
      {"a.dll", false},          {"bin\\a.dll", false},         {"中文\\说明 1.txt", false},
      {"..\\a.dll", true},       {"bin\\..\\..\\a.dll", true},  {"\\etc\\passwd", true},
      {"C:\\Windows\\a", true},  {"bin/../../a", true},         {"/etc/passwd", true},
      {"bin\\\\a.dll", true},    {"bin\\.\\a.dll", true},       {"bin\\", true},
      {"a\nb", true},            {"Bak\\x.dll", true},          {"bak\\x.dll", true},
      {"KelCostProjUpgradeYgz.xml", true}, {"rarex.exe", true}, {"patchfetch-rarex", true},
      {"sub\\RarEx.exe", false}, {"..", true},                  {"a:b", true},
      // The upgrader's own files in any letter case; elsewhere the names are free.
      {"PATCHFETCH.INI", true},  {"patchfetch", true},          {"PatchFetch-RarEx", true},
      {"patchfetch-manifest", true}, {"patchfetch.journal", true}, {"Patchfetch.Release", true},
      {"kelcostprojupgradeygz.xml.sig", true}, {"sub\\patchfetch.ini", false},
  };
  for (const auto& c : cases) EXPECT_EQ(refuse_reason(c.path).has_value(), c.refused) << c.path;
}

// Manifest paths use backslashes, while the server wants slashes, so remote_folder converts as it
// cuts off the name. A file at the root has the empty folder.
TEST(PatchfetchManifestPath, SplitsFoldersAndNames) {
  EXPECT_EQ(remote_folder("a\\b\\c.dll"), "a/b");
  EXPECT_EQ(remote_folder("c.dll"), "");
  EXPECT_EQ(file_name_part("a\\b\\c.dll"), "c.dll");
  // Without the conversion a backslash would be an ordinary character of one long file name on
  // Linux.
  EXPECT_EQ(to_local("a\\b\\c.dll"), std::filesystem::path("a/b/c.dll"));
  EXPECT_TRUE(is_rar_name("x\\p.RAR"));
  EXPECT_TRUE(is_rar_name("p.rar"));
  // The extension counts in any letter case, but it needs its dot: a file called just "rar" is no
  // package.
  EXPECT_FALSE(is_rar_name("rar"));
}

TEST(PatchfetchManifest, ReadsEntriesAndRefusesBadOnes) {
  // A digest is 32 hex digits, so this one is well formed, and an entry that uses it can be
  // refused only for another reason.
  const std::string good(32, 'a');
  const std::string xml =
      "<?xml version=\"1.0\"?><UPGRADEWJ WJRemark=\"line 1&#13;&#10;line 2\"><FILES>"
      "<F MC=\"bin\\a.dll\" VALUE=\"" + good + "\"/>"
      "<!-- a comment is no entry -->"
      "<F MC=\"\" VALUE=\"" + good + "\"/><F VALUE=\"" + good + "\"/>"
      "<F MC=\"p\\x.txt\" VALUE=\"" + good + "\" RarFile=\"p\\p.rar\"/>"
      "<F MC=\"..\\evil\" VALUE=\"" + good + "\"/>"
      "<F MC=\"r.txt\" VALUE=\"" + good + "\" RarFile=\"..\\p.rar\"/>"
      "<F MC=\"short.txt\" VALUE=\"abc\"/>"
      "<F MC=\"twice.txt\" VALUE=\"" + good + "\"/><F MC=\"twice.txt\" VALUE=\"" + std::string(32, 'b') + "\"/>"
      "<F MC=\"UPPER.txt\" VALUE=\"" + std::string(32, 'A') + "\"/>"
      "</FILES></UPGRADEWJ>";
  // Of the ten F elements three survive. An empty MC and a missing one are refused alike, a bad
  // RarFile refuses its entry although the MC is fine, and a name listed twice loses both lines,
  // since nothing tells which digest is right.
  Manifest m = parse_manifest(xml);
  // The line break is written as character references because XML turns a literal one inside an
  // attribute into a space.
  EXPECT_EQ(m.remark, "line 1\r\nline 2");
  ASSERT_EQ(m.entries.size(), 3u);
  EXPECT_EQ(m.entries[0].mc, "bin\\a.dll");
  EXPECT_EQ(m.entries[1].rar_file, "p\\p.rar");
  // Upper-case hex digits are accepted when parsing, even though the comparison with a computed
  // digest is by exact text.
  EXPECT_EQ(m.entries[2].mc, "UPPER.txt");
  std::vector<std::string> refused;
  for (const auto& r : m.refused) refused.push_back(r.mc);
  // Refusals keep the order of the document, and entries without a usable name appear with an
  // empty mc.
  EXPECT_EQ(refused, (std::vector<std::string>{"", "", "..\\evil", "r.txt", "short.txt", "twice.txt", "twice.txt"}));
}

TEST(PatchfetchManifest, BadDocumentsFailClearly) {
  // The inputs fail at different depths: no document, no XML, no root, an element left open, a
  // root without FILES, and FILES in the wrong letter case.
  for (const char* xml : {"", "not xml at all", "<?xml version=\"1.0\"?>", "<ROOT><FILES>", "<ROOT/>",
                          "<ROOT><files/></ROOT>"})
    EXPECT_THROW(parse_manifest(xml), ManifestError) << xml;
  // A local manifest may lack FILES: it then lists nothing.
  EXPECT_TRUE(parse_manifest("<ROOT/>", false).entries.empty());
}

TEST(PatchfetchManifest, GbkManifestsReadAsUtf8) {
  // The bytes are escaped because the source itself is UTF-8. The parser has to convert them by
  // the encoding named in the declaration, and the backslash must still separate folder and name
  // afterwards.
  const std::string mc_gbk = "\xD6\xD0\xCE\xC4\\a.txt";  // 中文\a.txt
  const std::string xml = "<?xml version=\"1.0\" encoding=\"GB2312\"?><R><FILES><F MC=\"" + mc_gbk +
                          "\" VALUE=\"" + std::string(32, '0') + "\"/></FILES></R>";
  Manifest m = parse_manifest(xml);
  ASSERT_EQ(m.entries.size(), 1u);
  EXPECT_EQ(m.entries[0].mc, "中文\\a.txt");
}

TEST(PatchfetchManifest, LocalCopyKeepsOldEntriesOfFilesNotInstalled) {
  // v2 is what the server offers, v1 and v3 are what the old manifest holds, so a digest in the
  // merged result tells which side it came from.
  const std::string v1(32, '1'), v2(32, '2'), v3(32, '3');
  const std::string server = write_manifest("new", {{"a.txt", v2, ""}, {"b.txt", v2, ""}, {"c.txt", v2, "p.rar"}});
  const Manifest old = parse_manifest(write_manifest("old", {{"b.txt", v1, ""}, {"c.txt", v3, ""}}));
  // With no failed files the server's text comes back byte for byte, not parsed and written again.
  EXPECT_EQ(merge_for_local(server, &old, {}), server);
  Manifest merged = parse_manifest(merge_for_local(server, &old, {"a.txt", "b.txt", "c.txt"}));
  // a.txt had no old entry: left out, so the next run fetches it again.
  ASSERT_EQ(merged.entries.size(), 2u);
  // The whole old entry is taken over, not just its digest: c.txt gets v3 and also loses the
  // server's p.rar, because the old entry had no package. The remark still comes from the server.
  EXPECT_EQ(merged.entries[0].mc, "b.txt");
  EXPECT_EQ(merged.entries[0].value, v1);
  EXPECT_EQ(merged.entries[1].value, v3);
  EXPECT_EQ(merged.entries[1].rar_file, "");
  EXPECT_EQ(merged.remark, "new");
}

// Section and key match in any letter case, and the first live key wins, so a commented line and a
// later duplicate stay as they are. A missing key goes behind the last filled line of its section,
// a missing section to the end, both with the file's own line ends. The last row shows that a byte
// order mark and GBK bytes pass through unconverted.
TEST(PatchfetchIniEditor, ChangesOneValueAndKeepsEveryOtherByte) {
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {"; c\r\n[APP]\r\nIgnoreUpdate=1\r\nOther=x\r\n", "; c\r\n[APP]\r\nIgnoreUpdate=0\r\nOther=x\r\n"},
      {"[app]\n ignoreupdate = 1\n", "[app]\n ignoreupdate =0\n"},
      {"[Server]\nHosts=a\n\n[APP]\nX=1\n\n[Other]\nIgnoreUpdate=5\n",
       "[Server]\nHosts=a\n\n[APP]\nX=1\nIgnoreUpdate=0\n\n[Other]\nIgnoreUpdate=5\n"},
      {"[Server]\r\nHosts=a", "[Server]\r\nHosts=a\r\n[APP]\r\nIgnoreUpdate=0\r\n"},
      {"[APP]\nX=1", "[APP]\nX=1\nIgnoreUpdate=0"},
      {"", "[APP]\nIgnoreUpdate=0\n"},
      {"[APP]\n;IgnoreUpdate=1\nIgnoreUpdate=1\nIgnoreUpdate=7\n", "[APP]\n;IgnoreUpdate=1\nIgnoreUpdate=0\nIgnoreUpdate=7\n"},
      {"\xEF\xBB\xBF[APP]\r\nName=\xD6\xD0\xCE\xC4\r\n", "\xEF\xBB\xBF[APP]\r\nName=\xD6\xD0\xCE\xC4\r\nIgnoreUpdate=0\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(set_ini_value(c.before, "APP", "IgnoreUpdate", "0"), c.after) << c.before;
}

TEST(PatchfetchSettings, HostListsAndTheirErrors) {
  // Blanks around an item are trimmed, a missing port becomes 21, and one comma at the end is
  // tolerated. An empty item in the middle is an error, as are ports outside 1 to 65535.
  EXPECT_EQ(parse_host_list("a, b:2121 ,c,"),
            (std::vector<ServerAddress>{{"a", 21}, {"b", 2121}, {"c", 21}}));
  for (const char* bad : {"a,,b", "a:0", "a:70000", "a:x", ":21", "a b", "user@host"})
    EXPECT_THROW(parse_host_list(bad), SettingsError) << bad;
}

TEST(PatchfetchSettings, FileEnvironmentAndWriteBack) {
  TempDir dir;
  test::write_file(dir.path() / kSettingsFileName,
                   "; upgrade account\r\n[Server]\r\nHosts=one:2100\r\nUser=u\r\nPassword=p@ss\r\n"
                   "[APP]\r\nIgnoreUpdate=1\r\nInstallDiscUrl=http://disc\r\n");
  // With no variables set, everything comes from the file, including a password that contains an
  // @.
  Settings s = load_settings(dir.path());
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.hosts, (std::vector<ServerAddress>{{"one", 2100}}));
  EXPECT_EQ(s.password, "p@ss");
  EXPECT_TRUE(s.ignore_update);

  ::setenv("PATCHFETCH_HOSTS", "two", 1);
  ::setenv("PATCHFETCH_PASSWORD", "other", 1);
  // The variables belong to the whole process, so they are removed right after the load, or they
  // would reach the other tests.
  s = load_settings(dir.path());
  ::unsetenv("PATCHFETCH_HOSTS");
  ::unsetenv("PATCHFETCH_PASSWORD");
  // The variable replaces the host list as a whole: "two" gets the default port 21, not the 2100
  // of the file.
  EXPECT_EQ(s.hosts, (std::vector<ServerAddress>{{"two", 21}}));
  EXPECT_EQ(s.password, "other");
  EXPECT_EQ(s.user, "u");

  write_ignore_update(dir.path(), false);
  // The whole file is compared, so a lost comment, reordered key or changed line end would show
  // up, not just a wrong value.
  EXPECT_EQ(test::read_file(dir.path() / kSettingsFileName),
            "; upgrade account\r\n[Server]\r\nHosts=one:2100\r\nUser=u\r\nPassword=p@ss\r\n"
            "[APP]\r\nIgnoreUpdate=0\r\nInstallDiscUrl=http://disc\r\n");

  // The install disc: its own file first, the installation's default otherwise.
  EXPECT_EQ(install_disc_url(dir.path(), s), "http://disc");
  test::write_file(dir.path() / kInstallDiscFileName, "[web]\r\nurl=http://other\r\n");
  // The settings passed in are unchanged since the call above, so the different answer shows that
  // the disc file is looked up at each call.
  EXPECT_EQ(install_disc_url(dir.path(), s), "http://other");
}

TEST(PatchfetchSettings, BadValuesAreNamedAndKeepTheAppKeys) {
  TempDir dir;
  // Three ways to break the server part: no hosts at all, a port out of range, and a public key
  // that is too short. The [APP] section behind it must still be read.
  for (const char* server : {"", "[Server]\nHosts=a:99999\n", "[Server]\nHosts=a\nPublicKey=12ab\n"}) {
    test::write_file(dir.path() / kSettingsFileName, std::string(server) + "[APP]\nIgnoreUpdate=1\n");
    Settings s = load_settings(dir.path());
    EXPECT_NE(s.error, "") << server;
    EXPECT_TRUE(s.ignore_update);
  }
}

TEST(PatchfetchManifest, ReleaseIsADecimalNumberOfTheRoot) {
  // A missing Release is allowed and gives nullopt, while an empty one is an error, as are a sign
  // or trailing letters.
  EXPECT_EQ(parse_manifest("<U Release=\"12\"><FILES/></U>").release, 12u);
  EXPECT_EQ(parse_manifest("<U><FILES/></U>").release, std::nullopt);
  for (const char* bad : {"<U Release=\"\"><FILES/></U>", "<U Release=\"-1\"><FILES/></U>", "<U Release=\"2x\"><FILES/></U>"})
    EXPECT_THROW(parse_manifest(bad), ManifestError) << bad;
  EXPECT_EQ(parse_manifest(write_manifest("r", {}, 7)).release, 7u);
}

// A failure is never shown with the information icon.
TEST(PatchfetchMessages, FailuresWarnOrErr) {
  // The list is kept by hand: a new failure id is covered only once it is added here.
  for (MessageId id : {MessageId::offline, MessageId::cannot_connect, MessageId::bad_server_manifest,
                       MessageId::bad_signature, MessageId::file_missing_on_server, MessageId::transfer_failed,
                       MessageId::extractor_missing, MessageId::extract_failed, MessageId::upgrade_incomplete,
                       MessageId::bad_settings, MessageId::entries_refused, MessageId::old_release}) {
    const MessageIcon icon = message_for(id).icon;
    EXPECT_TRUE(icon == MessageIcon::warning || icon == MessageIcon::error) << message_for(id).text;
  }
}

TEST(PatchfetchMarkLogLine, MarksThePackagesOwnDownloadLine) {
  // MarkLogLine changes the vector in place and returns the index of the line it changed, or
  // nullopt when none fits.
  std::vector<std::string> log = {"data.txt   成功下载!", "a.txt   成功下载!", "p.rar   成功下载!", "p.rar   成功下载!"};
  EXPECT_EQ(MarkLogLine(log, "a.txt"), 1u);        // not the longer name that contains it
  EXPECT_EQ(MarkLogLine(log, "p.rar"), 2u);
  EXPECT_EQ(MarkLogLine(log, "p.rar"), 3u);        // the second download of one package
  EXPECT_EQ(MarkLogLine(log, "missing"), std::nullopt);
  EXPECT_EQ(log, (std::vector<std::string>{"data.txt   成功下载!", "a.txt   成功升级!", "p.rar   成功升级!",
                                           "p.rar   成功升级!"}));
}

// Journals as a crash can leave them: the next run undoes a staging, and
// finishes the renames only once the journal says every file was staged (a
// cut-off mark does not count). A line whose staged name is not one staging
// could give its destination moves and removes nothing.
TEST(PatchfetchInstallJournal, FinishesOrUndoesWhatTheJournalRecords) {
  // A journal line is the staged path, a tab and the destination. The staged name is a dot, the
  // destination's own name, ".pf-" and six characters.
  const std::string entry = "d/.a.txt.pf-Abc123\td/a.txt\n";
  struct Case {
    const char* name;
    std::string journal;
    const char* a;  // d/a.txt afterwards
    // Whether the staged file survives: it is gone after a rename and after an undo, but stays
    // when no usable line of the journal names it. The last row has three unusable lines: a
    // visible file as the source, a suffix of five characters, and a staged name of a.txt paired
    // with b.txt.
    bool staged_left;
    const char* logged;
  } cases[] = {
      {"staging", "staging\n" + entry, "old", false, "上次中断的安装已撤销"},
      {"renaming", "staging\n" + entry + "renaming\n", "new", false, "d/a.txt   已完成上次中断的安装"},
      {"mark cut off", "staging\n" + entry + "renam", "old", false, "上次中断的安装已撤销"},
      {"phase first, as older builds wrote", "renaming\n" + entry, "new", false, "d/a.txt   已完成上次中断的安装"},
      // Builds before the phases wrote only the pairs, just before the renames.
      {"pairs only, as the first builds wrote", entry, "new", false, "d/a.txt   已完成上次中断的安装"},
      {"empty", "", "old", true, "上次中断的安装已撤销"},
      {"not a staged name", "staging\nd/a.txt\td/b.txt\nd/.a.txt.pf-Abc12\td/a.txt\nd/.a.txt.pf-Abc123\td/b.txt\nrenaming\n",
       "old", true, "安装记录中有无法使用的一行"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    test::write_file(dir.path() / "d" / "a.txt", "old");
    // The staged file is there in each case, so the outcome depends on the journal text alone.
    test::write_file(dir.path() / "d" / ".a.txt.pf-Abc123", "new");
    test::write_file(dir.path() / kJournalName, c.journal);
    const auto log = finish_interrupted_install(dir.path());
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(c.logged) != l.npos; }))
        << ::testing::PrintToString(log);
    EXPECT_EQ(test::read_file(dir.path() / "d" / "a.txt"), c.a);
    EXPECT_EQ(fs::exists(dir.path() / "d" / ".a.txt.pf-Abc123"), c.staged_left);
    // Only the unusable lines name b.txt, so its existence would mean that one of them was carried
    // out.
    EXPECT_FALSE(fs::exists(dir.path() / "d" / "b.txt"));
    // The journal goes even when a line was unusable; otherwise it would be worked through again
    // at the next start.
    EXPECT_FALSE(fs::exists(dir.path() / kJournalName));
  }
}

// The journal names a staged file before it exists, so neither may replace
// anything: not the journal of an install still unfinished, not a file that
// took the staged name meanwhile. The installed file keeps its mode.
TEST(PatchfetchInstallJournal, StagingReplacesNoFileAndNoJournal) {
  TempDir dir;
  const fs::path destination = dir.path() / "a.txt";
  const fs::path source = dir.path() / "download";
  test::write_file(destination, "old");
  // Destination and source get different modes, so the check at the end can tell which of them the
  // installed file took over.
  fs::permissions(destination, fs::perms::owner_all);
  test::write_file(source, "new");
  fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write);
  // Choosing the name creates nothing. That lets the journal be written first, so a crash at a
  // later point leaves no staged file that is not on record.
  const PendingRename rename{staged_name_for(destination), destination};
  EXPECT_FALSE(fs::exists(rename.staged));

  begin_staging(dir.path(), {rename});
  const std::string journal = test::read_file(dir.path() / kJournalName);
  EXPECT_NE(journal.find(rename.staged.filename().string()), std::string::npos) << journal;
  // The journal of the first install is still there, so a second one must fail instead of
  // overwriting it, which would lose the record of the first.
  EXPECT_THROW(begin_staging(dir.path(), {{staged_name_for(source), source}}), std::system_error);
  EXPECT_EQ(test::read_file(dir.path() / kJournalName), journal);

  test::write_file(rename.staged, "not ours");
  EXPECT_THROW(stage(source, rename), std::system_error);
  EXPECT_EQ(test::read_file(rename.staged), "not ours");
  // Clears the stranger's file away so that the same staged name can be used for the real run.
  fs::remove(rename.staged);

  stage(source, rename);
  // Renames the staged file over the destination and then has no more need of the journal, which
  // must be gone afterwards.
  commit_renames(dir.path(), {rename});
  EXPECT_EQ(test::read_file(destination), "new");
  EXPECT_EQ(fs::status(destination).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(rename.staged));
  EXPECT_FALSE(fs::exists(dir.path() / kJournalName));
}

TEST(PatchfetchSignature, VerifiesOnlyTheSignedBytesWithTheRightKey) {
  KeyPair pair = generate_key_pair();
  KeyPair other = generate_key_pair();
  const std::string manifest = "<R><FILES/></R>";
  const std::string sig = sign(manifest, pair.secret_key);
  // nullopt means the signature holds; the checks below change one input at a time: the text, the
  // key, and the signature.
  EXPECT_EQ(signature_problem(manifest, sig, pair.public_key), std::nullopt);
  EXPECT_NE(signature_problem(manifest + " ", sig, pair.public_key), std::nullopt);
  EXPECT_NE(signature_problem(manifest, sig, other.public_key), std::nullopt);
  EXPECT_NE(signature_problem(manifest, "", pair.public_key), std::nullopt);
  std::string flipped = sig;
  // Picks a digit that differs from the present one, so the signature is changed whatever its
  // first character is.
  flipped[0] = flipped[0] == '0' ? '1' : '0';
  EXPECT_NE(signature_problem(manifest, flipped, pair.public_key), std::nullopt);
}

}  // namespace
}  // namespace lh::patchfetch
