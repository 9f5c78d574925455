// Transport security: explicit TLS against vsftpd with a certificate made
// for the test, RequireTls against a plain server, and signed manifests.
#include <gtest/gtest.h>

#include "patchfetch/core/release_state.h"
#include "patchfetch/core/signature.h"
#include "patchfetch/tests/upgrade_fixture.h"

namespace lh::patchfetch::test {
namespace {

namespace fs = std::filesystem;

TEST(PatchfetchTls, UsesTlsWhenOfferedAndRefusesPlainWhenRequired) {
  Installation inst;
  // Declared before the servers, so it is destroyed after them: vsftpd is stopped before its
  // certificate and configuration folder disappears.
  TempDir work;
  make_certificate(work.path() / "cert.pem", work.path() / "key.pem");
  inst.serve("a.txt", "over tls");
  inst.publish({{"a.txt", md5_of("over tls"), ""}});
  auto tls = FtpServerProcess::vsftpd(inst.server_root(), work.path() / "vsftpd", work.path() / "cert.pem",
                                      work.path() / "key.pem");
  auto plain = FtpServerProcess::python(inst.server_root());
  const std::string ca = "CaFile=" + (work.path() / "cert.pem").string() + "\r\n";
  // The login goes with the server: vsftpd takes anonymous sessions, while the python server knows
  // only upgrade with its password. A wrong login would give a failure that has nothing to do with
  // TLS.
  struct Case {
    const char* name;
    std::string host, extra, user, password;
    Outcome check;
  } cases[] = {
      // A certificate nobody vouches for is no reason to fall back to plain text.
      {"untrusted certificate", tls.host(), "", "anonymous", "", Outcome::cannot_connect},
      {"plain server, TLS required", plain.host(), "RequireTls=1\r\n" + ca, "upgrade", "secret",
       Outcome::cannot_connect},
      {"plain server, TLS not required", plain.host(), ca, "upgrade", "secret", Outcome::window_pending},
      {"TLS required and offered", tls.host(), "RequireTls=1\r\nPassive=1\r\n" + ca, "anonymous", "",
       Outcome::window_pending},
  };
  for (const auto& c : cases) {
    // Rewrites the settings before the engine is built. The last case's settings stay in place for
    // the full run below, so the case that requires TLS must remain last.
    inst.configure(c.host, c.extra, c.user, c.password);
    RecordingObserver observer;
    UpgradeEngine engine({inst.program_dir(), PF_RAREX}, {}, observer);
    EXPECT_EQ(engine.CheckUpgrade("").outcome, c.check) << c.name << ::testing::PrintToString(observer.log);
  }
  // The whole run over TLS, data connections included.
  RecordingObserver observer;
  EXPECT_EQ(inst.run(observer).download, Outcome::upgraded);
  EXPECT_EQ(read_file(inst.installed("a.txt")), "over tls");
}

// One way of spoiling a signed release, with the result it must lead to. message and logged are
// looked at only when outcome is bad_manifest, so the other cases leave them at their defaults.
struct Tamper {
  const char* name;
  std::function<void(Installation&, const KeyPair&)> after_signing;
  Outcome outcome;
  MessageId message = MessageId::bad_signature;  // for a bad manifest
  const char* logged = "";
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Tamper; without it a failing case would be shown as raw bytes.
void PrintTo(const Tamper& value, std::ostream* out) { *out << value.name; }

class PatchfetchSignedManifest : public ::testing::TestWithParam<Tamper> {};

TEST_P(PatchfetchSignedManifest, InstallsOnlyWhatTheKeyVouchesFor) {
  const Tamper& tamper = GetParam();
  Installation inst;
  KeyPair key = generate_key_pair();
  inst.serve("a.txt", "signed content");
  inst.install("a.txt", "old");
  inst.publish({{"a.txt", md5_of("signed content"), ""}});
  // Signs the exact bytes of the manifest on disk, so it must follow publish. a.txt is covered
  // only through its MD5 in the manifest, which is why file_changed ends as incomplete and not as
  // bad_manifest.
  write_file(inst.server_root() / kSignatureName, sign(read_file(inst.server_root() / kManifestName), key.secret_key));
  tamper.after_signing(inst, key);
  // Without a size answer, only the bytes themselves can stop an oversized transfer.
  auto server = FtpServerProcess::python(inst.server_root(), {"--no-size"});
  inst.configure(server.host(), "PublicKey=" + to_hex(key.public_key.data(), key.public_key.size()) + "\r\n");

  RecordingObserver observer;
  auto run = inst.run(observer, "");
  // A run refused at the check has no download outcome, so the check's own outcome is taken and
  // one comparison serves both stages.
  Outcome outcome = run.download ? *run.download : run.check.outcome;
  EXPECT_EQ(outcome, tamper.outcome) << ::testing::PrintToString(observer.log);
  EXPECT_EQ(read_file(inst.installed("a.txt")), outcome == Outcome::upgraded ? "signed content" : "old");
  if (outcome == Outcome::bad_manifest) {
    // Said even in the silent mode, with the reason.
    ASSERT_EQ(observer.asked_ids(), std::vector<MessageId>{tamper.message});
    EXPECT_TRUE(observer.log_mentions(tamper.logged)) << ::testing::PrintToString(observer.log);
    // A refused manifest must not become the local one, nor may its signature stay behind under
    // the temporary name.
    EXPECT_FALSE(fs::exists(inst.program_dir() / kManifestName));
    EXPECT_FALSE(fs::exists(inst.program_dir() / (std::string(kTempManifestName) + ".sig")));
  }
  EXPECT_FALSE(inst.staging_left());
}

INSTANTIATE_TEST_SUITE_P(
    Tampering, PatchfetchSignedManifest,
    ::testing::Values(
        Tamper{"untouched", [](Installation&, const KeyPair&) {}, Outcome::upgraded},
        Tamper{"manifest_changed",
               [](Installation& i, const KeyPair&) {
                 // File and manifest agree, so the MD5 check would pass; only the signature, still
                 // the one for the first manifest, gives the change away.
                 i.serve("a.txt", "evil");
                 i.publish({{"a.txt", md5_of("evil"), ""}});
               },
               Outcome::bad_manifest},
        Tamper{"file_changed", [](Installation& i, const KeyPair&) { i.serve("a.txt", "evil"); }, Outcome::incomplete},
        Tamper{"signature_missing", [](Installation& i, const KeyPair&) { fs::remove(i.server_root() / kSignatureName); },
               Outcome::bad_manifest},
        Tamper{"signed_with_another_key",
               [](Installation& i, const KeyPair&) {
                 // The signature fits the served manifest, but its key is not the one in
                 // PublicKey, so this fails on the key and not on the form as the garbage case
                 // does.
                 KeyPair other = generate_key_pair();
                 write_file(i.server_root() / kSignatureName,
                            sign(read_file(i.server_root() / kManifestName), other.secret_key));
               },
               Outcome::bad_manifest},
        Tamper{"signature_garbage",
               [](Installation& i, const KeyPair&) { write_file(i.server_root() / kSignatureName, "garbage"); },
               Outcome::bad_manifest},
        // A replay: signed, but older than what this installation has.
        Tamper{"older_than_the_installed_release",
               [](Installation& i, const KeyPair&) { write_file(i.program_dir() / kReleaseFileName, "3\n"); },
               Outcome::bad_manifest, MessageId::old_release, "升级版本 0 比已安装的版本 3 旧"},
        // Limits on what the server sends, enforced while it arrives.
        Tamper{"manifest_over_16_mib",
               [](Installation& i, const KeyPair&) {
                 std::string xml = read_file(i.server_root() / kManifestName);
                 // 17 << 20 is 17,825,792 bytes against a limit of 16,777,216. As a comment before
                 // the root element, the padding leaves the XML well formed, so the document
                 // itself is wrong only in its size.
                 xml.insert(xml.find("<UPGRADEWJ"), "<!--" + std::string(17 << 20, 'x') + "-->\n");
                 i.publish_raw(xml);
               },
               Outcome::bad_manifest, MessageId::bad_server_manifest, "超过 16 MB"},
        Tamper{"signature_over_4_kib",
               [](Installation& i, const KeyPair&) {
                 // The real signature comes first and 5000 spaces follow, which is over 4096
                 // whatever its own length. The old content is read before write_file truncates
                 // the file, as arguments are evaluated before the call.
                 write_file(i.server_root() / kSignatureName,
                            read_file(i.server_root() / kSignatureName) + std::string(5000, ' '));
               },
               Outcome::bad_manifest, MessageId::bad_signature, "超过 4 KB"}),
    [](const auto& info) { return std::string(info.param.name); });

// A download that would leave the disk below the margin stops, with the
// reason, and leaves nothing half-written: before the first byte when the
// server says the size, as the bytes arrive when it does not.
TEST(PatchfetchDiskMargin, ADownloadNeverEatsIntoTheMargin) {
  for (bool size_announced : {true, false}) {
    SCOPED_TRACE(size_announced ? "size announced" : "no size");
    Installation inst;
    inst.serve("big.bin", std::string(300000, 'n'));
    inst.install("big.bin", "old");
    inst.publish({{"big.bin", md5_of(std::string(300000, 'n')), ""}});
    auto server = FtpServerProcess::python(inst.server_root(),
                                           size_announced ? std::vector<std::string>{} : std::vector<std::string>{"--no-size"});
    inst.configure(server.host());
    // More than any disk has free: the margin can never be kept.
    inst.disk_margin = std::uint64_t{1} << 60;
    RecordingObserver observer;
    EXPECT_EQ(inst.run(observer).download, Outcome::failed);
    ASSERT_FALSE(observer.asked.empty());
    EXPECT_EQ(observer.asked[0].id, MessageId::transfer_failed);
    EXPECT_NE(observer.asked[0].text.find("磁盘空间不足"), std::string::npos) << observer.asked[0].text;
    EXPECT_EQ(read_file(inst.installed("big.bin")), "old");
    EXPECT_FALSE(inst.staging_left());
    // rfind with position 0 matches only at the start: .part gives 0 and fails, big.bin gives npos
    // and passes. The walk catches dot-named leftovers anywhere under the program folder, not just
    // in the staging folder.
    for (const auto& item : fs::recursive_directory_iterator(inst.program_dir()))
      EXPECT_EQ(item.path().filename().string().rfind(".", 0), std::string::npos) << item.path();
  }
}

}  // namespace
}  // namespace lh::patchfetch::test
