/*
 * Builds one page of sub-items, and on request the wastage rows belonging to it, as a two-element
 * packet pair. The request's selector and the kind of search decide the statement: word filters
 * either become parameters bound afterwards or, for the search over several columns, quoted
 * literals inside the text. While the page's rows are written to their packet, their codes are
 * collected by library, and the second statement is built from those codes. Both statements use
 * the same query, so the page must be fully packed before the wastage rows are asked for.
 */
#include "server/operations/sub_item_pages.h"

#include "platform/packet/provider.h"
#include "platform/sqlpacket/query_record_source.h"
#include "server/helpers/split_to_lines.h"
#include "server/operations/exec_result.h"
#include "server/operations/statement.h"
#include "server/packet_variant.h"

namespace lh::server::operations {
namespace {

constexpr std::string_view kPageHead =
    "SELECT FIRST %D SKIP %D A.*, B.NAME AS ITEMNAME FROM DE_SUBLIST A INNER JOIN DE_List B  ON A.DEXMID = B.Code AND "
    "A.SYSID = B.SYSID ";
// The page of sub-items that have a wastage row whose priced entry passes
// the filter.
constexpr std::string_view kPageByEntries =
    "SELECT FIRST %D SKIP %D A.*, B.NAME AS ITEMNAME FROM DE_SUBLIST A INNER JOIN DE_List B  ON A.DEXMID = B.Code AND "
    "A.SYSID = B.SYSID  where a.sysid = %D and a.DEZMID in (select decode from de_listdedj c inner join "
    "DE_WASTAGEVALUE d  on c.code = d.rcjcode and c.sysid=d.sysid %S) order by A.CODE";

// The page's rows into a packet, keeping each row's CODE, under its
// library, for the wastage statement on the way.
class CodeCollectingSource : public packet::RecordSource {
 public:
  // The query must already be open here, because the CODE and SYSID fields are looked up once and
  // kept for every row.
  CodeCollectingSource(sql::Query& query, std::int32_t sysid)
      : query_(query), inner_(query), code_(query.find_field("CODE")), sysid_(query.find_field("SYSID")),
        default_sysid_(sysid) {}
  std::vector<packet::FieldDef> fields() override { return inner_.fields(); }
  bool put_next(packet::PacketWriter& writer) override {
    if (query_.eof()) return false;
    // A row without a SYSID value counts towards the requested library.
    std::int32_t sysid = default_sysid_;
    if (sysid_ && !sysid_->is_null()) sysid = field_integer(*sysid_);
    // Nothing in this class advances the query, so the code is taken before inner_ gets the row. A
    // missing or NULL code still adds an empty entry.
    codes[sysid].emplace_back(code_ && !code_->is_null() ? sql::to_display_text(code_->value()) : std::string());
    return inner_.put_next(writer);
  }
  PageCodes codes;

