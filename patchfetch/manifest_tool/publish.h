#pragma once
// Publishing an upgrade: the manifest of a folder as the upgrader reads it,
// so nobody edits the XML by hand.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "patchfetch/core/manifest.h"

namespace lh::patchfetch {

class PublishError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Package {
  std::string path;                 // the archive, relative to the folder
  std::vector<std::string> files;   // files it must deliver (relative paths); every member is listed anyway
};

// Every file of `folder` as an entry (MC with "\" separators, lower-case
// VALUE), sorted by MC; every member of a package is listed with its
// RarFile and the digest of the copy inside the archive, unpacked with
// `extractor`. Throws PublishError for a name the upgrader would refuse, a
// package that is missing, does not unpack or lacks a file it is said to
// deliver.
std::vector<ManifestEntry> collect_entries(const std::filesystem::path& folder, const std::vector<Package>& packages,
                                           const std::filesystem::path& extractor);

// "pkg\p.rar=pkg\a.dll,pkg\b.dll" -> the package and its files ("/" also
// accepted); "pkg\p.rar" alone names no file.
Package parse_package_option(const std::string& text);

}  // namespace lh::patchfetch
