/*
 * Answers lookups in DE_SUBLIST, DE_LIST and the tables joined to them, each with one SELECT on
 * the query the caller passes in. List lookups pack all rows into a packet. Single-row lookups
 * read the first row and return a value or an array, and each has its own answer for no row: an
 * empty variant, 0 or empty texts. The query is left open on its result, so the next lookup on the
 * same query replaces it.
 */
#include "server/operations/quota_lookups.h"

#include "server/operations/exec_result.h"
#include "server/operations/statement.h"

namespace lh::server::operations {

using com::Variant;

Variant GetFlaggedSubItem(sql::Query& query, std::string_view code) {
  // The join keeps a row only if its DE_LIST entry has ISZB=1; a code under another entry gives a
  // packet without rows.
  open_statement(query,
                 "SELECT A.CODE, A.NAME AS SUBNAME, A.UNIT , B.Name FROM DE_SUBLIST A INNER JOIN  DE_LIST B ON B.CODE "
                 "= A.DEXMID WHERE B.ISZB=1 AND A.CODE=:CODE",
                 {{"CODE", code}});
  return query_packet(query);
}

// Here code is a number and is bound as one, unlike the text codes of the other lookups.
Variant GetSubItemTip(sql::Query& query, std::int32_t sysid, std::int32_t code) {
  open_statement(query,
                 "SELECT CONTEXT FROM DE_TIPTEXT A INNER JOIN DE_LIST B ON  A.CODE = B.CODE INNER JOIN DE_SUBLIST C ON "
                 "DEXMID = B.CODE and b.sysid = a.sysid  WHERE A.SYSID = :SYSID AND C.CODE = :CODE ",
                 {{"SYSID", std::int64_t{sysid}}, {"CODE", std::int64_t{code}}});
  // No row gives an empty variant, while a row whose CONTEXT is NULL gives an empty text, so a
  // caller can tell them apart.
  return has_row(query) ? field_text(query.fields()[0]) : Variant();
}

Variant GetItemOfLibrarySubItem(sql::Query& query, std::string_view code, std::int32_t sysid) {
  // Integers are widened to std::int64_t for binding, the integer type that sql values hold.
  open_statement(query, "SELECT DEXMID FROM DE_SUBLIST WHERE CODE=:CODE AND SYSID=:SYSID",
                 {{"CODE", code}, {"SYSID", std::int64_t{sysid}}});
  // The result 0 covers two cases, no matching row and a row whose DEXMID is NULL.
  return Variant::Int(has_row(query) ? field_integer(query.fields()[0]) : 0);
}

Variant QryDefaultFzde(sql::Query& query, std::int16_t project_type, std::string_view code) {
  open_statement(query, "SELECT * FROM DEFAULTFZDE WHERE DEZMCode=:DEZMCode AND PTYPE=:PTYPE",
                 {{"DEZMCode", code}, {"PTYPE", std::int64_t{project_type}}});
  return query_packet(query);
}

Variant QryDepbRows(sql::Query& query, std::int32_t sysid, std::string_view code) {
  open_statement(query,
                 "SELECT A.PBCode, B.NAME, A.iValue FROM DEPB_SJ A  INNER JOIN DE_SUBLIST B ON A.PBCode=CODE WHERE "
                 "A.SYSID =:SYSID AND A.DECode=:DECode",
                 {{"SYSID", std::int64_t{sysid}}, {"DECode", code}});
  return query_packet(query);
}

Variant QryPrefixSubItems(sql::Query& query, std::int32_t selector) {
  // Two selectors are fixed: 0 lists the codes starting with 413 under SYSID 1, and 1 those
  // starting with 411 under SYSID 5. For other selectors the statement is still opened, so the
  // caller gets a packet with the columns and no rows.
  const char* text = "SELECT CODE, NAME FROM DE_SUBLIST WHERE SYSID=:SYSID AND CODE LIKE :CODE";
  if (selector == 0) open_statement(query, text, {{"SYSID", std::int64_t{1}}, {"CODE", std::string_view("413%")}});
  else if (selector == 1) open_statement(query, text, {{"SYSID", std::int64_t{5}}, {"CODE", std::string_view("411%")}});
  else open_statement(query, text);  // both parameters NULL: no row matches
  return query_packet(query);
}

Variant QryLibrarySubItems(sql::Query& query, std::optional<std::int32_t> sysid) {
  std::string text =
      "SELECT A.*, B.NAME AS ITEMNAME, C.STYPE FROM DE_SUBLIST A  INNER JOIN DE_List B ON A.DEXMID = B.Code and "
      "a.sysid = b.sysid INNER JOIN SYSDICT C ON C.SYSID=B.SYSID ";
  // The filter becomes part of the text and is not bound: a sysid of 7 ends the statement in WHERE
  // A.SYSID=7. Without a sysid the rows are not narrowed to one SYSID.
  if (sysid) text += format_sql(" WHERE A.SYSID=%D", {std::int64_t{*sysid}});
  open_statement(query, std::move(text));
  return query_packet(query);
}

Variant QryLibrariesByKind(sql::Query& query, std::int16_t selector) {
  // Each case picks a fixed condition, so the selector itself never enters the statement. It is
  // not simply the STYPE wanted: 3 finds types 1 and 3, and 10 finds 1, 4 and 5. Selectors without
  // a case, such as 0 and 2, get the wide list, in which type 2 does not appear.
  std::string_view condition;
  switch (selector) {
    case 1: condition = "STYPE = 1"; break;
    case 3: condition = "STYPE IN (1,3)"; break;
    case 4: condition = "STYPE IN (1,4)"; break;
    case 5: condition = "STYPE IN (1,5)"; break;
    case 6: condition = "STYPE = 6"; break;
    case 7: condition = "STYPE in (6, 7)"; break;
    case 8: condition = "STYPE in (8, 7)"; break;
    case 9: condition = "STYPE in (8, 9)"; break;
    case 10: condition = "STYPE in (1,4,5)"; break;
    default: condition = "STYPE IN (1,3,4,5,6,7,8,9)"; break;
  }
  open_statement(query, "SELECT SYSID AS FID, NAME, USERNAME, STYPE FROM SYSDICT WHERE " + std::string(condition));
  return query_packet(query);
}

Variant QryReportList(sql::Query& query, std::int16_t sysid) {
  // Selected is a constant 0 that the statement adds to each row.
  open_statement(query, "SELECT A.*, 0 AS Selected FROM REPORTLIST A WHERE A.SYSID=:SYSID",
                 {{"SYSID", std::int64_t{sysid}}});
  return query_packet(query);
}

Variant GetSubItemNameUnit(sql::Query& query, std::string_view code) {
  // Only the code is compared, not the SYSID, so if several rows have it, the first one the
  // database returns counts.
  open_statement(query, "SELECT NAME, UNIT FROM DE_SUBLIST WHERE CODE=:CODE", {{"CODE", code}});
  // An unknown code still gives an array of two, so the caller can read both elements without
  // testing for an empty result.
  if (!has_row(query)) return value_array({Variant::Text(u""), Variant::Text(u"")});
  return value_array({field_text(query.fields()[0]), field_text(query.fields()[1])});
}

Variant GetSubItemInfo(sql::Query& query, std::int32_t sysid, std::string_view code) {
  open_statement(query,
                 "SELECT A.NAME, A.UNIT, B.NAME AS ITEMNAME, A.DEFAULTFLNO  ,A.DE999 FROM DE_SUBLIST A INNER JOIN "
                 "DE_LIST B  ON A.DEXMID = B.CODE WHERE A.CODE=:CODE AND A.SYSID=:SYSID",
                 {{"CODE", code}, {"SYSID", std::int64_t{sysid}}});
  if (!has_row(query)) return {};
  // Columns are taken by their position in the SELECT, so the column list and these indexes must
  // change together. DEFAULTFLNO, f[3], goes out as an integer and DE999, f[4], as a double.
  const auto& f = query.fields();
  return value_array({field_text(f[0]), field_text(f[1]), field_text(f[2]), Variant::Int(field_integer(f[3])),
                      Variant::Double(field_double(f[4]))});
}

Variant QryFzdetzRows(sql::Query& query, std::string_view code, std::int32_t sysid) {
  // DENAME is the name belonging to DECODE1, not to the DECODE searched for. The inner join drops
  // rows whose DECODE1 has no entry in DE_SUBLIST under the same SYSID.
  open_statement(query,
                 "SELECT A.DECODE, A.PARAMNAME, A.STANT1, A.DECODE1,  A.BJ1, B.NAME AS DENAME, A.INCREMENT, "
                 "A.MINVALUE, A.MAXVALUE, A.TIPS FROM FZDETZ A INNER JOIN DE_SUBLIST B  ON A.DECODE1 = B.CODE AND "
                 "A.SYSID = B.SYSID  WHERE A.DECODE=:DECODE AND A.SYSID =:SYSID",
                 {{"DECODE", code}, {"SYSID", std::int64_t{sysid}}});
  return query_packet(query);
}

Variant GetSubItemRecord(sql::Query& query, std::int32_t sysid, std::string_view code) {
  open_statement(query,
                 "SELECT A.CODE, A.NAME, A.UNIT, B.NAME AS SUBITEMNAME,  A.DEFAULTFLNO, A.SYSID FROM DE_SUBLIST A "
                 "INNER JOIN  DE_LIST B ON A.DEXMID = B.CODE WHERE A.CODE=:CODE AND A.SYSID=:SYSID",
                 {{"CODE", code}, {"SYSID", std::int64_t{sysid}}});
  if (!has_row(query)) return {};
  const auto& f = query.fields();
  // The code fills elements 0 and 1, so six columns make seven elements and each later column sits
  // one place further on: NAME is f[1] but element 2, and SYSID is f[5] but element 6.
  return value_array({field_text(f[0]), field_text(f[0]), field_text(f[1]), field_text(f[2]), field_text(f[3]),
                      Variant::Int(field_integer(f[4])), Variant::Int(field_integer(f[5]))});
}

}  // namespace lh::server::operations
