/*
 * Splitting takes two passes: the first rewrites each separator match as CR LF and copies
 * double-byte characters whole, the second cuts the result at line breaks. After the first pass a
 * separator and a line break already in the text look the same, so both split alike.
 */
#include "server/helpers/split_to_lines.h"

namespace lh {
namespace {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool MatchesIgnoringCase(std::string_view text, std::size_t at, std::string_view separator) {
  if (text.size() - at < separator.size()) return false;
  for (std::size_t i = 0; i < separator.size(); ++i) {
    if (AsciiUpper(text[at + i]) != AsciiUpper(separator[i])) return false;
  }
  return true;
}

// A GBK lead byte starts a two-byte character whose second byte may look like
// an ASCII letter; a match must not begin there.
bool IsLeadByte(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte >= 0x81 && byte <= 0xfe;
}

std::string ReplaceIgnoringCase(std::string_view text, std::string_view separator, std::string_view replacement) {
  std::string result;
  result.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    // An empty separator would match everywhere without moving at forward, and the loop would
    // never end.
    if (!separator.empty() && MatchesIgnoringCase(text, at, separator)) {
      result += replacement;
      at += separator.size();
    } else {
      // A lead byte that ends the text has no second byte and is copied alone.
      std::size_t width = IsLeadByte(text[at]) && at + 1 < text.size() ? 2 : 1;
      result += text.substr(at, width);
      at += width;
    }
  }
  return result;
}

std::vector<std::string> SplitAtLineBreaks(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(at, end - at));
    at = end;
    // CR LF is one break, but LF CR is two: "a\n\rb" gives "a", "", "b".
    if (at < text.size() && text[at] == '\r') ++at;
    if (at < text.size() && text[at] == '\n') ++at;
  }
  return lines;
}

}  // namespace

std::vector<std::string> SplitToLines(std::string_view text, std::string_view separator) {
  return SplitAtLineBreaks(ReplaceIgnoringCase(text, separator, "\r\n"));
}

}  // namespace lh
