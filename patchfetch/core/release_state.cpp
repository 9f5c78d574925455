/*
 * Reads and records the release number kept in a text file beside the program.
 */
#include "patchfetch/core/release_state.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

#include "patchfetch/core/atomic_file.h"

namespace lh::patchfetch {

std::optional<std::uint64_t> parse_release(std::string_view text) {
  std::uint64_t release = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), release);
  // The whole text must be used up: "42" gives 42, while "42x", "-1", empty text and numbers too
  // large for 64 bits give nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return release;
}

std::optional<std::uint64_t> installed_release(const std::filesystem::path& program_dir) {
  std::ifstream in(program_dir / kReleaseFileName);
  if (!in) return std::nullopt;
  std::string text;
  std::getline(in, text);
  return parse_release(text);
}

void remember_release(const std::filesystem::path& program_dir, std::uint64_t release) {
  auto known = installed_release(program_dir);
  // With 42 recorded, 41 and 42 leave the file alone and 43 replaces it.
  if (known && *known >= release) return;
  write_file_atomically(program_dir / kReleaseFileName, std::to_string(release) + "\n");
}

}  // namespace lh::patchfetch
