/*
 * Translates field descriptions and values between the SQL layer and data packets. On the way out,
 * a query's fields become packet field definitions, and each value is converted with the help of
 * its definition; on the way back, a packet value becomes the SQL value a statement parameter
 * takes. The two layers differ in how they hold dates, fractions of a second and binary data, and
 * those differences are settled here.
 */
#include "platform/sqlpacket/value_conversion.h"

#include <stdexcept>

#include "platform/text/encoding.h"

namespace lh::sqlpacket {


// Size means different things by type: a string's length, or a decimal's precision, in which case
// the SQL field's size becomes the scale. A decimal with precision 18 and size 2 gives size 18 and
// scale 2. Other types get 0 for both, and a type without a packet counterpart throws.
packet::FieldDef to_field_def(const sql::Field& field) {
  packet::FieldType type = to_packet_type(field.data_type());
  if (type == packet::FieldType::ftUnknown)
    throw std::runtime_error("field " + field.name() + " has a type data packets cannot carry");
  int size = 0, scale = 0;
  if (field.data_type() == sql::FieldType::ftString) size = field.size();
  if (field.data_type() == sql::FieldType::ftFMTBcd) size = field.precision(), scale = field.size();
  packet::FieldDef def = packet::FieldDef::make(field.name(), type, size, field.provider_flags(), scale);
  // Added to the attributes already present, so none set by make are lost.
  if (field.required()) def.set_attributes(def.attributes() | packet::faRequired);
  return def;
}

namespace {
// SQL fractions count ten-thousandths of a second and packets count milliseconds: 5000 becomes
// 500. A last digit below a millisecond is cut off.
packet::Time packet_time(const sql::Time& t) { return packet::make_time(t.hour, t.minute, t.second, t.fraction / 10); }
}  // namespace

packet::Value to_packet_value(const sql::Value& value, const packet::FieldDef& field) {
  struct Visitor {
    const packet::FieldDef& field;
    packet::Value operator()(sql::Null) const { return packet::Value::null(); }
    packet::Value operator()(bool b) const { return packet::Value::boolean(b); }
    packet::Value operator()(std::int64_t i) const { return packet::Value::integer(i); }
    packet::Value operator()(double d) const { return packet::Value::floating(d); }
    // SQL texts and binary data both arrive as std::string, so only the field definition can tell
    // them apart.
    packet::Value operator()(const std::string& s) const {
      return field.value_kind() == packet::ValueKind::bytes ? packet::Value::bytes(s) : packet::Value::text(s);
    }
    packet::Value operator()(const sql::Decimal& d) const {
      return packet::Value::decimal(packet::Decimal{d.unscaled, static_cast<std::uint8_t>(d.scale)});
    }
    packet::Value operator()(const sql::Date& d) const {
      return packet::Value::date(packet::make_date(d.year, d.month, d.day));
    }
    packet::Value operator()(const sql::Time& t) const { return packet::Value::time(packet_time(t)); }
    packet::Value operator()(const sql::Timestamp& ts) const {
      return packet::Value::datetime(packet::make_datetime(ts.date.year, ts.date.month, ts.date.day, ts.time.hour,
                                                           ts.time.minute, ts.time.second, ts.time.fraction / 10));
    }
  };
  return std::visit(Visitor{field}, value);
}

namespace {
sql::Date sql_date(std::int32_t day) {
  packet::CivilDate c = packet::civil_date(packet::Date{day});
  return {c.year, c.month, c.day};
}
// Splits milliseconds since midnight: 37230500 gives 10, 20, 30 and a fraction of 500 * 10 = 5000,
// that is 10:20:30.5.
sql::Time sql_time(std::int32_t ms) {
  return {ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000 * 10};
}
}  // namespace

// An unchanged value becomes NULL just like a real null, so callers must leave unchanged fields
// out before converting, or the column would be overwritten with NULL.
sql::Value to_sql_value(const packet::Value& v) {
  switch (v.kind()) {
    case packet::ValueKind::null:
    case packet::ValueKind::unchanged: return sql::Null{};
    case packet::ValueKind::boolean: return v.as_boolean();
    case packet::ValueKind::integer: return v.as_integer();
    case packet::ValueKind::floating: return v.as_floating();
    case packet::ValueKind::decimal: return sql::Decimal{v.as_decimal().unscaled, v.as_decimal().scale};
    case packet::ValueKind::date: return sql_date(v.as_date().day);
    case packet::ValueKind::time: return sql_time(v.as_time().ms);
    case packet::ValueKind::datetime: return sql::Timestamp{sql_date(v.as_datetime().day), sql_time(v.as_datetime().ms)};
    case packet::ValueKind::text: return v.as_text();
    case packet::ValueKind::wide_text: return text::utf16_to_cp936(v.as_wide_text());
    case packet::ValueKind::bytes: return v.as_bytes();
  }
  return sql::Null{};
}

}  // namespace lh::sqlpacket
