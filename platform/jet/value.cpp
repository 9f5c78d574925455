/*
 * Turns Jet cell values into text and back: currency, decimals, GUIDs and dates, plus small
 * lookups on column type codes. Currency and decimals share one path, in which parse_scaled reads
 * digits into an unscaled 128-bit integer and place_point puts the point back when printing, so
 * neither passes through floating point. GUIDs go through one byte-order table used in both
 * directions. Dates convert between an OLE day count and a civil date by way of Unix days. Bad
 * text is reported by throwing JetError, and the functions share no mutable state.
 */
#include "platform/jet/value.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/calendar/civil_date.h"
#include "platform/jet/jet_error.h"

namespace lh::jet {

// Codes 0x0D and 0x0E fall in a gap and are refused, so test a raw byte here before casting it to
// ColumnType.
bool is_known_type(std::uint8_t c) {
  return (c >= 0x01 && c <= 0x0C) || c == 0x0F || c == 0x10;
}

const char* type_name(ColumnType t) {
  switch (t) {
    case ColumnType::Boolean: return "Boolean";
    case ColumnType::Byte: return "Byte";
    case ColumnType::Integer: return "Integer";
    case ColumnType::Long: return "Long";
    case ColumnType::Currency: return "Currency";
    case ColumnType::Single: return "Single";
    case ColumnType::Double: return "Double";
    case ColumnType::DateTime: return "DateTime";
    case ColumnType::Binary: return "Binary";
    case ColumnType::Text: return "Text";
    case ColumnType::OLE: return "OLE";
    case ColumnType::Memo: return "Memo";
    case ColumnType::GUID: return "GUID";
    case ColumnType::Numeric: return "Numeric";
  }
  return "Unknown";
}

bool is_long_value(ColumnType t) { return t == ColumnType::Memo || t == ColumnType::OLE; }

namespace {

// Digits come out lowest first and are inserted at the front. Zero needs its own return, since the
// loop would leave the string empty.
std::string u128_to_string(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v > 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return s;
}

// Pads with zeros until one digit stands before the point: "5" at scale 4 becomes "00005", then
// "0.0005". Trailing zeros stay, so 125000 at scale 4 gives "12.5000".
std::string place_point(bool negative, std::string digits, unsigned scale) {
  if (scale > 0) {
    if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
    digits.insert(digits.size() - scale, ".");
  }
  // A zero magnitude prints without a sign even when the negative flag is set.
  bool zero = digits.find_first_not_of("0.") == std::string::npos;
  return (negative && !zero ? "-" : "") + digits;
}

// Parses [-+]digits[.digits] into an unscaled integer with `scale` digits
// after the point.
unsigned __int128 parse_scaled(const std::string& text, unsigned scale, bool& negative) {
  std::size_t i = 0;
  negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  unsigned __int128 v = 0;
  bool any = false, point = false;
  unsigned frac = 0;
  const unsigned __int128 limit = (~static_cast<unsigned __int128>(0)) / 10 - 10;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') throw JetError("not a decimal number: \"" + text + "\"");
    // Surplus decimals pass only when they are zeros: at scale 4, "1.50000" is accepted and
    // "1.00001" throws.
    if (point && ++frac > scale) {
      if (c != '0') throw JetError("\"" + text + "\" has more than " + std::to_string(scale) + " decimals");
      continue;
    }
    // Tested before the multiplication, so that v * 10 plus a digit still fits in 128 bits.
    if (v > limit) throw JetError("decimal number out of range: \"" + text + "\"");
    v = v * 10 + static_cast<unsigned>(c - '0');
    any = true;
  }
  // Catches text without a usable digit, such as "", "-" or ".".
  if (!any) throw JetError("not a decimal number: \"" + text + "\"");
  // Fills up missing decimals: "-12.5" at scale 4 arrives as 125 with frac 1 and leaves as 125000.
  for (; frac < scale; ++frac) v *= 10;
  return v;
}

}  // namespace

std::string to_string(const Currency& c) {
  bool neg = c.scaled < 0;
  // Adding 1 before negating and again afterwards keeps INT64_MIN from overflowing, as its
  // magnitude does not fit in int64_t. For -5000 this is 4999 + 1.
  unsigned __int128 mag = neg ? static_cast<unsigned __int128>(-(c.scaled + 1)) + 1 : static_cast<unsigned __int128>(c.scaled);
  return place_point(neg, u128_to_string(mag), 4);
}

std::string to_string(const Decimal& d) { return place_point(d.negative, u128_to_string(d.unscaled), d.scale); }

Currency parse_currency(const std::string& text) {
  bool neg;
  unsigned __int128 v = parse_scaled(text, 4, neg);
  const unsigned __int128 max = static_cast<unsigned __int128>(INT64_MAX);
  // The negative side reaches one further than the positive, to 2^63, which is INT64_MIN.
  if (v > max + (neg ? 1 : 0)) throw JetError("currency out of range: \"" + text + "\"");
  return Currency{neg ? static_cast<std::int64_t>(-static_cast<__int128>(v)) : static_cast<std::int64_t>(v)};
}

