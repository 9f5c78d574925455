// patchfetch-manifest FOLDER [--remark TEXT] [--rar PACKAGE[=FILE,...]]... [--sign KEYFILE [--release N]]
// patchfetch-manifest --keygen KEYFILE
//
// Writes FOLDER/KelCostProjUpgradeYgz.xml for the files of FOLDER (and, with
// --sign, the signature file beside it). A signed manifest carries its
// release number: N, or one more than the last release signed with the key
// (kept in KEYFILE.release); installations refuse a release older than the
// one they have. --keygen writes a new secret key to
// KEYFILE (readable by its owner only) and the public key, for the setting
// Server/PublicKey, to KEYFILE.pub and standard output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <iostream>
#include <string_view>

#include "patchfetch/core/atomic_file.h"
#include "patchfetch/core/engine.h"
#include "patchfetch/core/release_state.h"
#include "patchfetch/core/signature.h"
#include "patchfetch/manifest_tool/publish.h"
#include "platform/install/program_info.h"

namespace fs = std::filesystem;
using namespace lh::patchfetch;

namespace {

constexpr const char* kUsage =
    "usage: patchfetch-manifest FOLDER [--remark TEXT] [--rar PACKAGE[=FILE,...]]... [--sign KEYFILE [--release N]]\n"
    "       patchfetch-manifest --keygen KEYFILE\n";

constexpr const char* kHelp =
    "usage: patchfetch-manifest FOLDER [--remark TEXT] [--rar PACKAGE[=FILE,...]]... [--sign KEYFILE [--release N]]\n"
    "       patchfetch-manifest --keygen KEYFILE\n"
    "Writes FOLDER/KelCostProjUpgradeYgz.xml, the upgrade server's manifest of the files of\n"
    "FOLDER (paths with \\ separators, lower-case MD5), for the online upgrader (patchfetch).\n"
    "Serve FOLDER as the FTP account's home folder.\n"
    "\n"
    "Options:\n"
    "  --remark TEXT        the release notes shown before an upgrade\n"
    "  --rar PACKAGE[=FILES] a RAR package: every member it holds is listed, to unpack into\n"
    "                       the package's own folder, with digests taken from the archive;\n"
    "                       FILES (comma-separated) must be among its members\n"
    "  --sign KEYFILE       signs the manifest (KelCostProjUpgradeYgz.xml.sig beside it)\n"
    "  --release N          the release number signed (default: one more than the last one\n"
    "                       signed with the key, kept in KEYFILE.release)\n"
    "  --keygen KEYFILE     writes a new secret key (owner-only) and prints the public key,\n"
    "                       also written to KEYFILE.pub, for Server/PublicKey of patchfetch.ini\n"
    "  --help, --version    this text; the suite's version\n"
    "\n"
    "Files:\n"
    "  /usr/lib/ledgerhub-suite/patchfetch-rarex  the extractor that reads RAR packages\n"
    "\n"
    "Exit status: 0 when the manifest was written, 1 on an error, 2 for a bad command line.\n";

std::string read_text(const fs::path& file) {
  std::string text;
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) throw PublishError("cannot read " + file.string());
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, got);
  std::fclose(f);
  return text;
}

// The release to sign: `asked` when given (it must not go back), else one
// more than the last one signed with the key.
std::uint64_t next_release(const fs::path& key_file, std::optional<std::uint64_t> asked) {
  const fs::path counter = key_file.string() + ".release";
  std::uint64_t last = 0;
  if (fs::exists(counter)) {
    const std::string text = read_text(counter);
    auto release = parse_release(std::string_view(text).substr(0, text.find('\n')));
    if (!release) throw PublishError(counter.string() + " holds no release number");
    last = *release;
  }
  if (asked && *asked < last)
    throw PublishError("release " + std::to_string(*asked) + " is older than release " + std::to_string(last) +
                       ", already signed with this key");
  return asked ? *asked : last + 1;
}

int keygen(const fs::path& key_file) {
  KeyPair pair = generate_key_pair();
  const std::string secret = to_hex(pair.secret_key.data(), pair.secret_key.size()) + "\n";
  const std::string public_hex = to_hex(pair.public_key.data(), pair.public_key.size());
  // Created owner-only before the key is written into it.
  int fd = ::open(key_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw PublishError("cannot create " + key_file.string() + " (it must not exist yet)");
  bool written = ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
  written = ::fsync(fd) == 0 && written;
  ::close(fd);
  if (!written) throw PublishError("cannot write " + key_file.string());
  write_file_atomically(key_file.string() + ".pub", public_hex + "\n");
  std::cout << public_hex << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto answered = lh::install::answer_help_or_version(argc, argv, "patchfetch-manifest", kHelp, std::cout))
    return *answered;
  try {
    if (argc == 3 && std::string_view(argv[1]) == "--keygen") return keygen(argv[2]);
    if (argc < 2 || std::string_view(argv[1]).rfind("--", 0) == 0) {
      std::cerr << kUsage;
      return 2;
    }
    const fs::path folder = argv[1];
    std::string remark;
    std::vector<Package> packages;
    fs::path key_file;
    std::optional<std::uint64_t> asked_release;
    for (int i = 2; i < argc; ++i) {
      std::string_view arg = argv[i];
      if (i + 1 >= argc) {
        std::cerr << kUsage;
        return 2;
      }
      if (arg == "--remark") remark = argv[++i];
      else if (arg == "--rar") packages.push_back(parse_package_option(argv[++i]));
      else if (arg == "--sign") key_file = argv[++i];
      else if (arg == "--release") {
        const std::string_view text = argv[++i];
        asked_release = parse_release(text);
        if (!asked_release) throw PublishError("--release wants a decimal number, not \"" + std::string(text) + "\"");
      }
      else {
        std::cerr << kUsage;
        return 2;
      }
    }
    if (asked_release && key_file.empty()) throw PublishError("--release numbers signed manifests: give --sign too");
    SecretKey secret{};
    if (!key_file.empty() && !from_hex(read_text(key_file), secret.data(), secret.size()))
      throw PublishError(key_file.string() + " holds no secret key");
    std::optional<std::uint64_t> release;
    if (!key_file.empty()) release = next_release(key_file, asked_release);

    // Beside the tool in a build tree, in the suite's folder when installed.
    fs::path extractor = fs::read_symlink("/proc/self/exe").parent_path() / kExtractorName;
    if (!fs::exists(extractor)) extractor = PF_INSTALLED_EXTRACTOR;
    const std::string xml = write_manifest(remark, collect_entries(folder, packages, extractor), release);
    write_file_atomically(folder / kManifestName, xml);
    if (!key_file.empty()) {
      write_file_atomically(folder / kSignatureName, sign(xml, secret));
      write_file_atomically(key_file.string() + ".release", std::to_string(*release) + "\n");
      std::cout << "release " << *release << "\n";
    } else {
      fs::remove(folder / kSignatureName);  // a stale signature would not match
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "patchfetch-manifest: " << e.what() << "\n";
    return 2;
  }
}
