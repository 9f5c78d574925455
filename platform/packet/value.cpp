/*
 * Implements the arithmetic, checks and text forms behind packet values. Decimals stay scaled
 * integers and are brought to a common scale only to be compared, while dates are day numbers
 * converted through the calendar library by a fixed offset. Functions that build a value from
 * parts or text check their input first and throw PacketError, whereas the formatting functions
 * take stored numbers as they are. Reading a Value as the wrong kind ends in a single throwing
 * helper that names both the actual and the wanted kind.
 */
#include "platform/packet/value.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/calendar/civil_date.h"
#include "platform/packet/packet_error.h"

namespace lh::packet {
namespace {

// The index is the exponent. The table ends at 10^18, the largest power of ten that fits in 64
// signed bits.
constexpr std::int64_t kPow10[] = {1,
                                   10,
                                   100,
                                   1000,
                                   10000,
                                   100000,
                                   1000000,
                                   10000000,
                                   100000000,
                                   1000000000,
                                   10000000000,
                                   100000000000,
                                   1000000000000,
                                   10000000000000,
                                   100000000000000,
                                   1000000000000000,
                                   10000000000000000,
                                   100000000000000000,
                                   1000000000000000000};

// Compares a*10^(s-sa) with b*10^(s-sb) without overflow, using 128 bits.
int compare_scaled(const Decimal& a, const Decimal& b) {
  // Both sides are raised to the larger scale. For 1.50 and 1.5 that is 2, so 15 becomes 150 and
  // they compare equal. With scales up to 18, the limit parse keeps, the products stay within 128
  // bits.
  const int s = std::max(a.scale, b.scale);
  __int128 x = a.unscaled, y = b.unscaled;
  for (int i = a.scale; i < s; ++i) x *= 10;
  for (int i = b.scale; i < s; ++i) y *= 10;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Packet dates count days from 0001-01-01 (day 1).
constexpr std::int64_t kDay1 = -719162;  // 0001-01-01 relative to 1970-01-01

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// The month must already be 1 to 12, since it indexes the table directly.
int days_in_month(int y, int m) {
  static constexpr int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : d[m - 1];
}

[[noreturn]] void wrong_kind(ValueKind have, const char* want) {
  throw PacketError(std::string("value is ") + std::string(value_kind_name(have)) + ", not " + want);
}

}  // namespace

std::string Decimal::to_string() const {
  const bool neg = unscaled < 0;
  // Through unsigned so the most negative value has a magnitude.
  std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(unscaled) : static_cast<std::uint64_t>(unscaled);
  std::string digits = std::to_string(mag);
  if (scale > 0) {
    // Pads with zeros so that at least one digit stands before the point: 5 with scale 3 becomes
    // "0005" and then "0.005".
    if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
    digits.insert(digits.size() - scale, 1, '.');
  }
  return neg ? "-" + digits : digits;
}

// Collects the digits as one integer and counts those after the point as the scale, so trailing
// zeros are kept: "-0.050" gives unscaled -50 and scale 3. A point with digits on just one side,
// as in "5." or ".5", is accepted.
Decimal Decimal::parse(std::string_view text) {
  const std::string shown(text);
  std::size_t i = 0;
  bool neg = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
  std::uint64_t mag = 0;
  int digits = 0, scale = 0;
  bool seen_point = false, any = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    // A second point is not taken here and fails the digit check below.
    if (c == '.' && !seen_point) {
      seen_point = true;
      continue;
    }
    if (c < '0' || c > '9') throw PacketError("not a decimal number: \"" + shown + "\"");
    any = true;
    // Leading zeros do not count as significant. The limit of 18 keeps the magnitude below 10^18,
    // so neither the accumulation nor the later cast and negation can overflow.
    if (digits > 0 || c != '0') ++digits;
    if (digits > 18) throw PacketError("decimal number has more than 18 digits: \"" + shown + "\"");
    mag = mag * 10 + static_cast<unsigned>(c - '0');
    if (seen_point) ++scale;
  }
  // Catches empty text, a lone sign and a lone point, which get through the loop without a digit.
  if (!any) throw PacketError("not a decimal number: \"" + shown + "\"");
  // Needed besides the digit limit, because zeros right after the point raise the scale without
  // counting as digits.
  if (scale > 18) throw PacketError("decimal number has more than 18 decimals: \"" + shown + "\"");
  const auto v = static_cast<std::int64_t>(mag);
  return Decimal{neg ? -v : v, static_cast<std::uint8_t>(scale)};
}

double Decimal::to_double() const {
  // The cap keeps the index inside the table even if a Decimal was filled in with a larger scale.
  return static_cast<double>(unscaled) / static_cast<double>(kPow10[std::min<int>(scale, 18)]);
}

bool operator==(const Decimal& a, const Decimal& b) { return compare_scaled(a, b) == 0; }
std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
  const int c = compare_scaled(a, b);
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

Date make_date(int year, int month, int day) {
  // The order matters: the month is checked before days_in_month uses it as an index.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, month)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "impossible date %04d-%02d-%02d", year, month, day);
    throw PacketError(buf);
  }
  // The offset makes 0001-01-01 day 1, so 1970-01-01, day 0 for the calendar library, becomes
  // 719163. civil_date undoes the same steps.
  return Date{static_cast<std::int32_t>(calendar::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kDay1 + 1)};
}

