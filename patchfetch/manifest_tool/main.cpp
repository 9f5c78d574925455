// patchfetch-manifest FOLDER [--remark TEXT] [--rar PACKAGE=FILE,...]... [--sign KEYFILE]
// patchfetch-manifest --keygen KEYFILE
//
// Writes FOLDER/KelCostProjUpgradeYgz.xml for the files of FOLDER (and, with
// --sign, the signature file beside it). --keygen writes a new secret key to
// KEYFILE (readable by its owner only) and the public key, for the setting
// Server/PublicKey, to KEYFILE.pub and standard output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string_view>

#include "patchfetch/core/atomic_file.h"
#include "patchfetch/core/engine.h"
#include "patchfetch/core/signature.h"
#include "patchfetch/manifest_tool/publish.h"

namespace fs = std::filesystem;
using namespace lh::patchfetch;

namespace {

constexpr const char* kUsage =
    "usage: patchfetch-manifest FOLDER [--remark TEXT] [--rar PACKAGE=FILE,...]... [--sign KEYFILE]\n"
    "       patchfetch-manifest --keygen KEYFILE\n";

std::string read_text(const fs::path& file) {
  std::string text;
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) throw PublishError("cannot read " + file.string());
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, got);
  std::fclose(f);
  return text;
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
    for (int i = 2; i < argc; ++i) {
      std::string_view arg = argv[i];
      if (i + 1 >= argc) {
        std::cerr << kUsage;
        return 2;
      }
      if (arg == "--remark") remark = argv[++i];
      else if (arg == "--rar") packages.push_back(parse_package_option(argv[++i]));
      else if (arg == "--sign") key_file = argv[++i];
      else {
        std::cerr << kUsage;
        return 2;
      }
    }
    SecretKey secret{};
    if (!key_file.empty() && !from_hex(read_text(key_file), secret.data(), secret.size()))
      throw PublishError(key_file.string() + " holds no secret key");

    // Beside the tool in a build tree, in the suite's folder when installed.
    fs::path extractor = fs::read_symlink("/proc/self/exe").parent_path() / kExtractorName;
    if (!fs::exists(extractor)) extractor = PF_INSTALLED_EXTRACTOR;
    const std::string xml = write_manifest(remark, collect_entries(folder, packages, extractor));
    write_file_atomically(folder / kManifestName, xml);
    if (!key_file.empty()) write_file_atomically(folder / kSignatureName, sign(xml, secret));
    else fs::remove(folder / kSignatureName);  // a stale signature would not match
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "patchfetch-manifest: " << e.what() << "\n";
    return 2;
  }
}
