#pragma once
// The list of files to fetch (the records of "cdsFiles"): one record per
// manifest entry whose installed copy differs from the server's.

#include <string>
#include <vector>

namespace lh::patchfetch {

struct FileRecord {
  std::string name;      // "文件名": the entry's "MC", "\"-separated, UTF-8
  std::string digest;    // "哈希值": the entry's "VALUE"
  std::string package;   // "压缩名": the entry's "RarFile", or empty

  // The package name: "压缩名" when set, else "文件名".
  const std::string& package_name() const { return package.empty() ? name : package; }
};

using FileList = std::vector<FileRecord>;

}  // namespace lh::patchfetch
