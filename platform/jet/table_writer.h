#pragma once
// The row-level write steps shared by the public operations of Database
// and by the filling of a new database's system tables.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/jet/catalog.h"
#include "platform/jet/database.h"
#include "platform/jet/page_file.h"
#include "platform/jet/row_codec.h"

namespace lh::jet {

const CatalogEntry* find_table_entry(const std::vector<CatalogEntry>& catalog, std::string_view name);
std::size_t column_index(const TableDef& t, std::string_view column, std::string_view table);

// Why this engine does not write to table `t` (called `name`), or nullopt.
std::optional<std::string> write_refusal_of(const TableDef& t, std::string_view name);
// The definition of a table about to be written; throws JetError with the
// refusal when it is not written to.
TableDef table_for_write(const PageReader& pages, std::string_view name);

// A data page of `t` with room for `length` bytes other than page `avoid`:
// the last page of its free-space map, else a new page.
std::uint32_t page_for_row(Transaction& tx, const TableDef& t, std::size_t length, std::uint32_t avoid);
// Adjusts the definition's row count (and last AutoNumber when not 0).
void set_row_count(Transaction& tx, const TableDef& t, std::int64_t delta, std::uint32_t autonumber);
LongValueStore long_store(Transaction& tx, const TableDef& t);
RowLocation insert_row(Transaction& tx, const TableDef& t, std::string_view table, const NamedValues& values);
// The slot holding the overflow pointer to the moved row `target`.
RowLocation pointer_to(const PageReader& pages, const TableDef& t, RowLocation target);

struct LiveRow {
  Bytes bytes;
  SlotKind kind;
};
// The stored row at `at`; throws JetError if there is none.
LiveRow live_row(const PageReader& pages, const TableDef& t, RowLocation at);

}  // namespace lh::jet
