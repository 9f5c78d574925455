#pragma once
// How Jet columns appear as data-packet fields, and their values both ways.
//
//   Boolean -> ftBoolean      Byte, Integer -> ftSmallint   Long -> ftInteger
//   (AutoNumber: ftAutoInc)   Currency -> ftCurrency        Single, Double -> ftFloat
//   DateTime -> ftDateTime    Text(n) -> ftWideString(n)     Memo -> ftMemo (code page 936)
//   Binary -> ftVarBytes      OLE -> ftBlob                  GUID -> ftGuid(38), its text
//   Numeric(p,s) -> ftFMTBcd(p,s)

#include <string>
#include <vector>

#include "platform/jet/table_def.h"
#include "platform/jet/value.h"
#include "platform/packet/data_packet.h"

namespace lh::jet {

// `key_columns`: the columns flagged pfInKey (names compared without case).
std::vector<packet::FieldDef> packet_fields(const TableDef& table, const std::vector<std::string>& key_columns);

packet::Value to_packet_value(const Column& column, const Value& value);
// Throws JetError (or the text layer's error) when the value does not fit the column.
Value from_packet_value(const Column& column, const packet::Value& value);

}  // namespace lh::jet
