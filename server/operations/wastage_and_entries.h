#pragma once
// Wastage rows (DE_WASTAGEVALUE) and priced entries (DE_LISTDEDJ): the rows
// of a quota item or sub-item, entries by type, code range and name, single
// entries and two fixed code ranges.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/variant.h"
#include "platform/sql/query.h"

namespace lh::server::operations {

// QryWastageByItem: the wastage rows of every sub-item of item `dexmid` of
// library `sysid`, with DECODE, SYSID and RCJCODE flagged as key fields so
// that a delta made from the packet applies to DE_WASTAGEVALUE.
com::Variant QryWastageByItem(sql::Query& query, std::int32_t sysid, std::int32_t dexmid);

// QryFlaggedWastage: wastage rows of the sub-items whose item has ISZB = 1,
// every library.
com::Variant QryFlaggedWastage(sql::Query& query);

// QrySubItemWastage: the wastage rows of one sub-item of a library, without
// the library's excluded entry code ("999" for libraries 5 to 8, "1999" for
// the others). The system database's and the project files' statements
// differ by one blank; the caller names its own.
extern const std::string_view kSubItemWastageSystem;
extern const std::string_view kSubItemWastageProject;
com::Variant QrySubItemWastage(sql::Query& query, std::string_view statement_format, std::string_view code,
                               std::int32_t sysid);

// QryFixedPriceEntries: entries 2011-2062 and 2095-2096 of library 5 (true),
// or 11-62 and 95-96 of library 1 (false), with a YSPRICE column of 0.
com::Variant QryFixedPriceEntries(sql::Query& query, bool library5);

// QryEntryCodesByType: the codes of library 1's entries of one type.
com::Variant QryEntryCodesByType(sql::Query& query, std::int16_t entry_type);

// QryPricedEntries: entries of a library and type; each non-empty bound or
// name fragment adds a condition on a line of its own.
struct PricedEntryFilter {
  std::string lowest_code, highest_code;
  std::string name_fragments[3];
  std::int32_t entry_type = 0;
  std::int32_t sysid = 0;
};
com::Variant QryPricedEntries(sql::Query& query, const PricedEntryFilter& filter);

// GetEntryNameUnitValue: [NAME, UNIT, IVALUE as text] of entry `code` of
// library 5 (true) or 1; three empty texts when there is no such entry.
com::Variant GetEntryNameUnitValue(sql::Query& query, bool library5, std::string_view code);

// GetEntryOneValue: IVALUE of entry "1" of the library as a double; 0 when
// there is none.
com::Variant GetEntryOneValue(sql::Query& query, std::int32_t sysid);

}  // namespace lh::server::operations
