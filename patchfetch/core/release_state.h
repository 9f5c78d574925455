#pragma once
// The highest release of a signed manifest this installation has installed,
// kept beside the program. A signature says who published a manifest, not
// that it is current: an older signed manifest replayed by the server is
// refused by comparing its release with this one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace lh::patchfetch {

inline constexpr const char* kReleaseFileName = "patchfetch.release";

// A release number: decimal digits and nothing else; nullopt otherwise.
std::optional<std::uint64_t> parse_release(std::string_view text);

// nullopt when none is recorded (or the file is unreadable).
std::optional<std::uint64_t> installed_release(const std::filesystem::path& program_dir);

// Records `release` unless a higher one is recorded already. Throws
// std::system_error when the file cannot be written.
void remember_release(const std::filesystem::path& program_dir, std::uint64_t release);

}  // namespace lh::patchfetch
