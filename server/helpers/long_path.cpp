/*
 * Returns a path unchanged if it exists, cut at its first zero byte, and an empty path if the
 * lookup finds nothing or fails.
 */
#include "server/helpers/long_path.h"

#include <string>
#include <system_error>

namespace lh {

std::filesystem::path GetLongPath(const std::filesystem::path& path) {
  std::string text = path.string();
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  if (text.empty()) return {};
  std::error_code error;
  if (!std::filesystem::exists(text, error)) return {};
  return text;
}

}  // namespace lh
