#pragma once
// Installing several files as one step. Every file is first written in full
// beside its destination; the journal then lists each pair, and only then are
// the files renamed into place. A crash during the renames leaves the journal
// behind, and the next run finishes the renames it lists: the files are
// already checked, so finishing is always safe and never mixes two releases
// for longer than one interrupted run.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lh::patchfetch {

inline constexpr const char* kJournalName = "patchfetch.journal";

struct PendingRename {
  std::filesystem::path staged;       // a checked file beside its destination
  std::filesystem::path destination;
};

// A temporary name beside `destination` for its new content.
std::filesystem::path staged_name_for(const std::filesystem::path& destination);

// Renames every pair into place under the journal program_dir/kJournalName.
// `between` runs after each rename (tests crash there). Throws
// std::system_error when a rename fails; the journal then stays for the next
// run. Paths must lie inside program_dir.
void commit_renames(const std::filesystem::path& program_dir, const std::vector<PendingRename>& renames,
                    const std::function<void()>& between = {});

// Finishes what an interrupted commit_renames left: renames each listed file
// that is still staged, then removes the journal. Returns log lines (empty
// when there was nothing to finish).
std::vector<std::string> finish_interrupted_install(const std::filesystem::path& program_dir);

}  // namespace lh::patchfetch
