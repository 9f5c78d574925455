#pragma once
// Quota library lookups that only a project file answers: they read the
// project's own copies of the quota tables without a library filter.
#include <cstdint>
#include <string_view>

#include "platform/com/variant.h"
#include "platform/sql/query.h"

namespace lh::server::operations {

// GetItemOfSubItem: the item code (DEXMID) of the first sub-item with that
// code in any library; 0 when there is none.
std::int32_t GetItemOfSubItem(sql::Query& query, std::string_view code);

// QryLibraryList: every quota library, SYSID as FID.
com::Variant QryLibraryList(sql::Query& query);

// QryLibrarySubItems of a project file: every sub-item of the library with
// its item's name and the library's STYPE. The system database's statement
// differs by a blank, so each class keeps its own.
com::Variant QryProjectLibrarySubItems(sql::Query& query, std::int32_t sysid);

}  // namespace lh::server::operations
