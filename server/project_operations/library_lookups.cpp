/*
 * Reads the quota tables held in a project file, each lookup running one statement on the caller's
 * query.
 */
#include "server/project_operations/library_lookups.h"

#include "server/operations/exec_result.h"
#include "server/operations/statement.h"

namespace lh::server::operations {

std::int32_t GetItemOfSubItem(sql::Query& query, std::string_view code) {
  // No ORDER BY: when several libraries hold the code, the database decides which row comes first.
  open_statement(query, "SELECT DEXMID FROM DE_SUBLIST WHERE CODE=:CODE", {{"CODE", code}});
  return has_row(query) ? field_integer(query.fields().at(0)) : 0;
}

com::Variant QryLibraryList(sql::Query& query) {
  open_statement(query, "SELECT SYSID AS FID, NAME, USERNAME, STYPE FROM SYSDICT");
  return query_packet(query);
}

com::Variant QryProjectLibrarySubItems(sql::Query& query, std::int32_t sysid) {
  // The inner joins drop a sub-item whose item is missing from DE_List or whose library is missing
  // from SYSDICT.
  open_statement(
      query, format_sql("SELECT A.*, B.NAME AS ITEMNAME, C.STYPE FROM DE_SUBLIST A  INNER JOIN DE_List B ON A.DEXMID = "
                        "B.Code and a.sysid = b.sysid INNER JOIN SYSDICT C ON C.SYSID=B.SYSID WHERE A.SYSID=%D",
                        {std::int64_t{sysid}}));
  return query_packet(query);
}

}  // namespace lh::server::operations