Decimal parse_decimal(const std::string& text, std::uint8_t scale) {
  Decimal d;
  d.scale = scale;
  d.unscaled = parse_scaled(text, scale, d.negative);
  // Decimal equality compares the sign flag too, so "-0" must drop it to equal "0".
  if (d.unscaled == 0) d.negative = false;
  return d;
}

namespace {

// Byte positions of the text's hex pairs: the first three groups are
// little-endian numbers, the last two plain bytes.
constexpr std::array<std::size_t, 16> kGuidTextOrder = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr std::array<std::size_t, 4> kGuidDashesAfter = {4, 6, 8, 10};  // counted in bytes

}  // namespace

std::string to_string(const Guid& g) {
  static const char* digits = "0123456789ABCDEF";
  std::string s = "{";
  for (std::size_t i = 0; i < 16; ++i) {
    if (std::find(kGuidDashesAfter.begin(), kGuidDashesAfter.end(), i) != kGuidDashesAfter.end()) s += '-';
    // Stored bytes 78 56 34 12 print as "12345678", because text position 0 takes byte 3.
    std::uint8_t b = g.bytes[kGuidTextOrder[i]];
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s + "}";
}

Guid parse_guid(std::string_view text) {
  auto bad = [&]() -> JetError { return JetError("not a GUID: \"" + std::string(text) + "\""); };
  std::string_view t = text;
  // Braces are removed only as a pair; a single one leaves the wrong length and fails below.
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  if (t.size() != 36) throw bad();
  auto nibble = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw bad();
  };
  Guid g;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    // The && moves pos past a character only where a dash belongs. With the length fixed at 36,
    // four dashes and 32 hex digits use up the text exactly.
    if (std::find(kGuidDashesAfter.begin(), kGuidDashesAfter.end(), i) != kGuidDashesAfter.end() && t[pos++] != '-') throw bad();
    g.bytes[kGuidTextOrder[i]] = static_cast<std::uint8_t>(nibble(t[pos]) * 16 + nibble(t[pos + 1]));
    pos += 2;
  }
  return g;
}

namespace {

constexpr std::int64_t kOleEpochFromUnix = -25569;  // 1899-12-30 in Unix days

}  // namespace

std::string to_iso(const DateTime& dt) {
  // NaN and infinity must stop here, since casting them to an integer below is undefined.
  if (!std::isfinite(dt.days) || std::fabs(dt.days) > 3e6) throw JetError("date value out of range");
  // OLE dates before the epoch keep a positive time of day: -1.25 is
  // 1899-12-29 06:00.
  double whole = std::trunc(dt.days);
  double frac = std::fabs(dt.days - whole);
  auto ms = static_cast<std::int64_t>(std::llround(frac * 86400000.0));
  auto day = static_cast<std::int64_t>(whole);
  if (ms >= 86400000) {
    ms -= 86400000;
    day += dt.days < 0 ? -1 : 1;
  }
  const auto [y, m, d] = calendar::CivilFromDays(day + kOleEpochFromUnix);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(y), m, d,
                        static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                        static_cast<int>(ms / 1000 % 60));
  if (ms % 1000) std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(ms % 1000));
  return buf;
}

// The time part is optional and may follow a 'T' or a space. Each %n reports how far sscanf got,
// and pos must end exactly at the end of the text.
DateTime parse_iso(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0, used = 0;
  int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used);
  if (n != 3) throw JetError("not a date: \"" + text + "\"");
  std::size_t pos = static_cast<std::size_t>(used);
  if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) {
    int used2 = 0;
    if (std::sscanf(text.c_str() + pos + 1, "%2d:%2d:%2d%n", &h, &mi, &s, &used2) != 3)
      throw JetError("not a date: \"" + text + "\"");
    pos += 1 + static_cast<std::size_t>(used2);
    if (pos < text.size() && text[pos] == '.') {
      int used3 = 0;
      char digits[4] = "000";
      if (std::sscanf(text.c_str() + pos + 1, "%3[0-9]%n", digits, &used3) != 1) throw JetError("not a date: \"" + text + "\"");
      // Pads on the right because these are decimals of a second: ".5" is 500 ms and ".05" is 50
      // ms.
      for (int i = static_cast<int>(std::char_traits<char>::length(digits)); i < 3; ++i) digits[i] = '0';
      ms = std::atoi(digits);
      pos += 1 + static_cast<std::size_t>(used3);
    }
  }
  // A closing 'Z' is accepted and dropped; no time zone shift is applied.
  if (pos < text.size() && text[pos] == 'Z') ++pos;
  if (pos != text.size() || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
    throw JetError("not a date: \"" + text + "\"");
  std::int64_t day = calendar::DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) - kOleEpochFromUnix;
  double frac = (h * 3600000.0 + mi * 60000.0 + s * 1000.0 + ms) / 86400000.0;
  // Before the epoch the time of day is subtracted, mirroring to_iso: 1899-12-29T06:00:00 is day
  // -1 with fraction 0.25, hence -1.25.
  return DateTime{day >= 0 ? static_cast<double>(day) + frac : static_cast<double>(day) - frac};
}

}  // namespace lh::jet
