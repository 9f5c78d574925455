/*
 * Converts Jet values to JSON and back. to_json chooses by the type the value holds, while
 * from_json chooses by the JSON kind and looks at the column only to decode binary text and to
 * name it in errors. Money, dates and GUIDs given as strings therefore leave here as plain
 * strings, and fitting them to the column happens later.
 */
#include "tools/mdbtool/json_values.h"

#include "platform/jet/jet_error.h"

namespace lh::mdbtool {

namespace {

std::string hex(const jet::Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s = "0x";
  for (auto c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

jet::Bytes unhex(const jet::Column& c, const std::string& s) {
  // "0x" alone passes and gives an empty value; "0xABC" is refused because its last byte would
  // lack a digit.
  if (s.size() < 2 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X') || s.size() % 2)
    throw jet::JetError("column \"" + c.name + "\": binary values are written as \"0x\" and hex digits");
  jet::Bytes out;
  for (std::size_t i = 2; i < s.size(); i += 2) {
    auto nibble = [&](char ch) -> int {
      if (ch >= '0' && ch <= '9') return ch - '0';
      if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
      if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
      throw jet::JetError("column \"" + c.name + "\": \"" + s + "\" is not hex");
    };
    // Two digits make one byte, high half first: "1F" gives 1 * 16 + 15 = 31.
    out.push_back(static_cast<std::uint8_t>(nibble(s[i]) * 16 + nibble(s[i + 1])));
  }
  return out;
}

}  // namespace

nlohmann::json to_json(const jet::Value& v) {
  using namespace jet;
  if (is_null(v)) return nullptr;
  if (auto* b = std::get_if<bool>(&v)) return *b;
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* m = std::get_if<Currency>(&v)) return to_string(*m);
  if (auto* n = std::get_if<Decimal>(&v)) return to_string(*n);
  if (auto* t = std::get_if<DateTime>(&v)) return to_iso(*t);
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* g = std::get_if<Guid>(&v)) return to_string(*g);
  // Bytes is the one kind left; std::get throws if a new alternative is added to Value without a
  // branch above.
  return hex(std::get<Bytes>(v));
}

jet::Value from_json(const jet::Column& c, const nlohmann::json& j) {
  using namespace jet;
  if (j.is_null()) return Null{};
  if (j.is_boolean()) return j.get<bool>();
  // Must come before is_number, which accepts integers too: 80 stays an exact integer and 80.5
  // becomes a double.
  if (j.is_number_integer()) return j.get<std::int64_t>();
  if (j.is_number()) return j.get<double>();
  if (j.is_string()) {
    std::string s = j.get<std::string>();
    if (c.type == ColumnType::Binary || c.type == ColumnType::OLE) return unhex(c, s);
    return s;
  }
  throw JetError("column \"" + c.name + "\": arrays and objects are not values");
}

}  // namespace lh::mdbtool
