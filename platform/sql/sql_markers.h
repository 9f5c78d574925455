#pragma once
// Parameter markers of SQL text: ":NAME" outside string literals, quoted
// identifiers and comments. The engine wants "?" in their place.
#include <string>
#include <string_view>
#include <vector>

namespace lh::sql {

struct ParsedSql {
  std::string engine_text;            // the text with every marker replaced by "?"
  std::vector<std::string> markers;  // marker names in order of appearance
};

ParsedSql parse_markers(std::string_view sql);

}  // namespace lh::sql