CivilDate civil_date(Date date) {
  const calendar::CivilDate c = calendar::CivilFromDays(date.day - 1 + kDay1);
  return CivilDate{static_cast<int>(c.year), static_cast<int>(c.month), static_cast<int>(c.day)};
}

Time make_time(int hour, int minute, int second, int ms) {
  // Second 60 is refused, so the result runs from 0 to 86399999 and fits in 32 bits.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || ms < 0 ||
      ms > 999) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "impossible time %02d:%02d:%02d.%03d", hour, minute, second, ms);
    throw PacketError(buf);
  }
  return Time{((hour * 60 + minute) * 60 + second) * 1000 + ms};
}

DateTime make_datetime(int year, int month, int day, int hour, int minute, int second, int ms) {
  return DateTime{make_date(year, month, day).day, make_time(hour, minute, second, ms).ms};
}

std::string to_iso(Date d) {
  const CivilDate c = civil_date(d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
  return buf;
}

std::string to_iso(Time t) {
  char buf[32];
  // Each unit is divided out and reduced by the next larger one: 37230000 ms gives 620 minutes,
  // hence 20 past the hour, and the text 10:20:30.000.
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", t.ms / 3600000, t.ms / 60000 % 60,
                t.ms / 1000 % 60, t.ms % 1000);
  return buf;
}

std::string to_iso(DateTime dt) { return to_iso(Date{dt.day}) + "T" + to_iso(Time{dt.ms}); }

std::string_view value_kind_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::null: return "null";
    case ValueKind::unchanged: return "unchanged";
    case ValueKind::boolean: return "boolean";
    case ValueKind::integer: return "integer";
    case ValueKind::floating: return "floating";
    case ValueKind::decimal: return "decimal";
    case ValueKind::date: return "date";
    case ValueKind::time: return "time";
    case ValueKind::datetime: return "datetime";
    case ValueKind::text: return "text";
    case ValueKind::wide_text: return "wide text";
    case ValueKind::bytes: return "bytes";
  }
  // Reached only for a number outside the enumeration. Without a default label, a compiler can
  // warn when a new kind has no name here.
  return "?";
}

// The qualified name is required, because inside the class the member of the same name hides the
// free function.
void Value::wrong_kind(const char* want) const { lh::packet::wrong_kind(kind(), want); }

double Value::to_double() const {
  switch (kind()) {
    case ValueKind::boolean: return as_boolean() ? 1 : 0;
    // Integers beyond 2^53 may be rounded, as a double cannot hold all of them exactly.
    case ValueKind::integer: return static_cast<double>(as_integer());
    case ValueKind::floating: return as_floating();
    case ValueKind::decimal: return as_decimal().to_double();
    // Null and unchanged also end here and throw; they are not read as zero.
    default: wrong_kind("a number");
  }
}

}  // namespace lh::packet
