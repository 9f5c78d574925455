#pragma once
// The resource rows (LIST_RCJ) of a project's list files: reading one file's
// rows, the column upgrade, the snapshot kept in list_rcjex and renaming a
// resource code across the project. Each runs on the project object's query.
#include <cstdint>
#include <string>

#include "platform/com/variant.h"
#include "platform/sql/query.h"

namespace lh::server::operations {

// Every LIST_RCJ row of the file.
com::Variant QryFileRcj(sql::Query& query, std::int32_t fid);

// Adds YSUSE_OLD, YSPRICE_OLD and UNTJ to LIST_RCJ where missing, each filled
// from the current values (UNTJ with 0). Does nothing on a closed connection;
// a failure ends it silently with the columns before it added and filled,
// and without the column whose filling failed.
void UpgradeRcjColumns(sql::Query& query);

// Replaces the file's snapshot in list_rcjex by its LIST_RCJ rows; a file
// without rows keeps its older snapshot. The replacement is one transaction:
// a failure keeps the older snapshot and is thrown.
void SaveRcjSnapshot(sql::Query& query, std::uint32_t transaction_id, std::int32_t fid);

// Appends the file's snapshot to LIST_RCJ; the snapshot stays.
void RestoreRcjSnapshot(sql::Query& query, std::int32_t fid);

// What a resource code becomes; texts in code page 936.
struct RcjRename {
  std::string old_code;
  std::string new_code;
  std::string new_name;
  std::string new_unit;
};
// Renames the code in BC_LISTDEDJ, LIST_RCJ, LIST_DJ, LIST_RCJ2 and DEADJUST
// of every file, all in one transaction: a failure leaves every table as it
// was and is thrown. True when a statement changed at least one row.
bool RenameRcjCode(sql::Query& query, std::uint32_t transaction_id, const RcjRename& rename);

}  // namespace lh::server::operations
