#pragma once
// Installing the downloaded files into the program folder. Nothing reaches
// the program folder unchecked: a plain file must have the digest its entry
// names, a package must unpack whole and every file it delivers that the
// manifest lists must have the listed digest. Each file is written beside
// its destination and renamed into place.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "patchfetch/core/engine.h"
#include "patchfetch/core/manifest.h"

namespace lh::patchfetch {

struct InstallContext {
  std::filesystem::path program_dir;
  std::filesystem::path staging_dir;
  std::filesystem::path extractor;
  const Manifest* server = nullptr;  // for the digests of files a package delivers
};

struct InstallOutcome {
  bool installed = false;
  std::vector<std::string> log_lines;  // why not, or what was left out
  std::optional<Message> message;      // a message box the failure calls for
};

// InstallFile: the staged file is staging folder + `digest` ("哈希值") + the
// file-name part of `package_name`, a path
// relative to the program folder ("\" separated), `digest` the entry's VALUE.
InstallOutcome InstallFile(const InstallContext& context, const std::string& digest,
                           const std::string& package_name);

// MarkLogLine: marks the download line of the package as upgraded. Returns
// the index of the changed line, nullopt when no line names the package.
std::optional<std::size_t> MarkLogLine(std::vector<std::string>& log, const std::string& package_name);

// DeleteFolder: removes the folder and everything in it; true on success.
bool DeleteFolder(const std::filesystem::path& folder);

inline const char* const kDownloadedSuffix = "   成功下载!";
inline const char* const kUpgradedSuffix = "   成功升级!";

}  // namespace lh::patchfetch
