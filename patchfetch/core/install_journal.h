#pragma once
// Installing several files as one step. The staged name of every file is
// chosen first, and the journal naming them all is on disk before the first
// staged file is created; once all are written in full, the journal says so,
// and only then are the files renamed into place. A crash at any moment thus
// leaves nothing the journal does not name. The next run reads a journal a
// crash left behind: while staging it removes the staged files (nothing was
// installed), during the renames it finishes them (the files are checked
// already, so finishing is always safe).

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

// An unused temporary name beside `destination` for its new content. The
// file is not created: stage() does that once the journal names it.
std::filesystem::path staged_name_for(const std::filesystem::path& destination);

// Writes the journal naming the staged files (paths inside program_dir) and
// flushes it to disk. Never replaces a journal that is there already: that
// one records an install not yet finished or undone. Throws std::system_error.
void begin_staging(const std::filesystem::path& program_dir, const std::vector<PendingRename>& renames);

// Puts `source` at the staged name, which must not exist yet: moved when it
// can be, else copied. It takes the permission bits of the file it is to
// replace (a program file stays executable) and is flushed to disk. Throws
// std::system_error; then nothing of it is left at the staged name.
void stage(const std::filesystem::path& source, const PendingRename& rename);

// Removes the files stage() made and the journal: the install is given up.
void abandon_staging(const std::filesystem::path& program_dir, const std::vector<PendingRename>& staged);

// Renames every pair into place. `between` runs after each rename (tests
// crash there). Throws std::system_error when a rename fails; the journal
// then stays for the next run.
void commit_renames(const std::filesystem::path& program_dir, const std::vector<PendingRename>& renames,
                    const std::function<void()>& between = {});

// Undoes an interrupted staging or finishes interrupted renames, then
// removes the journal. Returns log lines (empty when there was nothing).
std::vector<std::string> finish_interrupted_install(const std::filesystem::path& program_dir);

}  // namespace lh::patchfetch