 private:
  sql::Query& query_;
  sqlpacket::QueryRecordSource inner_;
  const sql::Field* code_;
  const sql::Field* sysid_;
  std::int32_t default_sysid_;
};

// "'a','b'", or "''" for no code.
std::string code_list(const std::vector<std::string>& codes) {
  std::string list;
  for (const auto& code : codes) list += quoted_sql(code) + ",";
  if (list.empty()) return "''";
  list.pop_back();
  return list;
}

// An empty result tells the caller to add no word filter at all.
std::string_view selector_column(std::int32_t selector) {
  switch (selector) {
    case 0: return "A.CODE";
    case 1: return "A.NAME";
    case 2: return "A.UNIT";
    case 3: return "A.NAMEJP";
    default: return {};
  }
}

// The cast matters where char is signed: the lead byte D6 of a Chinese character would be -42 and
// pass for a blank, while as unsigned it is 214.
bool is_space_byte(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

PageRequest read_page_request(const ExecParam& param) {
  PageRequest r;
  r.sysid = param.integer(0);
  r.selector = param.integer(1);
  r.keywords = param.text(2);
  // Negative numbers would reach the FIRST and SKIP clauses, which take none.
  r.page_index = param.count(3);
  r.page_size = param.count(4);
  r.with_wastage = param.boolean(5);
  return r;
}

void QrySubItemPage(sql::Query& query, const PageRequest& request, PageSearch search, com::VARIANT& Return) {
  std::vector<std::string> words = word_list(request.keywords);
  com::VariantClear(&Return);
  // Detach hands the array over to Return. With the pair in place this early, a failing statement
  // leaves the caller two empty elements instead of the old value.
  Return = new_packet_pair().Detach();

  const std::int64_t size = request.page_size;
  // Pages count from 0: index 2 with size 20 skips 40 rows. The product is taken in 64 bits, since
  // two large 32-bit values could overflow.
  const std::int64_t skip = std::int64_t{request.page_index} * request.page_size;
  const std::int64_t sysid = request.sysid;
  std::string statement;
  std::string_view column = selector_column(request.selector);
  if (request.selector == 4) {
    std::string filter = format_sql(" WHERE c.SYSID = %D", {sysid}) + AppendWordFilters("C.Name", words);
    statement = format_sql(kPageByEntries, {size, skip, sysid, std::string_view(filter)});
  } else if (search == PageSearch::by_words && request.selector == -1) {
    std::string clause = BuildWordMatchClause(request.keywords);
    // No word leaves nothing to match: the page is not filtered by words.
    std::string filter = format_sql(" WHERE c.SYSID = %D", {sysid}) +
                         (clause.empty() ? std::string() : " and (" + clause + ")") + " order by A.CODE";
    statement = format_sql(kPageByEntries, {size, skip, sysid, std::string_view(filter)});
  } else {
    // Without a library there is no WHERE: the filters begin with " AND " and so extend the join's
    // ON condition, which ends kPageHead.
    std::string filter = search == PageSearch::in_library ? format_sql(" WHERE A.SYSID = %D", {sysid}) : std::string();
    if (!column.empty()) filter += AppendWordFilters(column, words);
    statement = format_sql(kPageHead, {size, skip}) + filter + " order by A.CODE";
  }

  query.close();
  query.params().clear();
  // Setting the text rebuilds the parameters from its markers. The loop below runs over them and
  // not over the words, because a statement without a column filter has no markers even when words
  // were typed.
  query.set_sql(std::move(statement));
  // The markers are Param0, Param1, ... in word order.
  for (std::size_t i = 0; i < query.params().size(); ++i)
    query.params()[i].set(sql::FieldType::ftString, "%" + upper_ascii(words.at(i)) + "%");
  query.open();
  CodeCollectingSource page(query, request.sysid);
  // Writing the packet is what fills page.codes, so this must come before the wastage step, which
  // also reuses the query for its own statement.
  set_pair_element(Return, 0, PacketVariant(packet::Provider().get_records(page, -1)));

  if (request.with_wastage) set_pair_element(Return, 1, page_wastage(query, request.sysid, page.codes));
}

com::Variant page_wastage(sql::Query& query, std::int32_t sysid, const PageCodes& codes) {
  // One library (the usual page): its codes, as the plain search has always
  // asked. A page of the search by words may span libraries: each library's
  // codes then with that library, so that no sub-item gets the rows of
  // another library's sub-item of the same code.
  auto library_filter = [](std::int64_t library, const std::vector<std::string>& library_codes) {
    return format_sql("A.SYSID = %D and b.code in (%S)", {library, std::string_view(code_list(library_codes))});
  };
  // An empty page still runs the statement, with an IN list holding only the empty text, so
  // element 1 is a packet and not VT_EMPTY.
  std::string filter = codes.empty() ? library_filter(sysid, {}) : std::string();
  for (const auto& [library, library_codes] : codes)
    filter += (filter.empty() ? "" : " or ") + library_filter(library, library_codes);
  std::string order = "a.decode";
  // Libraries 1 and 5 give "(A.SYSID = 1 and b.code in ('a') or A.SYSID = 5 and b.code in ('b'))";
  // AND binds tighter than OR, so each code stays with its library. The extra sort key separates
  // rows that share a decode.
  if (codes.size() > 1) {
    filter = "(" + filter + ")";
    order += ", a.sysid";
  }
  open_statement(
      query, format_sql("SELECT A.DeCode, a.rcjcode, a.sysid, a.iwastagevalue, c.name,  c.ivalue, c.unit, c.itype, "
                        "c.iskey   from de_wastagevalue a  inner join de_sublist b on a.decode = b.dezmid AND a.SYSID "
                        "= B.SYSID  left join DE_Listdedj c on a.rcjcode = c.code AND a.SYSID = c.SYSID   WHERE "
                        "%S  order by %S,  cast(a.rcjcode as integer) ",
                        {std::string_view(filter), std::string_view(order)}));
  return query_packet(query);
}

std::string AppendWordFilters(std::string_view column, const std::vector<std::string>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i)
    out += " AND UPPER(" + std::string(column) + ") LIKE :Param" + std::to_string(i);
  return out;
}

std::string BuildWordMatchClause(std::string_view keywords) {
  std::string clause;
  for (const auto& word : parsed_word_list(keywords)) {
    std::string pattern = word_pattern(word);
    // These must be named strings, since the format values below only view them. Name and namejp
    // are compared in upper case, code and unit as typed: ab gives '%AB%' and '%ab%'.
    std::string upper = quoted_sql(upper_ascii(pattern)), plain = quoted_sql(pattern);
    std::initializer_list<FormatArg> values = {upper, plain, upper, plain};
    std::string group =
        format_sql("(UPPER(a.Name) Like %s or a.code Like %s or UPPER(a.namejp) like %s or a.Unit like %s)", values);
    clause = clause.empty() ? group : clause + " and " + group;
  }
  return clause;
}

std::vector<std::string> word_list(std::string_view keywords) { return SplitToLines(keywords, " "); }

// A quote is special only at the start of a word: a"b is one word, while "a"b gives a and b. An
// empty pair of quotes yields an empty word, which still counts.
std::vector<std::string> parsed_word_list(std::string_view keywords) {
  // The text ends at a NUL byte, as a C string does.
  keywords = keywords.substr(0, keywords.find('\0'));
  std::vector<std::string> words;
  std::size_t i = 0, n = keywords.size();
  auto skip_blanks = [&] {
    while (i < n && is_space_byte(keywords[i])) ++i;
  };
  skip_blanks();
  while (i < n) {
    std::string word;
    if (keywords[i] == '"') {
      // Up to the closing quote; a doubled quote stands for one. An
      // unclosed quote runs to the end of the text.
      for (++i; i < n; ++i) {
        if (keywords[i] != '"') {
          word += keywords[i];
        } else if (i + 1 < n && keywords[i + 1] == '"') {
          word += '"';
          // Steps over the second quote of the pair; the loop's own increment then moves on, so
          // "a""b" reads as a"b.
          ++i;
        } else {
          ++i;
          break;
        }
      }
    } else {
      while (i < n && !is_space_byte(keywords[i])) word += keywords[i++];
    }
    words.push_back(std::move(word));
    skip_blanks();
  }
  return words;
}

std::string word_pattern(std::string_view word) {
  std::size_t first = 0, last = word.size();
  while (first < last && is_space_byte(word[first])) ++first;
  while (last > first && is_space_byte(word[last - 1])) --last;
  std::string wrapped = "%" + std::string(word.substr(first, last - first)) + "%";
  std::string out;
  // One pass from left to right that does not look at its own output: a% is wrapped to %a%% and
  // becomes %a%, but a word of two percent signs is wrapped to four and keeps two.
  for (std::size_t i = 0; i < wrapped.size(); ++i) {
    out += wrapped[i];
    if (wrapped[i] == '%' && i + 1 < wrapped.size() && wrapped[i + 1] == '%') ++i;
  }
  return out;
}

}  // namespace lh::server::operations
