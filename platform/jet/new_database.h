#pragma once
// Building a new database as the Jet engine's own Create does: the header,
// the global usage map, the four system tables (MSysObjects with its 17
// columns, MSysACEs, MSysQueries, MSysRelationships) and the catalog rows
// of the containers, MSysDb and the system tables with their access
// entries. The system tables carry the engine's seven indexes (pages 7 to
// 13), kept up to date as tables are added.

#include <string_view>
#include <vector>

#include "platform/jet/database.h"
#include "platform/jet/page_file.h"

namespace lh::jet {

// Writes pages 0 to 13 of an empty database into a new, empty file.
void write_empty_database(PageFile& file, double creation_date);
// Adds the catalog and access-entry rows of a database made by write_empty_database.
void populate_system_tables(Database& db, double creation_date);
// Creates a user table inside `tx`: definition page, usage maps, an empty
// leaf for each index (name, columns, flags and kind given; each its own
// real index), catalog row and access entries.
void create_table_in(Transaction& tx, std::string_view name, const std::vector<ColumnSpec>& columns, double now,
                     std::vector<IndexSpec> indexes = {});

}  // namespace lh::jet
