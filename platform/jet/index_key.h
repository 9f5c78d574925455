#pragma once
// Index entries: the key of a row in one index followed by the row's
// location. Entries sort as bytes in index order; each column contributes
// a flag byte (0x7F a value, 0x00 NULL; inverted when descending) and its
// encoded value.

#include <optional>
#include <string>
#include <vector>

#include "platform/jet/data_page.h"
#include "platform/jet/table_def.h"
#include "platform/jet/value.h"

namespace lh::jet {

// Why an index cannot be maintained by this engine (a column type or text
// sort order whose keys it does not write), or nullopt.
std::optional<std::string> unsupported_index_reason(const TableDef& t, const RealIndex& index);

// The entry of `row` (values in column order) at `at`; throws JetError when
// a text value has a character whose sort weight is not known.
Bytes index_entry(const TableDef& t, const RealIndex& index, const std::vector<Value>& row, RowLocation at);

// The key part of an entry (without the 4-byte row location).
inline ByteSpan entry_key(ByteSpan entry) { return entry.first(entry.size() - 4); }
// The row an entry names: 3-byte page, then the row, most significant first.
inline RowLocation entry_location(ByteSpan entry) {
  ByteSpan l = entry.last(4);
  return {(std::uint32_t{l[0]} << 16) | (std::uint32_t{l[1]} << 8) | l[2], l[3]};
}
// True when every key column of the row is NULL.
bool all_key_columns_null(const TableDef& t, const RealIndex& index, const std::vector<Value>& row);

// Whether an entry's key (entry_key) says NULL for every key column; a
// unique index may hold such a key more than once, as NULL equals nothing.
bool is_null_key(const RealIndex& index, ByteSpan key);

// Jet's limit on the key part of an entry.
constexpr std::size_t kMaxIndexKey = 510;
// The entry a row gives an index: nullopt when the index leaves out rows
// whose key columns are all NULL and this row is one. Throws JetError as
// index_entry does, and when the key is longer than Jet allows.
std::optional<Bytes> row_index_entry(const TableDef& t, const RealIndex& index, const std::vector<Value>& row, RowLocation at);

}  // namespace lh::jet
