#pragma once
// Quota item and sub-item lookups: single sub-items, lists of sub-items,
// the side tables that hang off sub-items (tips, default rows, linked
// sub-items, named parameters), the quota libraries and a library's reports.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/com/variant.h"
#include "platform/sql/query.h"

namespace lh::server::operations {

// GetFlaggedSubItem: code, name, unit and item name of the sub-items with
// that code whose item has ISZB = 1, every library.
com::Variant GetFlaggedSubItem(sql::Query& query, std::string_view code);
// GetSubItemTip: the tip text of the item of sub-item `code`; empty when
// there is none.
com::Variant GetSubItemTip(sql::Query& query, std::int32_t sysid, std::int32_t code);
// GetItemOfLibrarySubItem: the item code of a sub-item of the library, 0
// when the library lacks it.
com::Variant GetItemOfLibrarySubItem(sql::Query& query, std::string_view code, std::int32_t sysid);
// QryDefaultFzde: DEFAULTFZDE rows of a sub-item code and project type.
com::Variant QryDefaultFzde(sql::Query& query, std::int16_t project_type, std::string_view code);
// QryDepbRows: DEPB_SJ rows of a sub-item with the linked sub-items' names.
com::Variant QryDepbRows(sql::Query& query, std::int32_t sysid, std::string_view code);
// QryPrefixSubItems: code and name of the sub-items of library 1 with codes
// "413..." (selector 0) or of library 5 with "411..." (selector 1); any
// other selector binds no values and finds nothing.
com::Variant QryPrefixSubItems(sql::Query& query, std::int32_t selector);
// QryLibrarySubItems: sub-items with item name and library kind, of one
// library or (nullopt) of all.
com::Variant QryLibrarySubItems(sql::Query& query, std::optional<std::int32_t> sysid);
// QryLibrariesByKind: the libraries of a group of kinds, SYSID as FID.
com::Variant QryLibrariesByKind(sql::Query& query, std::int16_t selector);
// QryReportList: a library's report rows with a Selected column of 0.
com::Variant QryReportList(sql::Query& query, std::int16_t sysid);
// GetSubItemNameUnit: [NAME, UNIT] of the first sub-item with that code;
// two empty texts when there is none.
com::Variant GetSubItemNameUnit(sql::Query& query, std::string_view code);
// GetSubItemInfo: [NAME, UNIT, ITEMNAME, DEFAULTFLNO (VT_I4), DE999 (VT_R8)]
// of a sub-item of the library; empty when the library lacks it.
com::Variant GetSubItemInfo(sql::Query& query, std::int32_t sysid, std::string_view code);
// QryFzdetzRows: FZDETZ rows of a sub-item with the named sub-item's name.
com::Variant QryFzdetzRows(sql::Query& query, std::string_view code, std::int32_t sysid);
// GetSubItemRecord: [CODE, CODE, NAME, UNIT, SUBITEMNAME, DEFAULTFLNO,
// SYSID] of a sub-item of the library; empty when the library lacks it.
com::Variant GetSubItemRecord(sql::Query& query, std::int32_t sysid, std::string_view code);

}  // namespace lh::server::operations
