#pragma once
// Which manifest entries must be fetched: with a local manifest its entries
// are trusted (an entry that changed, or a file that is gone, is fetched);
// without one every installed file's digest is compared with "VALUE".

#include <filesystem>

#include "patchfetch/core/file_list.h"
#include "patchfetch/core/manifest.h"

namespace lh::patchfetch {

// In the server manifest's order. Linear in the entries: local entries are
// looked up through an index, not by a walk of the local manifest.
FileList files_to_fetch(const std::filesystem::path& program_dir, const Manifest& server, const Manifest* local);

}  // namespace lh::patchfetch
