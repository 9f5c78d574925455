/*
 * Translates between data packets and the JSON that scripts read and write. PacketToJson walks the
 * field definitions and then the rows, passing each cell through ValueToJson, so a row's values
 * stand in the order of the fields. JsonToValue goes the other way for one value: it picks a
 * packet value by the JSON type and leaves the fit to the field to coerce_value. Text crosses from
 * code page 936 or UTF-16 to UTF-8 on the way out and to code page 936 on the way in.
 */
#include "tools/lhcall/packet_json.h"

#include <cstdio>

#include "platform/packet/packet_error.h"
#include "platform/text/encoding.h"

namespace lh::lhcall {
namespace {

using nlohmann::json;
using packet::Value;
using packet::ValueKind;

std::string Hex(const std::string& bytes) {
  std::string out = "0x";
  char buf[3];
  // The unsigned type matters: a negative char would be widened and print as ffffff80 instead of
  // 80. Bytes 01 ff give "0x01ff", and no bytes give "0x".
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

json ValueToJson(const Value& v) {
  switch (v.kind()) {
    case ValueKind::null: return nullptr;
    // An object rather than null, so that a reader can tell an untouched field from one set to
    // null.
    case ValueKind::unchanged: return json{{"unchanged", true}};
    case ValueKind::boolean: return v.as_boolean();
    case ValueKind::integer: return v.as_integer();
    case ValueKind::floating: return v.as_floating();
    // Printed as text because a JSON number may be read back as a double and lose digits.
    case ValueKind::decimal: return v.as_decimal().to_string();
    case ValueKind::date: return packet::to_iso(v.as_date());
    case ValueKind::time: return packet::to_iso(v.as_time());
    case ValueKind::datetime: return packet::to_iso(v.as_datetime());
    case ValueKind::text: return text::cp936_to_utf8(v.as_text());
    case ValueKind::wide_text: return text::utf16_to_utf8(v.as_wide_text());
    case ValueKind::bytes: return Hex(v.as_bytes());
  }
  return nullptr;
}

json FlagsOf(packet::ProviderFlags flags) {
  json out = json::array();
  if (flags & packet::pfInUpdate) out.push_back("pfInUpdate");
  if (flags & packet::pfInWhere) out.push_back("pfInWhere");
  if (flags & packet::pfInKey) out.push_back("pfInKey");
  if (flags & packet::pfHidden) out.push_back("pfHidden");
  return out;
}

}  // namespace

json PacketToJson(const packet::DataPacket& p) {
  json fields = json::array();
  for (const auto& f : p.fields)
    fields.push_back({{"name", text::cp936_to_utf8(f.name())},
                      {"type", std::string(packet::field_type_name(f.type()))},
                      {"size", f.size()},
                      {"flags", FlagsOf(f.provider_flags())}});
  // A negative index means the packet has no such field; its presence is what makes the answer
  // carry "errors".
  int message_field = p.field_index("ERROR_MESSAGE");
  json rows = json::array(), states = json::array(), errors = json::array();
  for (const auto& row : p.rows) {
    json values = json::array();
    for (const auto& v : row.values) values.push_back(ValueToJson(v));
    rows.push_back(std::move(values));
    // One state for each row, in row order, but printed only for a delta.
    states.push_back(row.state);
    if (message_field >= 0) errors.push_back(ValueToJson(row.values[static_cast<std::size_t>(message_field)]));
  }
  json out{{"vt", "PACKET"}, {"fields", std::move(fields)}, {"rows", std::move(rows)}};
  if (p.is_delta()) out["states"] = std::move(states);
  if (message_field >= 0) out["errors"] = std::move(errors);
  return out;
}

Value JsonToValue(const packet::FieldDef& field, const json& value) {
  Value v;
  if (value.is_null()) {
    v = Value::null();
  } else if (value.is_boolean()) {
    v = Value::boolean(value.get<bool>());
  } else if (value.is_number_integer()) {
    v = Value::integer(value.get<std::int64_t>());
  } else if (value.is_number()) {
    v = Value::floating(value.get<double>());
  } else if (value.is_string()) {
    v = Value::text(text::utf8_to_cp936(value.get<std::string>()));
  } else if (value.is_object() && value.value("vt", "") == "DATE") {
    std::string iso = value.at("v").get<std::string>();
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // Three matched numbers are enough: "2024-05-06" is accepted and the time parts keep their
    // zeros, giving midnight. "2024-05" matches two and is refused.
    if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) < 3)
      throw packet::PacketError("not a date: " + iso);
    // A pure date field drops whatever time the text carried.
    v = field.value_kind() == ValueKind::date ? Value::date(packet::make_date(y, mo, d))
                                              : Value::datetime(packet::make_datetime(y, mo, d, h, mi, s));
  } else {
    throw packet::PacketError("no field value for " + value.dump());
  }
  return packet::coerce_value(field, std::move(v));
}

}  // namespace lh::lhcall
