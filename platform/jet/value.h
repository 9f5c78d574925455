#pragma once
// Column types and cell values of the Jet engine.
//
// Text crosses the API as UTF-8 std::string (stored in the file as UCS-2,
// Unicode-compressed where the column allows it). Binary and OLE values are
// raw bytes. Integers of every width travel as int64_t and are range-checked
// when written; Single and Double as double; Replication IDs as Guid.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lh::jet {

enum class ColumnType : std::uint8_t {
  Boolean = 0x01,
  Byte = 0x02,
  Integer = 0x03,   // 16-bit
  Long = 0x04,      // 32-bit
  Currency = 0x05,  // 64-bit, scaled by 10 000
  Single = 0x06,
  Double = 0x07,
  DateTime = 0x08,
  Binary = 0x09,
  Text = 0x0A,
  OLE = 0x0B,
  Memo = 0x0C,
  GUID = 0x0F,
  Numeric = 0x10,
};

bool is_known_type(std::uint8_t code);
const char* type_name(ColumnType type);
bool is_long_value(ColumnType type);  // Memo and OLE: stored through LVAL pages

using Bytes = std::vector<std::uint8_t>;

// Money: the stored integer, value x 10 000.
struct Currency {
  std::int64_t scaled = 0;
  bool operator==(const Currency&) const = default;
};

// Decimal (Numeric column): sign and unscaled 96/128-bit magnitude.
struct Decimal {
  bool negative = false;
  unsigned __int128 unscaled = 0;
  std::uint8_t scale = 0;
  bool operator==(const Decimal&) const = default;
};

// Date/Time: days since 1899-12-30, fraction = time of day (OLE date).
struct DateTime {
  double days = 0;
  bool operator==(const DateTime&) const = default;
};

// Replication ID: the 16 bytes as stored. Its text is
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", the first three groups read as
// little-endian numbers, as Access shows it.
struct Guid {
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const Guid&) const = default;
};

struct Null {
  bool operator==(const Null&) const = default;
};

using Value = std::variant<Null, bool, std::int64_t, double, Currency, Decimal, DateTime, std::string, Bytes, Guid>;

inline bool is_null(const Value& v) { return std::holds_alternative<Null>(v); }

// "12.3456", "-0.5" style decimal text of the exact stored value.
std::string to_string(const Currency& c);
std::string to_string(const Decimal& d);
// Parse decimal text ("-12.5", "3") exactly; throws JetError on bad text or
// more fraction digits than the scale keeps.
Currency parse_currency(const std::string& text);
Decimal parse_decimal(const std::string& text, std::uint8_t scale);

std::string to_string(const Guid& g);
// Parses a GUID's text, braces optional, hex digits of either case; throws
// JetError on anything else.
Guid parse_guid(std::string_view text);

// ISO text "YYYY-MM-DDTHH:MM:SS" (milliseconds appended when not zero) and back.
std::string to_iso(const DateTime& d);
DateTime parse_iso(const std::string& text);

}  // namespace lh::jet
