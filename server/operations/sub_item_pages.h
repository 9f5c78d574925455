#pragma once
// Paged keyword searches of quota sub-items: one page of DE_SUBLIST rows cut
// by the database (FIRST/SKIP, in CODE order) and, on request, the wastage
// rows of the sub-items on the page, both in one packet pair.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/variant.h"
#include "platform/sql/query.h"
#include "server/operations/exec_param.h"

namespace lh::server::operations {

struct PageRequest {
  std::int32_t sysid = 0;
  std::int32_t selector = 0;  // the column: 0 code, 1 name, 2 unit, 3 NAMEJP, 4 entry names
  std::string keywords;       // code page 936
  std::int32_t page_index = 0;
  std::int32_t page_size = 0;
  bool with_wastage = false;
};
// Param elements [0] to [5], read in this order.
PageRequest read_page_request(const ExecParam& param);

// Which libraries the page spans: the library of the request (the plain
// search) or, for selectors 0 to 3 and those outside -1 to 4, every library
// (the search by words, which adds selector -1 for several columns at once).
enum class PageSearch { in_library, by_words };

// QrySubItemPage / QrySubItemPageByWords: Return becomes the packet pair
// before the first statement; element 0 the page, element 1 its wastage
// rows when asked for.
void QrySubItemPage(sql::Query& query, const PageRequest& request, PageSearch search, com::VARIANT& Return);

// The codes of a page's sub-items by library, in page order.
using PageCodes = std::map<std::int32_t, std::vector<std::string>>;
// The wastage rows of the sub-items with these codes, each code in its own
// library (library `sysid` for an empty page), the codes written into the
// statement as quoted literals.
com::Variant page_wastage(sql::Query& query, std::int32_t sysid, const PageCodes& codes);

// " AND UPPER(<column>) LIKE :Param<i>" for each word i, joined.
std::string AppendWordFilters(std::string_view column, const std::vector<std::string>& words);
// The several-column clause of the search by words; empty for no words.
std::string BuildWordMatchClause(std::string_view keywords);

// The keywords split at every single blank (SplitToLines).
std::vector<std::string> word_list(std::string_view keywords);
// The keywords as delimited text: runs of bytes 1 to 32 separate words; a
// part in double quotes is one word without them, a doubled quote inside
// standing for one.
std::vector<std::string> parsed_word_list(std::string_view keywords);
// "%" + the word trimmed of bytes 0 to 32 + "%", every "%%" then made "%".
std::string word_pattern(std::string_view word);

}  // namespace lh::server::operations
