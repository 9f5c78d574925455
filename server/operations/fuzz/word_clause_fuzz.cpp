// The keyword text of the search over several columns on arbitrary bytes:
// whatever the client types, the clause it becomes holds its words only
// inside quoted literals (no parameter marker, no text outside the groups)
// and has one group per parsed word.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/sql/sql_markers.h"
#include "server/operations/sub_item_pages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lh::server::operations;
  std::string keywords(reinterpret_cast<const char*>(data), size);
  std::string clause = BuildWordMatchClause(keywords);
  std::size_t words = parsed_word_list(keywords).size();
  if (!lh::sql::parse_markers(clause).markers.empty()) std::abort();
  // Outside the literals only the fixed text of the groups remains.
  std::string outside;
  bool in_literal = false;
  for (char c : clause) {
    if (c == '\'') in_literal = !in_literal;
    else if (!in_literal) outside += c;
  }
  if (in_literal) std::abort();
  const std::string group = "(UPPER(a.Name) Like  or a.code Like  or UPPER(a.namejp) like  or a.Unit like )";
  std::string expected;
  for (std::size_t i = 0; i < words; ++i) expected += (i ? " and " : "") + group;
  if (outside != expected) std::abort();
  return 0;
}
