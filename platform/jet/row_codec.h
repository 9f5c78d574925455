#pragma once
// The Jet 4 row layout: column count, fixed area, variable data, and from
// the end backwards the null mask, the variable count, the variable offsets
// (column 0 nearest the end) and the end-of-data offset.

#include <functional>
#include <vector>

#include "platform/jet/page_file.h"
#include "platform/jet/table_def.h"

namespace lh::jet {

// One value per column of `table` (its column order). Throws JetError on a
// damaged row.
std::vector<Value> decode_row(const TableDef& table, ByteSpan row, const PageReader& pages);

// The raw row field of one column (for long values that must be freed).
ByteSpan raw_field(const TableDef& table, ByteSpan row, const Column& column);

// Builds the stored row. `store_long` turns a Memo/OLE value's bytes into
// its row field. The row is padded to at least `min_length` bytes.
using LongValueStore = std::function<Bytes(const Column&, const Bytes& data)>;
Bytes encode_row(const TableDef& table, const std::vector<Value>& values, const LongValueStore& store_long,
                 std::size_t min_length = 0);

// Checks and converts a value to what the column stores (for example
// "12.5" text to Currency); throws JetError naming the column.
Value coerce_value(const Column& column, const Value& value);

}  // namespace lh::jet
