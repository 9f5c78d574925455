/*
 * Reads wastage rows and the priced entries they refer to, as packets for lists and as small
 * arrays or numbers for single lookups. A wastage row belongs to a sub-item through decode =
 * dezmid and names its priced entry through rcjcode. Most functions hand a complete text to
 * open_statement and pack the open result; QryPricedEntries grows its text condition by condition
 * instead. The functions work on the caller's query and replace whatever result it held.
 */
#include "server/operations/wastage_and_entries.h"

#include <stdexcept>

#include "server/operations/exec_result.h"
#include "server/operations/statement.h"

namespace lh::server::operations {

// %S takes the quoted entry code to leave out. The sub-select is compared with "=", so it may
// yield at most one dezmid for a code and library.
const std::string_view kSubItemWastageSystem =
    "SELECT a.decode, a.rcjcode, a.iwastagevalue,  B.Name, B.iValue, B.Unit , B.ITYPE, B.ISKEY  FROM DE_WASTAGEVALUE A "
    "INNER JOIN DE_LISTDEDJ B  ON A.RCJCODE = B.CODE AND A.SYSID = B.SYSID WHERE A.SYSID = :SYSID AND a.decode =  "
    "(select dezmid from de_sublist where code = :Code and SYSID=:SYSID1)  AND a.rcjcode <> %S ORDER BY A.RCJCODE";
// Differs from the text above by one blank before WHERE, so the rows are the same, but switching
// between the two sets the statement anew.
const std::string_view kSubItemWastageProject =
    "SELECT a.decode, a.rcjcode, a.iwastagevalue,  B.Name, B.iValue, B.Unit , B.ITYPE, B.ISKEY  FROM DE_WASTAGEVALUE A "
    "INNER JOIN DE_LISTDEDJ B  ON A.RCJCODE = B.CODE AND A.SYSID = B.SYSID  WHERE A.SYSID = :SYSID AND a.decode =  "
    "(select dezmid from de_sublist where code = :Code and SYSID=:SYSID1)  AND a.rcjcode <> %S ORDER BY A.RCJCODE";

com::Variant QryWastageByItem(sql::Query& query, std::int32_t sysid, std::int32_t dexmid) {
  // The dexmid and sysid conditions stand in the ON of an inner join and so filter the rows.
  // Wastage rows without a priced entry are kept, with nulls in the c columns.
  open_statement(
      query, format_sql("select a.decode, a.rcjcode, a.sortID, a.sysid, a.iwastagevalue, c.name,  c.ivalue, c.unit, "
                        "c.itype, c.iskey   from de_wastagevalue a  inner join de_sublist b on a.decode = b.dezmid and "
                        "a.sysid = b.sysid and dexmid = %D and a.sysid = %D  left join DE_Listdedj c on a.rcjcode = "
                        "c.code and a.sysid = c.sysid order by a.decode,  a.rcjcode",
                        {std::int64_t{dexmid}, std::int64_t{sysid}}));
  // The three columns that identify a DE_WASTAGEVALUE row.
  for (std::string_view key : {"DECODE", "SYSID", "RCJCODE"})
    query.field_by_name(key).set_provider_flags(sql::kKeyProviderFlags);
  return query_packet(query);
}

com::Variant QryFlaggedWastage(sql::Query& query) {
  // DECODE in the result is the sub-item's CODE as text, not the wastage row's own decode, which
  // still decides the order.
  open_statement(query,
                 "select cast(B.CODE as varchar(100)) AS DECODE,  cast(a.rcjcode as integer) as rcjcode, "
                 "a.iwastagevalue, c.name,  c.ivalue, c.unit, c.itype, c.iskey   from de_wastagevalue a  inner join "
                 "de_sublist b on a.decode = b.dezmid  inner join de_list e on e.code = b.DEXMID and e.ISZB = 1 left "
                 "join DE_Listdedj c on a.rcjcode = c.code order by a.decode,  cast(a.rcjcode as integer)");
  return query_packet(query);
}

com::Variant QrySubItemWastage(sql::Query& query, std::string_view statement_format, std::string_view code,
                               std::int32_t sysid) {
  // Libraries 5 to 8 leave out entry 999, the others entry 1999: sysid 5 gives <> '999' and sysid
  // 1 gives <> '1999'.
  bool row_999_excluded = sysid >= 5 && sysid <= 8;
  std::string excluded = quoted_sql(row_999_excluded ? "999" : "1999");
  // The library number is bound twice, once for the wastage rows and once for the sub-select that
  // finds the sub-item.
  open_statement(query, format_sql(statement_format, {std::string_view(excluded)}),
                 {{"SYSID", std::int64_t{sysid}}, {"SYSID1", std::int64_t{sysid}}, {"CODE", code}});
  return query_packet(query);
}

com::Variant QryFixedPriceEntries(sql::Query& query, bool library5) {
  // Library 5 uses the code ranges of library 1 raised by 2000, both ends included. The casts
  // matter because as text "111" would fall between "11" and "62". YSPRICE is a constant zero
  // column.
  open_statement(query, library5 ? "SELECT CODE,NAME,UNIT,IVALUE,0.000 as YSPRICE FROM DE_LISTDEDJ WHERE SYSID = 5 AND "
                                   "((CAST(CODE as INTEGER) >=2011 and CAST(CODE as INTEGER) <=2062)  OR (CAST(CODE AS "
                                   "INTEGER) >=2095 and CAST(CODE AS INTEGER) <=2096)) ORDER BY SORTID "
                                 : "SELECT CODE,NAME,UNIT,IVALUE,0.000 as YSPRICE FROM DE_LISTDEDJ WHERE SYSID = 1 AND "
                                   "((CAST(CODE as INTEGER) >=11 and CAST(CODE as INTEGER) <=62)  OR (CAST(CODE AS "
                                   "INTEGER) >=95 and CAST(CODE AS INTEGER) <=96)) ORDER BY SORTID ");
  return query_packet(query);
}

com::Variant QryEntryCodesByType(sql::Query& query, std::int16_t entry_type) {
  open_statement(query, "SELECT CODE FROM DE_LISTDEDJ WHERE itype = :Itype and sysid = 1",
                 {{"Itype", std::int64_t{entry_type}}});
  return query_packet(query);
}

// Starts from the two fixed conditions and adds one for each filter element that is not empty.
// With only a lowest code of 11 and a second name fragment, the text gains the CODE1 and NAME2
// conditions and no others.
com::Variant QryPricedEntries(sql::Query& query, const PricedEntryFilter& filter) {
  query.close();
  query.params().clear();
  query.set_sql("SELECT * FROM DE_LISTDEDJ WHERE SYSID=:SYSID AND ITYPE =:ITYPE ");
  bind_param(query, {"SYSID", std::int64_t{filter.sysid}});
  bind_param(query, {"ITYPE", std::int64_t{filter.entry_type}});
  // element refers to the caller's filter, so nothing is copied until a value is bound.
  struct Optional {
    const std::string& element;
    std::string_view fragment, name;
    bool contains;
  } optional[] = {
      {filter.lowest_code, " AND CODE >=:CODE1", "CODE1", false},
      {filter.highest_code, " AND CODE <=:CODE2", "CODE2", false},
      {filter.name_fragments[0], " AND NAME LIKE :NAME1", "NAME1", true},
      {filter.name_fragments[1], " AND NAME LIKE :NAME2", "NAME2", true},
      {filter.name_fragments[2], " AND NAME LIKE :NAME3", "NAME3", true},
  };
  for (const auto& o : optional) {
    if (o.element.empty()) continue;
    // Each condition starts a line of its own; the values bound so far stay,
    // since their markers are still in the text.
    query.set_sql(query.sql() + "\r\n" + std::string(o.fragment));
    // The wildcards go into the value, not the text. The string must live until bind_param has
    // run, since the binding only views it and bind_param makes the copy.
    std::string value = o.contains ? "%" + o.element + "%" : o.element;
    bind_param(query, {o.name, std::string_view(value)});
  }
  query.open();
  return query_packet(query);
}

com::Variant GetEntryNameUnitValue(sql::Query& query, bool library5, std::string_view code) {
  open_statement(query,
                 library5 ? "SELECT * FROM DE_LISTDEDJ WHERE SYSID=5 AND CODE=:CODE"
                          : "SELECT * FROM DE_LISTDEDJ WHERE SYSID=1 AND CODE=:CODE",
                 {{"CODE", code}});
  // A missing entry still gives three elements, so the caller can index the result without
  // checking its size.
  if (!has_row(query)) return value_array({com::Variant::Text(u""), com::Variant::Text(u""), com::Variant::Text(u"")});
  return value_array({field_text(query.field_by_name("NAME")), field_text(query.field_by_name("UNIT")),
                      field_text(query.field_by_name("IVALUE"))});
}

com::Variant GetEntryOneValue(sql::Query& query, std::int32_t sysid) {
  // Looks up the entry with code 1 of the library; a missing entry gives 0.0, which cannot be told
  // apart from a stored value of zero.
  open_statement(query, "SELECT IVALUE FROM DE_LISTDEDJ WHERE SYSID=:SYSID AND CODE=:CODE",
                 {{"SYSID", std::int64_t{sysid}}, {"CODE", std::string_view("1")}});
  return com::Variant::Double(has_row(query) ? field_double(query.fields()[0]) : 0.0);
}

}  // namespace lh::server::operations
