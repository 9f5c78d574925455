#pragma once
// Memo and OLE values. In the row they are a 12-byte header: 3-byte
// length, a flag byte (0x80 data follows inline, 0x40 data is one row of an
// LVAL page, 0x00 a chain of LVAL rows each starting with a pointer to the
// next), the pointer to the first LVAL row and 4 unused bytes.

#include <cstdint>

#include "platform/jet/page_file.h"
#include "platform/jet/table_def.h"

namespace lh::jet {

constexpr std::size_t kLongValueHeader = 12;
constexpr std::size_t kMaxInlineLongValue = 64;

// The stored bytes of a long value whose row field is `field`.
Bytes read_long_value(const PageReader& pages, ByteSpan field);

// Stores `data` for column `column` of `table` and returns the row field.
// Values up to 64 bytes stay in the row when `inline_ok`; larger ones go to
// LVAL pages listed in the column's usage maps.
Bytes write_long_value(Transaction& tx, const TableDef& table, const Column& column, const Bytes& data, bool inline_ok);

// Marks the LVAL rows of a stored value deleted (nothing for inline values).
void free_long_value(Transaction& tx, ByteSpan field);

}  // namespace lh::jet
