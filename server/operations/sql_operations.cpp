/*
 * Runs the client's own query into a packet and deletes one library's rows, both through the
 * shared statement steps on the caller's query.
 */
#include "server/operations/sql_operations.h"

#include "platform/sql/sql_error.h"
#include "server/operation_transaction.h"
#include "server/operations/exec_result.h"
#include "server/operations/statement.h"

namespace lh::server::operations {

com::Variant QrySql(sql::Query& query, std::string select_text, StatementWithoutRows without_rows) {
  try {
    open_statement(query, std::move(select_text));
  } catch (const sql::SqlError& e) {
    // The database's own failures (they carry its code) need no second run.
    if (without_rows == StatementWithoutRows::refuse || e.gds_code() != 0) throw;
    // Runs the text that open_statement left on the query; the rethrow then reports the open's
    // failure, so this path returns no packet.
    query.execute();
    throw;
  }
  return query_packet(query);
}

void DelLibrary(sql::Query& query, std::uint32_t transaction_id, std::int32_t sysid) {
  query.close();
  OperationTransaction transaction(query.connection(), transaction_id);
  for (std::string_view table : {"DE_LIST", "DE_LISTDEDJ", "DE_SUBLIST", "DE_TIPTEXT", "DE_WASTAGEVALUE"})
    execute_statement(query, format_sql("DELETE FROM %S WHERE SYSID=:SYSID", {table}),
                      {{"SYSID", std::int64_t{sysid}}});
  // A DELETE that throws leaves the loop before this commit.
  transaction.commit();
}

}  // namespace lh::server::operations
