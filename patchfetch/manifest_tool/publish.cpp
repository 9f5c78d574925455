/*
 * Builds the manifest entries of a folder from two sources: loose files, hashed where they lie,
 * and package members, hashed from a temporary unpacking. Both sources fill one map keyed by
 * manifest path, packages last, and that map gives the result its order. Paths are brought to
 * backslash form before they are compared, and an entry is added only after its path passes the
 * upgrader's own refusal check.
 */
#include "patchfetch/manifest_tool/publish.h"

#include <stdlib.h>

#include <algorithm>
#include <map>
#include <set>

#include "common/file_digest.h"
#include "patchfetch/core/install.h"
#include "patchfetch/core/process.h"
#include "patchfetch/core/relative_path.h"

namespace lh::patchfetch {
namespace {

namespace fs = std::filesystem;

std::string manifest_path(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

void check_path(const std::string& mc) {
  if (auto why = refuse_reason(mc)) throw PublishError("\"" + mc + "\" cannot be published: " + *why);
}

// The digests of the files inside a package, by file name.
std::map<std::string, std::string> package_digests(const fs::path& archive, const fs::path& extractor) {
  // mkdtemp replaces the X characters in place, so afterwards this string is the name of the new
  // folder.
  std::string pattern = (fs::temp_directory_path() / "patchfetch-manifest-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw PublishError("cannot create a temporary folder");
  const fs::path unpacked(pattern);
  auto run = RunAndWait(extractor, {"e", "-y", archive.string(), unpacked.string() + "/"});
  std::map<std::string, std::string> digests;
  // Digests are read before the folder is deleted, and the two failures are thrown only after
  // that, so neither leaves the unpacked files behind.
  if (run && run->exit_status == 0)
    for (const auto& item : fs::directory_iterator(unpacked))
      if (item.is_regular_file() && !item.is_symlink()) digests[item.path().filename().string()] = FileMd5Hex(item.path());
  DeleteFolder(unpacked);
  if (!run) throw PublishError("cannot start the extractor " + extractor.string());
  if (run->exit_status != 0) throw PublishError(archive.string() + " does not unpack");
  return digests;
}

}  // namespace

Package parse_package_option(const std::string& text) {
  auto eq = text.find('=');
  // Without "=", eq is npos and eq + 1 wraps to 0, which equals the size only for empty text, so a
  // bare package name passes.
  if (eq == 0 || text.empty() || eq + 1 == text.size())
    throw PublishError("--rar wants PACKAGE[=FILE,...], not \"" + text + "\"");
  Package package{manifest_path(text.substr(0, eq)), {}};
  if (eq == std::string::npos) return package;
  std::size_t start = eq + 1;
  // Empty names are skipped: "p.rar=a.dll,,b.dll" gives two files. After a trailing comma start
  // equals the size, which substr still accepts.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string file = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!file.empty()) package.files.push_back(manifest_path(file));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return package;
}

std::vector<ManifestEntry> collect_entries(const fs::path& folder_arg, const std::vector<Package>& packages,
                                           const fs::path& extractor) {
  // The extractor runs in its own folder, so every path it gets is absolute.
  const fs::path folder = fs::absolute(folder_arg);
  if (!fs::is_directory(folder)) throw PublishError(folder_arg.string() + " is not a folder");
  std::map<std::string, ManifestEntry> entries;
  std::set<std::string> package_paths;
  // Collected before the scan, so that the scan can leave the archives themselves out of the
  // entries.
  for (const auto& package : packages) package_paths.insert(package.path);

  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    // The path is relative to the folder, so only a manifest or signature at its top is skipped;
    // one in a subfolder is listed like other files.
    const std::string mc = manifest_path(fs::relative(it->path(), folder).generic_string());
    // The manifest and its signature describe the folder; they are not in it.
    if (mc == kManifestName || mc == kSignatureName) continue;
    if (package_paths.count(mc)) continue;  // fetched through its entries
    check_path(mc);
    entries[mc] = {mc, FileMd5Hex(it->path()), ""};
  }
  for (const auto& package : packages) {
    check_path(package.path);
    if (!is_rar_name(package.path)) throw PublishError(package.path + " is not a .rar package");
    const fs::path archive = folder / to_local(package.path);
    if (!fs::is_regular_file(archive)) throw PublishError(package.path + " is not in " + folder.string());
    const auto digests = package_digests(archive, extractor);
    for (const auto& file : package.files) {
      // A package unpacks into its own folder, so that is where its files land.
      if (remote_folder(file) != remote_folder(package.path))
        throw PublishError(file + " is not in the folder of " + package.path);
      // Digests are keyed by bare file name, hence the lookup without the folder.
      if (!digests.count(file_name_part(file))) throw PublishError(package.path + " holds no " + file_name_part(file));
    }
    // The upgrader installs only the members the manifest lists, so every
    // member is listed.
    const std::string folder_part = package.path.substr(0, package.path.size() - file_name_part(package.path).size());
    // For pkg\p.rar the folder part is "pkg\", so member a.dll is listed as pkg\a.dll; a package
    // at the top has an empty folder part.
    for (const auto& [name, digest] : digests) {
      const std::string file = folder_part + name;
      check_path(file);
      // Replaces the entry of a loose file with the same path, so the digest describes the copy in
      // the archive.
      entries[file] = {file, digest, package.path};
    }
  }
  std::vector<ManifestEntry> sorted;
  // The map iterates in key order, which sorts the result by MC; moving the values out leaves the
  // keys untouched.
  for (auto& [mc, entry] : entries) sorted.push_back(std::move(entry));
  return sorted;
}

}  // namespace lh::patchfetch
