#pragma once
// A value of a field or parameter. Text and blob contents are the database's
// 8-bit bytes, unchanged (code page 936 for this suite's databases).
#include <compare>
#include <cstdint>
#include <string>
#include <variant>

namespace lh::sql {

struct Date {
  int year = 0, month = 0, day = 0;
  auto operator<=>(const Date&) const = default;
};

struct Time {
  int hour = 0, minute = 0, second = 0;
  int fraction = 0;  // 1/10000 of a second, Firebird's resolution
  auto operator<=>(const Time&) const = default;
};

struct Timestamp {
  Date date;
  Time time;
  auto operator<=>(const Timestamp&) const = default;
};

// An exact decimal: unscaled / 10^scale, the form of NUMERIC and DECIMAL.
struct Decimal {
  std::int64_t unscaled = 0;
  int scale = 0;
  auto operator<=>(const Decimal&) const = default;
  std::string to_string() const;  // "-12.340" for {-12340, 3}
  double to_double() const;
};

using Null = std::monostate;
using Value = std::variant<Null, bool, std::int64_t, double, std::string, Decimal, Date, Time, Timestamp>;

inline bool is_null(const Value& v) { return std::holds_alternative<Null>(v); }

// Text form used in messages and the trace: numbers as digits, dates as
// "2024-01-31", times as "10:20:30", timestamps as "2024-01-31T10:20:30".
std::string to_display_text(const Value& v);

}  // namespace lh::sql
