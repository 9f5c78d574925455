#pragma once
// Free space on the disk of a folder, for the margin a download must leave:
// a full disk fails writes everywhere, the installed programs' included.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lh::patchfetch {

// Bytes an unprivileged process may still write there; nullopt when the
// file system does not say.
std::optional<std::uint64_t> free_bytes(const std::filesystem::path& folder);
std::optional<std::uint64_t> free_bytes(int fd);

// "4 KB", "64 MB", for messages.
std::string size_text(std::uint64_t bytes);

// Why a download of `name` stopped (or never started) for want of space.
std::string disk_short_message(const std::string& name, std::uint64_t margin);

}  // namespace lh::patchfetch
