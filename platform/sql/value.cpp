/*
 * Turns field values into text for messages and the trace, and decimals into text or doubles.
 * to_display_text lets std::visit pick the Visitor overload for the type the variant holds, so a
 * new alternative in Value needs an overload here.
 */
#include "platform/sql/value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace lh::sql {

std::string Decimal::to_string() const {
  // Work on the magnitude as unsigned so INT64_MIN has no overflow.
  bool negative = unscaled < 0;
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(unscaled)
                                     : static_cast<std::uint64_t>(unscaled);
  std::string digits = std::to_string(magnitude);
  if (scale > 0) {
    // Zeros are added until one digit is left before the point: {5, 3} becomes "0005", then
    // "0.005".
    if (digits.size() <= static_cast<std::size_t>(scale))
      digits.insert(0, static_cast<std::size_t>(scale) - digits.size() + 1, '0');
    digits.insert(digits.size() - static_cast<std::size_t>(scale), ".");
  } else if (scale < 0 && magnitude != 0) {
    // A negative scale multiplies: {12, -2} gives "1200". Zero is excluded so that it stays "0"
    // and not "000".
    digits.append(static_cast<std::size_t>(-scale), '0');
  }
  return negative ? "-" + digits : digits;
}

double Decimal::to_double() const {
  // The result may be rounded; to_string() is the exact form.
  return static_cast<double>(unscaled) / std::pow(10.0, scale);
}

namespace {
std::string format_date(const Date& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}
std::string format_time(const Time& t) {
  char buf[40];
  // Four padded digits keep the place value: a fraction of 50 prints as ".0050", and half a
  // second, 5000, as ".5000".
  if (t.fraction != 0)
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%04d", t.hour, t.minute, t.second, t.fraction);
  else
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return buf;
}
}  // namespace

std::string to_display_text(const Value& v) {
  struct Visitor {
    std::string operator()(Null) const { return {}; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const {
      char buf[40];
      // 17 significant digits are enough to read the same double back; the cost is that 0.1 shows
      // as 0.10000000000000001.
      std::snprintf(buf, sizeof buf, "%.17g", d);
      return buf;
    }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const Decimal& d) const { return d.to_string(); }
    std::string operator()(const Date& d) const { return format_date(d); }
    std::string operator()(const Time& t) const { return format_time(t); }
    std::string operator()(const Timestamp& ts) const {
      return format_date(ts.date) + "T" + format_time(ts.time);
    }
  };
  return std::visit(Visitor{}, v);
}

}  // namespace lh::sql
