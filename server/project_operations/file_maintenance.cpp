#include "server/project_operations/file_maintenance.h"

#include "common/md5.h"
#include "server/operations/exec_result.h"
#include "server/operations/statement.h"
#include "server/operation_transaction.h"

namespace lh::server::operations {
namespace {

// A COUNT(*) statement gives one row even when nothing matches, so field 0 is read without a row
// test. `param` must be the placeholder's name in the statement.
bool count_is_not_zero(sql::Query& query, std::string statement, std::string_view param, std::int32_t fid) {
  open_statement(query, std::move(statement), {{param, std::int64_t{fid}}});
  return field_integer(query.fields().at(0)) != 0;
}

}  // namespace

const std::vector<std::string>& file_kind_tables(std::int32_t kind) {
  static const std::vector<std::string> dj = {"DJCL_COMPUT",  "DJCL_YFLIST", "DJCL_YFSUBLIST",
                                              "DJCL_YFVALUE", "DJCL_YJLIST", "DJCL_YJSUBLIST",
                                              "DJ_JX",        "LIST_DJ",     "DJCL_YJVALUE"};
  static const std::vector<std::string> fl = {"FL_FILE"};
  static const std::vector<std::string> list = {
      "DEADJUST", "DEADJUST_SJ", "LIST",    "LIST_GCLFORMULA", "LIST_QFCXCHECK", "LIST_QFCXVALUE",
      "LIST_RCJ", "LIST_RCJ2",   "LIST_SB", "LIST_SLDJ",       "LIST_SUB",       "FT_DESUB",
      "FT_MAIN",  "FT_QDITEM",   "FT_SLDJSUB", "LIST_LBJS"};
  static const std::vector<std::string> none;
  if (kind == kDjFileKind) return dj;
  if (kind == kFlFileKind) return fl;
  if (kind >= 10 && kind <= 25) return list;
  // With an unknown kind, such as 7, DelFileData finds nothing to delete, commits and answers
  // true.
  return none;
}

com::Variant QryFileList(sql::Query& query) {
  // The literals 8 and 9 must stay equal to kDjFileKind and kFlFileKind.
  open_statement(query,
                 "SELECT FID, NAME, FTYPE FROM list_property  UNION  SELECT FID, Name, 8 FROM DJ_PROPERTY  UNION  "
                 "SELECT FID, Name , 9 FROM FL_FILEPROPERTY ");
  return query_packet(query);
}

bool DelFileData(sql::Query& query, std::uint32_t transaction_id, std::int32_t kind, std::int32_t fid) {
  query.close();
  OperationTransaction transaction(query.connection(), transaction_id);
  try {
    for (const auto& table : file_kind_tables(kind))
      execute_statement(query, format_sql("DELETE FROM %S WHERE FID=%D", {table, std::int64_t{fid}}));
    transaction.commit();
    return true;
  } catch (const std::exception&) {
    // The answer false is the whole report: every table is as it was.
    transaction.rollback();
    return false;
  }
}

bool UpdProjPwd(sql::Query& query, const std::string& password) {
  const std::string digest = Md5Hex(password);
  // Without a WHERE, every PROJPROP row gets the digest. An empty password is stored as the digest
  // of the empty text.
  return execute_statement(query, "UPDATE PROJPROP SET PWD=:PWD", {{"PWD", digest}}) > 0;
}

bool IsDjFileUsed(sql::Query& query, std::int32_t fid) {
  return count_is_not_zero(query, "SELECT COUNT(*) FROM LIST_PROPERTY WHERE DJ=:DJ", "DJ", fid);
}

bool IsFlFileUsed(sql::Query& query, std::int32_t fid) {
  return count_is_not_zero(query, "SELECT COUNT(*) FROM LIST_PROPERTY WHERE FL=:FL", "FL", fid);
}

}  // namespace lh::server::operations
