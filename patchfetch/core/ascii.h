#pragma once
// Comparing names the way Windows does for INI keys, file names and hex
// digits: ASCII letters without regard to case, every other byte exactly.

#include <algorithm>
#include <string_view>

namespace lh::patchfetch {

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace lh::patchfetch
