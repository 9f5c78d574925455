#pragma once
// The operations that belong to no family: the client's own query, and the
// deletion of one quota library's rows.
#include <cstdint>
#include <string>

#include "platform/com/variant.h"
#include "platform/sql/query.h"

namespace lh::server::operations {

// What QrySql does with a statement that returns no rows: the cost server
// refuses it before it runs; the project object runs it (it commits on its
// own) and then fails, as the data layer's open of such a statement did.
enum class StatementWithoutRows { refuse, run_then_fail };

// QrySql: runs the client's SELECT text unchanged; the packet of its rows.
com::Variant QrySql(sql::Query& query, std::string select_text,
                    StatementWithoutRows without_rows = StatementWithoutRows::refuse);

// DelLibrary: "DELETE FROM <table> WHERE SYSID=:SYSID" for DE_LIST,
// DE_LISTDEDJ, DE_SUBLIST, DE_TIPTEXT and DE_WASTAGEVALUE in this order, in
// one transaction: a failure leaves every table as it was and is thrown.
void DelLibrary(sql::Query& query, std::uint32_t transaction_id, std::int32_t sysid);

}  // namespace lh::server::operations
