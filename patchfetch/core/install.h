#pragma once
// Installing the downloaded files into the program folder. Nothing reaches
// the program folder unchecked: a plain file must have the digest its entry
// names; a package must unpack whole, and only its members that the manifest
// lists for it are installed, each with its listed digest (the archive itself
// carries no digest, so a member the manifest does not vouch for is left
// out). A package is installed whole or not at all: every member is checked
// and written beside its destination before the first is renamed into place.
// A plain file goes the same way, so a crash leaves nothing half-done that
// the next run does not clean up (see install_journal.h).

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "patchfetch/core/engine.h"
#include "patchfetch/core/file_list.h"
#include "patchfetch/core/manifest.h"

namespace lh::patchfetch {

// The manifest's entries by package ("RarFile"), then by path ("MC").
using PackageMembers = std::map<std::string, std::map<std::string, const ManifestEntry*>>;
PackageMembers members_by_package(const Manifest& manifest);

struct InstallContext {
  std::filesystem::path program_dir;
  std::filesystem::path staging_dir;
  std::filesystem::path extractor;
  const PackageMembers* members = nullptr;  // what each package may deliver, with the digests
  // Called at each step of installing a package or file, in this order:
  // "named" (staged names chosen), "journaled" (the journal is on disk),
  // "staged" after each file, "renamed" after each file. Tests crash there.
  std::function<void(const char* step)> install_step = nullptr;
};

struct InstallOutcome {
  bool installed = false;
  bool left_out = false;               // the package held members the manifest does not list
  std::vector<std::string> log_lines;  // why not, or what was left out
  std::optional<Message> message;      // a message box the failure calls for
};

// InstallFile: installs the download `staged` of `package_name` (a path
// relative to the program folder, "\" separated): a plain file, or a RAR
// package that must deliver the file of every record in `wanted`.
InstallOutcome InstallFile(const InstallContext& context, const std::filesystem::path& staged,
                           const std::string& package_name, const std::vector<const FileRecord*>& wanted);

// MarkLogLine: marks the download line of the package as upgraded. Returns
// the index of the changed line, nullopt when no line names the package.
std::optional<std::size_t> MarkLogLine(std::vector<std::string>& log, const std::string& package_name);

// DeleteFolder: removes the folder and everything in it; true on success.
bool DeleteFolder(const std::filesystem::path& folder);

inline const char* const kDownloadedSuffix = "   成功下载!";
inline const char* const kUpgradedSuffix = "   成功升级!";

}  // namespace lh::patchfetch
