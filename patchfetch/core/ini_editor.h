#pragma once
// Writing one value into an INI file the way a person would edit it: every
// other byte stays as it was (comments, blank lines, order, other keys, line
// endings, the file's encoding), so a file written by Windows tools survives.

#include <filesystem>
#include <string>
#include <string_view>

namespace lh::patchfetch {

// The text with section/key set to value. Names compare without regard to
// ASCII letter case, as Windows compares them; the first matching key of the
// first matching section is changed. A missing key is added at the end of its
// section, a missing section at the end of the text, with the text's own
// line ending.
std::string set_ini_value(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view value);

// The same on a file, rewritten atomically; a missing file is created.
void set_ini_file_value(const std::filesystem::path& file, std::string_view section, std::string_view key,
                        std::string_view value);

}  // namespace lh::patchfetch
