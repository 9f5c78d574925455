/*
 * Walks the server manifest once and lists the entries whose files need fetching. The index of
 * local entries holds views into `local`, so that manifest must stay unchanged during the call.
 */
#include "patchfetch/core/compare.h"

#include <string_view>
#include <unordered_map>

#include "common/file_digest.h"
#include "patchfetch/core/relative_path.h"

namespace lh::patchfetch {

FileList files_to_fetch(const std::filesystem::path& program_dir, const Manifest& server, const Manifest* local) {
  // The first local entry of each "MC", as the manifest is searched from the top.
  std::unordered_map<std::string_view, std::string_view> local_values;
  if (local) {
    local_values.reserve(local->entries.size());
    // emplace ignores a key already present, so the first of several equal entries wins.
    for (const auto& entry : local->entries) local_values.emplace(entry.mc, entry.value);
  }
  FileList files;
  for (const auto& entry : server.entries) {
    const std::filesystem::path file = program_dir / to_local(entry.mc);
    bool fetch;
    if (local) {
      auto old = local_values.find(entry.mc);
      fetch = old == local_values.end() || !std::filesystem::exists(file) || old->second != entry.value;
    } else {
      // The existence test comes first, so a missing file is never hashed.
      fetch = !std::filesystem::exists(file) || FileMd5Hex(file) != entry.value;
    }
    if (fetch) files.push_back({entry.mc, entry.value, entry.rar_file});
  }
  return files;
}

}  // namespace lh::patchfetch
