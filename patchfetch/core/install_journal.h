#pragma once
// Installing several files as one step. The journal names every staged file
// beside its destination before it is written; once all are written in full,
// the journal says so, and only then are the files renamed into place. The
// next run reads a journal a crash left behind: while staging it removes the
// staged files (nothing was installed), during the renames it finishes them
// (the files are checked already, so finishing is always safe).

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

// Records that the staged files are about to be written (paths inside
// program_dir). Throws std::system_error.
void begin_staging(const std::filesystem::path& program_dir, const std::vector<PendingRename>& renames);

// Removes the staged files and the journal: the install is given up.
void abandon_staging(const std::filesystem::path& program_dir, const std::vector<PendingRename>& renames);

// Renames every pair into place. `between` runs after each rename (tests
// crash there). Throws std::system_error when a rename fails; the journal
// then stays for the next run.
void commit_renames(const std::filesystem::path& program_dir, const std::vector<PendingRename>& renames,
                    const std::function<void()>& between = {});

// Undoes an interrupted staging or finishes interrupted renames, then
// removes the journal. Returns log lines (empty when there was nothing).
std::vector<std::string> finish_interrupted_install(const std::filesystem::path& program_dir);

}  // namespace lh::patchfetch
