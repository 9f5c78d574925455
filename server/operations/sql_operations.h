#pragma once
// The operations that belong to no family: the client's own query, and the
// deletion of one quota library's rows.
#include <cstdint>
#include <string>

#include "platform/com/variant.h"
#include "platform/sql/query.h"

namespace lh::server::operations {

// QrySql: runs the client's SELECT text unchanged; the packet of its rows.
// A statement without a result set fails before it runs.
com::Variant QrySql(sql::Query& query, std::string select_text);

// DelLibrary: "DELETE FROM <table> WHERE SYSID=:SYSID" for DE_LIST,
// DE_LISTDEDJ, DE_SUBLIST, DE_TIPTEXT and DE_WASTAGEVALUE in this order,
// each committed on its own; a repeat completes an interrupted deletion.
void DelLibrary(sql::Query& query, std::int32_t sysid);

}  // namespace lh::server::operations
