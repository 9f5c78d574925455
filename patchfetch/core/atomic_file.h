#pragma once
// Replacing a file so that a crash at any moment leaves either the old or the
// new content, never a mix: the new content goes to a temporary file in the
// same folder, is flushed to disk, and is renamed over the old name.

#include <filesystem>
#include <string_view>

namespace lh::patchfetch {

// Writes `bytes` as `file`. Keeps the permission bits of the file it replaces
// (a program file stays executable). Throws std::system_error naming the
// file; on failure the old file is untouched and no temporary is left.
void write_file_atomically(const std::filesystem::path& file, std::string_view bytes);

// Flushes a folder's entries (after a rename into it).
void sync_folder(const std::filesystem::path& folder);

}  // namespace lh::patchfetch
