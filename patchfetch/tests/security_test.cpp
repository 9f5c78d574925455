// Transport security: explicit TLS against vsftpd with a certificate made
// for the test, RequireTls against a plain server, and signed manifests.
#include <gtest/gtest.h>

#include "patchfetch/core/signature.h"
#include "patchfetch/tests/upgrade_fixture.h"

namespace lh::patchfetch::test {
namespace {

namespace fs = std::filesystem;

TEST(PatchfetchTls, UsesTlsWhenOfferedAndRefusesPlainWhenRequired) {
  Installation inst;
  TempDir work;
  make_certificate(work.path() / "cert.pem", work.path() / "key.pem");
  inst.serve("a.txt", "over tls");
  inst.publish({{"a.txt", md5_of("over tls"), ""}});
  auto tls = FtpServerProcess::vsftpd(inst.server_root(), work.path() / "vsftpd", work.path() / "cert.pem",
                                      work.path() / "key.pem");
  auto plain = FtpServerProcess::python(inst.server_root());
  const std::string ca = "CaFile=" + (work.path() / "cert.pem").string() + "\r\n";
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

struct Tamper {
  const char* name;
  std::function<void(Installation&, const KeyPair&)> after_signing;
  Outcome outcome;
};
void PrintTo(const Tamper& value, std::ostream* out) { *out << value.name; }

class PatchfetchSignedManifest : public ::testing::TestWithParam<Tamper> {};

TEST_P(PatchfetchSignedManifest, InstallsOnlyWhatTheKeyVouchesFor) {
  const Tamper& tamper = GetParam();
  Installation inst;
  KeyPair key = generate_key_pair();
  inst.serve("a.txt", "signed content");
  inst.install("a.txt", "old");
  inst.publish({{"a.txt", md5_of("signed content"), ""}});
  write_file(inst.server_root() / kSignatureName, sign(read_file(inst.server_root() / kManifestName), key.secret_key));
  tamper.after_signing(inst, key);
  auto server = FtpServerProcess::python(inst.server_root());
  inst.configure(server.host(), "PublicKey=" + to_hex(key.public_key.data(), key.public_key.size()) + "\r\n");

  RecordingObserver observer;
  auto run = inst.run(observer, "");
  Outcome outcome = run.download ? *run.download : run.check.outcome;
  EXPECT_EQ(outcome, tamper.outcome) << ::testing::PrintToString(observer.log);
  EXPECT_EQ(read_file(inst.installed("a.txt")), outcome == Outcome::upgraded ? "signed content" : "old");
  if (outcome == Outcome::bad_manifest) {
    // Said even in the silent mode, with the reason.
    ASSERT_EQ(observer.asked_ids(), std::vector<MessageId>{MessageId::bad_signature});
    EXPECT_FALSE(fs::exists(inst.program_dir() / kManifestName));
  }
  EXPECT_FALSE(inst.staging_left());
}

INSTANTIATE_TEST_SUITE_P(
    Tampering, PatchfetchSignedManifest,
    ::testing::Values(
        Tamper{"untouched", [](Installation&, const KeyPair&) {}, Outcome::upgraded},
        Tamper{"manifest_changed",
               [](Installation& i, const KeyPair&) {
                 i.serve("a.txt", "evil");
                 i.publish({{"a.txt", md5_of("evil"), ""}});
               },
               Outcome::bad_manifest},
        Tamper{"file_changed", [](Installation& i, const KeyPair&) { i.serve("a.txt", "evil"); }, Outcome::incomplete},
        Tamper{"signature_missing", [](Installation& i, const KeyPair&) { fs::remove(i.server_root() / kSignatureName); },
               Outcome::bad_manifest},
        Tamper{"signed_with_another_key",
               [](Installation& i, const KeyPair&) {
                 KeyPair other = generate_key_pair();
                 write_file(i.server_root() / kSignatureName,
                            sign(read_file(i.server_root() / kManifestName), other.secret_key));
               },
               Outcome::bad_manifest},
        Tamper{"signature_garbage",
               [](Installation& i, const KeyPair&) { write_file(i.server_root() / kSignatureName, "garbage"); },
               Outcome::bad_manifest}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Limits on what the server sends -----------------------------------------

struct Oversized {
  const char* name;
  bool manifest;  // else the signature
  const char* said;
};
void PrintTo(const Oversized& value, std::ostream* out) { *out << value.name; }

class PatchfetchOversized : public ::testing::TestWithParam<Oversized> {};

// Refused while it arrives, as a bad manifest; nothing is stored.
TEST_P(PatchfetchOversized, ManifestOrSignatureOverItsLimitIsABadManifest) {
  const Oversized& c = GetParam();
  Installation inst;
  KeyPair key = generate_key_pair();
  inst.serve("a.txt", "new");
  inst.install("a.txt", "old");
  if (c.manifest) {
    std::string xml = write_manifest("notes", {{"a.txt", md5_of("new"), ""}});
    xml.insert(xml.find("<UPGRADEWJ"), "<!--" + std::string(17 << 20, 'x') + "-->\n");
    inst.publish_raw(xml);
  } else {
    inst.publish({{"a.txt", md5_of("new"), ""}});
  }
  const std::string signature = sign(read_file(inst.server_root() / kManifestName), key.secret_key);
  write_file(inst.server_root() / kSignatureName, c.manifest ? signature : signature + std::string(5000, ' '));
  // Without a size answer, only the bytes themselves can stop the transfer.
  auto server = FtpServerProcess::python(inst.server_root(), {"--no-size"});
  inst.configure(server.host(), "PublicKey=" + to_hex(key.public_key.data(), key.public_key.size()) + "\r\n");

  RecordingObserver observer;
  auto run = inst.run(observer, "");
  EXPECT_EQ(run.check.outcome, Outcome::bad_manifest);
  ASSERT_EQ(observer.asked.size(), 1u);
  EXPECT_EQ(observer.asked[0].id, c.manifest ? MessageId::bad_server_manifest : MessageId::bad_signature);
  EXPECT_TRUE(observer.log_mentions(c.said)) << ::testing::PrintToString(observer.log);
  EXPECT_EQ(read_file(inst.installed("a.txt")), "old");
  EXPECT_FALSE(fs::exists(inst.program_dir() / kManifestName));
  EXPECT_FALSE(inst.staging_left());
  EXPECT_FALSE(fs::exists(inst.program_dir() / (std::string(kTempManifestName) + ".sig")));
}

INSTANTIATE_TEST_SUITE_P(Limits, PatchfetchOversized,
                         ::testing::Values(Oversized{"manifest_over_16_mib", true, "超过 16 MB"},
                                           Oversized{"signature_over_4_kib", false, "超过 4 KB"}),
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
    for (const auto& item : fs::recursive_directory_iterator(inst.program_dir()))
      EXPECT_EQ(item.path().filename().string().rfind(".", 0), std::string::npos) << item.path();
  }
}

}  // namespace
}  // namespace lh::patchfetch::test
