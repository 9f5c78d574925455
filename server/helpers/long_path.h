#pragma once

#include <filesystem>

namespace lh {

// The long form of a path, or an empty path when it does not resolve to an
// existing entry. File systems here have no 8.3 short names, so the long form
// of a path that exists is the path itself; a zero byte ends the path.
std::filesystem::path GetLongPath(const std::filesystem::path& path);

}  // namespace lh
