#pragma once
// Values and field descriptors between the SQL layer and data packets.
// The two field-type enumerations share their ordinals.
#include "platform/packet/data_packet.h"
#include "platform/sql/field.h"
#include "platform/sql/value.h"

namespace lh::sqlpacket {

inline packet::FieldType to_packet_type(sql::FieldType type) {
  return static_cast<packet::FieldType>(static_cast<int>(type));
}
inline sql::FieldType to_sql_type(packet::FieldType type) { return static_cast<sql::FieldType>(static_cast<int>(type)); }

// The packet descriptor of a query field: type, width in bytes of texts,
// precision and decimals of NUMERIC, provider flags, required.
packet::FieldDef to_field_def(const sql::Field& field);

// A query value as the packet field holds it (blob contents: text for memo
// fields, bytes otherwise).
packet::Value to_packet_value(const sql::Value& value, const packet::FieldDef& field);
// A packet value for a statement parameter; wide text becomes code page 936.
sql::Value to_sql_value(const packet::Value& value);

}  // namespace lh::sqlpacket
