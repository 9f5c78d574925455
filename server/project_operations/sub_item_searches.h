#pragma once
// Quota sub-item searches that only the project object offers: by code
// prefix and name patterns, and by words over several columns. Both answer
// a packet pair: the sub-items found and their wastage rows.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/variant.h"
#include "platform/sql/query.h"

namespace lh::server::operations {

// Texts in code page 936.
struct SubItemPatterns {
  std::int32_t sysid = 0;
  std::string code_prefix;
  std::string name_prefix;
  std::string name_fragments[2];
};
// QrySubItemsLike: the sub-items of the library whose code starts with the
// prefix and whose name starts with the name prefix and holds both
// fragments (case-sensitive; empty texts match every non-NULL value), then
// their wastage rows. Return becomes the pair before the first statement.
void QrySubItemsLike(sql::Query& query, const SubItemPatterns& patterns, com::VARIANT& Return);

// BuildWordClause: for each word of the delimited word text, one group
// "(x.code Like p or x.name Like p or UPPER(x.namejp) like P or x.Unit like p)"
// over the table alias x, joined with " and "; the patterns are quoted
// literals. No words give the empty text.
std::string BuildWordClause(std::string_view words, std::string_view alias);

// QrySubItemsByWords: the sub-items of the library that match every word,
// and their wastage rows. A word text without words matches every sub-item
// of the library. Return becomes the pair before the first statement.
void QrySubItemsByWords(sql::Query& query, std::int32_t sysid, std::string_view words, com::VARIANT& Return);

}  // namespace lh::server::operations
