#include "server/operations/sql_operations.h"

#include "server/operations/exec_result.h"
#include "server/operations/statement.h"

namespace lh::server::operations {

com::Variant QrySql(sql::Query& query, std::string select_text) {
  open_statement(query, std::move(select_text));
  return query_packet(query);
}

void DelLibrary(sql::Query& query, std::int32_t sysid) {
  for (std::string_view table : {"DE_LIST", "DE_LISTDEDJ", "DE_SUBLIST", "DE_TIPTEXT", "DE_WASTAGEVALUE"})
    execute_statement(query, format_sql("DELETE FROM %S WHERE SYSID=:SYSID", {table}),
                      {{"SYSID", std::int64_t{sysid}}});
}

}  // namespace lh::server::operations
