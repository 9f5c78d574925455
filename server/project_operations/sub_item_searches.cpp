/*
 * Runs two sub-item searches, each filling a two-element array: the sub-items in element 0, their
 * wastage rows in element 1. Both use the caller's one query in turn, so the first result is
 * packed before the second statement opens. The search condition is written once per statement and
 * must select the same sub-items in both.
 */
#include "server/project_operations/sub_item_searches.h"

#include "server/operations/exec_result.h"
#include "server/operations/statement.h"
#include "server/operations/sub_item_pages.h"

namespace lh::server::operations {
namespace {

// The head and tail of the wastage rows of the sub-items a search found; the
// search's own condition on the sub-items (alias b) goes between them.
constexpr std::string_view kWastageHead =
    "SELECT A.DeCode, a.rcjcode, a.sysid, a.iwastagevalue, c.name,  c.ivalue, c.unit, c.itype, c.iskey   from "
    "de_wastagevalue a  inner join de_sublist b on a.decode = b.dezmid AND a.SYSID = B.SYSID  left join DE_Listdedj c "
    "on a.rcjcode = c.code AND a.SYSID = c.SYSID   WHERE A.SYSID = :SYSID ";
// The cast sorts resource codes as numbers: 9 comes before 10, where text order would put 10
// first. The leading blank keeps the tail apart from the condition before it.
constexpr std::string_view kWastageTail = " order by a.decode,  cast(a.rcjcode as integer)";

}  // namespace

void QrySubItemsLike(sql::Query& query, const SubItemPatterns& p, com::VARIANT& Return) {
  // Detach hands the array over to Return, so it outlives this call and is filled in place through
  // set_pair_element.
  Return = new_packet_pair().Detach();
  // Prefix "1-" becomes "1-%" and fragment "ab" becomes "%ab%"; an empty fragment becomes "%%".
  const std::string code = p.code_prefix + "%", name1 = p.name_prefix + "%",
                    name2 = "%" + p.name_fragments[0] + "%", name3 = "%" + p.name_fragments[1] + "%";
  open_statement(
      query,
      "SELECT A.*, B.NAME AS ITEMNAME FROM DE_SUBLIST A INNER JOIN DE_List B  ON A.DEXMID = B.Code  WHERE "
      "A.SYSID = :SYSID AND  CAST(A.CODE AS VARCHAR(24))  LIKE :CODE AND (A.NAME LIKE :NAME1 AND A.NAME "
      "LIKE :NAME2 AND A.NAME LIKE :NAME3)  order by A.CODE",
      {{"SYSID", std::int64_t{p.sysid}}, {"CODE", code}, {"NAME1", name1}, {"NAME2", name2}, {"NAME3", name3}});
  set_pair_element(Return, 0, query_packet(query));
  open_statement(
      query,
      std::string(kWastageHead) +
          "AND CAST(B.CODE AS VARCHAR(24)) LIKE :CODE AND  (B.NAME LIKE :NAME1 AND B.NAME LIKE :NAME2 AND "
          "B.NAME LIKE :NAME3)" +
          std::string(kWastageTail),
      {{"SYSID", std::int64_t{p.sysid}}, {"CODE", code}, {"NAME1", name1}, {"NAME2", name2}, {"NAME3", name3}});
  set_pair_element(Return, 1, query_packet(query));
}

std::string BuildWordClause(std::string_view words, std::string_view alias) {
  const std::string a(alias);
  std::string clause;
  for (const auto& word : parsed_word_list(words)) {
    const std::string pattern = word_pattern(word);
    // Only namejp is compared with both sides in upper case; the other three columns get the
    // pattern as given. Upper-casing comes before quoting, so the literal is built from the final
    // text.
    const std::string quoted = quoted_sql(pattern), upper = quoted_sql(upper_ascii(pattern));
    if (!clause.empty()) clause += " and ";
    // The parentheses are needed because AND binds tighter than OR: without them the library
    // condition would apply to the code test alone.
    clause += "(" + a + ".code Like " + quoted + " or " + a + ".name Like " + quoted + " or UPPER(" + a +
              ".namejp) like " + upper + " or " + a + ".Unit like " + quoted + ")";
  }
  return clause;
}

void QrySubItemsByWords(sql::Query& query, std::int32_t sysid, std::string_view words, com::VARIANT& Return) {
  Return = new_packet_pair().Detach();
  // A text without words leaves the library as the only condition, where the
  // bare statement would end in a dangling "AND".
  const std::string sub_items = BuildWordClause(words, "a");
  const std::string and_sub_items = sub_items.empty() ? " " : " AND " + sub_items + " ";
  open_statement(query,
                 "SELECT A.*, B.NAME AS ITEMNAME FROM DE_SUBLIST A INNER JOIN DE_List B  ON A.DEXMID = B.Code  WHERE "
                 "A.SYSID = :SYSID" +
                     and_sub_items + "order by a.code",
                 {{"SYSID", std::int64_t{sysid}}});
  set_pair_element(Return, 0, query_packet(query));
  // The clause is built again because DE_SUBLIST has alias b in this statement, where a is the
  // wastage table.
  const std::string wastage_items = BuildWordClause(words, "b");
  open_statement(
      query,
      std::string(kWastageHead) + (wastage_items.empty() ? "" : " AND " + wastage_items) + std::string(kWastageTail),
      {{"SYSID", std::int64_t{sysid}}});
  set_pair_element(Return, 1, query_packet(query));
}

}  // namespace lh::server::operations
