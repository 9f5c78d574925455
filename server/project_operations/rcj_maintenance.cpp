#include "server/project_operations/rcj_maintenance.h"

#include "server/operations/exec_result.h"
#include "server/operations/statement.h"
#include "server/operation_transaction.h"

namespace lh::server::operations {

com::Variant QryFileRcj(sql::Query& query, std::int32_t fid) {
  open_statement(query, "SELECT * FROM LIST_RCJ WHERE FID=:FID", {{"FID", std::int64_t{fid}}});
  return query_packet(query);
}

void UpgradeRcjColumns(sql::Query& query) {
  sql::Connection& connection = query.connection();
  // Unlike every other operation this one never reconnects a closed object.
  if (!connection.connected()) return;
  try {
    open_statement(query, "Select * from LIST_RCJ");
    // The three tests read the columns as they were before any is added.
    auto has = [&](const char* name) { return query.find_field(name) != nullptr; };
    const bool has_ysuse_old = has("YSUSE_OLD"), has_ysprice_old = has("YSPRICE_OLD"), has_untj = has("UNTJ");
    // The table changes under it: the query lets go of its rows and of the
    // statement prepared for the old columns, so no later read reuses it.
    query.set_sql(std::string());
    // The engine lets no statement use a column before the transaction that
    // added it commits, so a column and its filling cannot share one. A
    // filling that fails takes its column away again: a column left empty
    // would pass the test above next time and never be filled.
    auto add_filled = [&](const char* column, const char* type, const char* filling) {
      connection.execute_direct(std::string("ALTER TABLE LIST_RCJ ADD ") + column + " " + type);
      try {
        connection.execute_direct(filling);
      } catch (const std::exception&) {
        connection.execute_direct(std::string("ALTER TABLE LIST_RCJ DROP ") + column);
        throw;
      }
    };
    if (!has_ysuse_old) add_filled("YSUSE_OLD", "FLOAT", "Update LIST_RCJ set YSUSE_OLD=YSUSE");
    if (!has_ysprice_old) add_filled("YSPRICE_OLD", "FLOAT", "Update LIST_RCJ set YSPRICE_OLD=YSPRICE");
    if (!has_untj) add_filled("UNTJ", "BOOL", "Update LIST_RCJ set UNTJ=0");
  } catch (const std::exception&) {
    // The upgrade is best effort: whatever ran stays, the client is not told.
  }
}

void SaveRcjSnapshot(sql::Query& query, std::uint32_t transaction_id, std::int32_t fid) {
  const std::string id = std::to_string(fid);
  open_statement(query, "select count(*) from list_rcj where Fid=" + id);
  if (field_integer(query.fields().at(0)) == 0) return;
  query.close();
  // The old snapshot goes only when the new one is in: a copy that fails
  // (the tables' columns no longer match, say) keeps the file's snapshot.
  OperationTransaction transaction(query.connection(), transaction_id);
  execute_statement(query, "delete from list_rcjex  where Fid=" + id);
  execute_statement(query, "insert into list_rcjex select * from list_rcj where Fid=" + id);
  transaction.commit();
}

void RestoreRcjSnapshot(sql::Query& query, std::int32_t fid) {
  execute_statement(query, "insert into list_rcj select * from list_rcjex where Fid=" + std::to_string(fid));
}

bool RenameRcjCode(sql::Query& query, std::uint32_t transaction_id, const RcjRename& r) {
  query.close();
  // One transaction for the five tables: a code is never left renamed in
  // some of them only.
  OperationTransaction transaction(query.connection(), transaction_id);
  // The tables keyed by CODE and those keyed by RCJID bind the same values.
  auto by_code = [&](const char* statement) {
    return execute_statement(query, statement,
                             {{"CODE", r.new_code}, {"NAME", r.new_name}, {"UNIT", r.new_unit}, {"CODE1", r.old_code}});
  };
  auto by_rcjid = [&](const char* statement) {
    return execute_statement(
        query, statement, {{"RCJID", r.new_code}, {"RCJNAME", r.new_name}, {"UNIT", r.new_unit}, {"RCJID1", r.old_code}});
  };
  std::int64_t changed = by_code("UPDATE BC_LISTDEDJ SET CODE=:CODE, NAME=:NAME, UNIT=:UNIT WHERE CODE=:CODE1");
  changed += by_rcjid("UPDATE LIST_RCJ SET RCJID=:RCJID, RCJNAME=:RCJNAME, UNIT=:UNIT WHERE RCJID=:RCJID1");
  changed += by_code("UPDATE LIST_DJ SET CODE=:CODE, NAME=:NAME, UNIT=:UNIT WHERE CODE=:CODE1");
  changed += by_rcjid("UPDATE LIST_RCJ2 SET RCJID=:RCJID, RCJNAME=:RCJNAME, UNIT=:UNIT WHERE RCJID=:RCJID1");
  changed += execute_statement(query, "UPDATE DEADJUST SET RCJCODE=:RCJCODE WHERE RCJCODE=:RCJCODE1",
                               {{"RCJCODE", r.new_code}, {"RCJCODE1", r.old_code}});
  transaction.commit();
  return changed > 0;
}

}  // namespace lh::server::operations
