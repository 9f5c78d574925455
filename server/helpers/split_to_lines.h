#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lh {

// Splits an 8-bit (code page 936) text into pieces at every occurrence of the
// separator, found without regard to the case of ASCII letters and never in
// the middle of a double-byte character. As in a string list given the whole
// text, line breaks already in the text (CR, LF or CR LF) split too, and an
// empty last piece drops out: "a b " split at " " gives {"a", "b"}, the empty
// text gives no piece. An empty separator splits only at line breaks.
std::vector<std::string> SplitToLines(std::string_view text, std::string_view separator);

}  // namespace lh
