/*
 * Translates Jet column definitions into packet fields, and single values in both directions.
 * Outgoing values are converted by the alternative the Value holds, with the column consulted just
 * for strings. Incoming values are converted by the packet's kind, with the column deciding only
 * whether text and bytes are characters or raw data. An incoming result need not have the column's
 * own type yet: a Currency comes back as a double and a Numeric as text, so the caller still has
 * to coerce it.
 */
#include "platform/jet/resolver/jet_fields.h"

#include <cmath>

#include "platform/jet/catalog.h"
#include "platform/jet/jet_error.h"
#include "platform/jet/text_codec.h"
#include "platform/text/encoding.h"

namespace lh::jet {

namespace {

using packet::FieldType;

// Day 1 of the packet's dates is 0001-01-01; OLE day 0 is 1899-12-30.
constexpr std::int64_t kOleDayZero = 693594;
constexpr double kMsPerDay = 86400000.0;
constexpr int kGuidTextLength = 38;  // "{" 32 hex digits, 4 dashes "}"

bool is_key(const Column& c, const std::vector<std::string>& keys) {
  for (const auto& k : keys)
    if (names_equal(k, c.name)) return true;
  return false;
}

std::string bytes_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

std::vector<packet::FieldDef> packet_fields(const TableDef& t, const std::vector<std::string>& keys) {
  std::vector<packet::FieldDef> out;
  for (const auto& c : t.columns) {
    packet::ProviderFlags flags = is_key(c, keys) ? packet::kKeyFieldFlags : packet::kDefaultProviderFlags;
    auto make = [&](FieldType type, int size = 0, int scale = 0) {
      out.push_back(packet::FieldDef::make(c.name, type, size, flags, scale));
    };
    switch (c.type) {
      case ColumnType::Boolean: make(FieldType::ftBoolean); break;
      case ColumnType::Byte:
      case ColumnType::Integer: make(FieldType::ftSmallint); break;
      case ColumnType::Long: make(c.autonumber() ? FieldType::ftAutoInc : FieldType::ftInteger); break;
      case ColumnType::Currency: make(FieldType::ftCurrency); break;
      case ColumnType::Single:
      case ColumnType::Double: make(FieldType::ftFloat); break;
      case ColumnType::DateTime: make(FieldType::ftDateTime); break;
      // The size of a text field counts characters, whereas Binary below passes the column's
      // length unchanged.
      case ColumnType::Text: make(FieldType::ftWideString, static_cast<int>(c.max_chars())); break;
      case ColumnType::Memo: make(FieldType::ftMemo); break;
      case ColumnType::Binary: make(FieldType::ftVarBytes, c.length); break;
      case ColumnType::OLE: make(FieldType::ftBlob); break;
      case ColumnType::GUID: make(FieldType::ftGuid, kGuidTextLength); break;
      // The precision travels in the size argument, with the scale beside it.
      case ColumnType::Numeric: make(FieldType::ftFMTBcd, c.precision, c.scale); break;
    }
  }
  return out;
}

packet::Value to_packet_value(const Column& c, const Value& v) {
  using packet::Value;
  // Null has to be handled first, because the std::get at the end throws for any alternative but
  // Bytes.
  if (is_null(v)) return Value::null();
  if (auto* b = std::get_if<bool>(&v)) return Value::boolean(*b);
  if (auto* i = std::get_if<std::int64_t>(&v)) return Value::integer(*i);
  if (auto* d = std::get_if<double>(&v)) return Value::floating(*d);
  // Currency is stored as ten-thousandths: 822500 becomes 82.25.
  if (auto* m = std::get_if<Currency>(&v)) return Value::floating(static_cast<double>(m->scaled) / 10000.0);
  // Going through decimal text avoids the rounding a double would bring.
  if (auto* n = std::get_if<Decimal>(&v)) return Value::decimal(packet::Decimal::parse(to_string(*n)));
  if (auto* t = std::get_if<DateTime>(&v)) {
    // The whole part gives the day and the fraction the milliseconds: 1.5 becomes day 693595 with
    // 43200000 ms.
    double whole = std::floor(t->days);
    auto ms = static_cast<std::int32_t>(std::llround((t->days - whole) * kMsPerDay));
    auto day = static_cast<std::int64_t>(whole) + kOleDayZero;
    // Rounding can reach a full day: a fraction of 0.9999999999 gives 86400000 ms, which must
    // become 0 ms of the next day.
    if (ms >= 86400000) {
      ms -= 86400000;
      ++day;
    }
    return Value::datetime({static_cast<std::int32_t>(day), ms});
  }
  if (auto* g = std::get_if<Guid>(&v)) return Value::text(to_string(*g));
  if (auto* s = std::get_if<std::string>(&v)) {
    // A memo field carries code page 936 bytes, while other strings go out as UTF-16.
    if (c.type == ColumnType::Memo) return Value::text(text::utf8_to_cp936(*s));
    return Value::wide_text(utf8_to_utf16(*s));
  }
  return Value::bytes(bytes_text(std::get<Bytes>(v)));
}

Value from_packet_value(const Column& c, const packet::Value& v) {
  using packet::ValueKind;
  Value out;
  switch (v.kind()) {
    case ValueKind::null:
    // An unchanged marker becomes Null as well, so the result does not tell the two apart.
    case ValueKind::unchanged: out = Null{}; break;
    case ValueKind::boolean: out = v.as_boolean(); break;
    case ValueKind::integer: out = v.as_integer(); break;
    case ValueKind::floating: out = v.as_floating(); break;
    case ValueKind::decimal: out = v.as_decimal().to_string(); break;
    case ValueKind::date: out = DateTime{static_cast<double>(v.as_date().day - kOleDayZero)}; break;
    // A time without a date becomes a fraction of OLE day 0: 21600000 ms gives 0.25.
    case ValueKind::time: out = DateTime{v.as_time().ms / kMsPerDay}; break;
    case ValueKind::datetime: {
      auto dt = v.as_datetime();
      // The inverse of the split above: day 693595 with 43200000 ms gives 1.5.
      out = DateTime{static_cast<double>(dt.day - kOleDayZero) + dt.ms / kMsPerDay};
      break;
    }
    case ValueKind::text:
      // For binary columns the characters are raw bytes, which a code page conversion would alter.
      if (c.type == ColumnType::OLE || c.type == ColumnType::Binary)
        out = Bytes(v.as_text().begin(), v.as_text().end());
      else
        out = text::cp936_to_utf8(v.as_text());
      break;
    case ValueKind::wide_text: out = utf16_to_utf8(v.as_wide_text()); break;
    case ValueKind::bytes:
      // The reverse case: bytes meant for a character column are decoded as code page 936 text.
      if (c.type == ColumnType::Memo || c.type == ColumnType::Text) out = text::cp936_to_utf8(v.as_bytes());
      else out = Bytes(v.as_bytes().begin(), v.as_bytes().end());
      break;
  }
  return out;
}

}  // namespace lh::jet
