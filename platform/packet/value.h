#pragma once
// One field value of a packet row. The field's type says how a value is
// stored in a packet; the value itself only knows its kind:
//   null, unchanged (delta: field not changed), boolean, integer (every
//   width, signed and unsigned), floating (float and currency), decimal
//   (BCD / FMTBcd as a scaled integer), date, time, date-time (dateTime and
//   SQL timestamp), text (8-bit bytes in the databases' code page, GBK,
//   never converted here), wide text (UTF-16), bytes (blob content).

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace lh::packet {

// Exact decimal: value = unscaled / 10^scale. Holds 18 significant digits,
// the most a Firebird NUMERIC carries.
struct Decimal {
  std::int64_t unscaled = 0;
  std::uint8_t scale = 0;

  // "-12.3400" style: no exponent, '.' separator, all `scale` decimals.
  std::string to_string() const;
  // Accepts an optional sign, digits, an optional '.' with digits; throws
  // PacketError on anything else or on more than 18 significant digits.
  static Decimal parse(std::string_view text);
  double to_double() const;
  // Compares numerically (1.50 == 1.5).
  friend bool operator==(const Decimal& a, const Decimal& b);
  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);
};

// Day number with 0001-01-01 as day 1 (the packet's date encoding).
struct Date {
  std::int32_t day = 0;
  auto operator<=>(const Date&) const = default;
};
// Milliseconds since midnight.
struct Time {
  std::int32_t ms = 0;
  auto operator<=>(const Time&) const = default;
};
struct DateTime {
  std::int32_t day = 0;
  std::int32_t ms = 0;
  auto operator<=>(const DateTime&) const = default;
};

// Proleptic Gregorian calendar helpers; make_date throws PacketError for an
// impossible date.
Date make_date(int year, int month, int day);
struct CivilDate {
  int year, month, day;
};
CivilDate civil_date(Date date);
Time make_time(int hour, int minute, int second, int ms = 0);
DateTime make_datetime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                       int ms = 0);
// ISO forms: "2024-01-31", "10:20:30.000", "2024-01-31T10:20:30.000".
std::string to_iso(Date d);
std::string to_iso(Time t);
std::string to_iso(DateTime dt);

enum class ValueKind : std::uint8_t {
  null, unchanged, boolean, integer, floating, decimal, date, time, datetime, text, wide_text, bytes
};

class Value {
public:
  Value() = default;  // null

  static Value null() { return Value(); }
  static Value unchanged() { return Value(Unchanged{}); }
  static Value boolean(bool v) { return Value(v); }
  static Value integer(std::int64_t v) { return Value(v); }
  static Value floating(double v) { return Value(v); }
  static Value decimal(Decimal v) { return Value(v); }
  static Value date(Date v) { return Value(v); }
  static Value time(Time v) { return Value(v); }
  static Value datetime(DateTime v) { return Value(v); }
  static Value text(std::string bytes) { return Value(std::in_place_index<9>, std::move(bytes)); }
  static Value wide_text(std::u16string v) { return Value(std::move(v)); }
  static Value bytes(std::string bytes) { return Value(std::in_place_index<11>, std::move(bytes)); }

  ValueKind kind() const { return static_cast<ValueKind>(v_.index()); }
  bool is_null() const { return kind() == ValueKind::null; }
  bool is_unchanged() const { return kind() == ValueKind::unchanged; }
  // Null or unchanged: no value in the packet stream.
  bool is_absent() const { return v_.index() <= 1; }

  // Accessors throw PacketError when the kind differs. Inline: every value
  // of a delta is read through one.
  bool as_boolean() const { return get<2>("boolean"); }
  std::int64_t as_integer() const { return get<3>("integer"); }
  double as_floating() const { return get<4>("floating"); }
  const Decimal& as_decimal() const { return get<5>("decimal"); }
  Date as_date() const { return get<6>("date"); }
  Time as_time() const { return get<7>("time"); }
  DateTime as_datetime() const { return get<8>("datetime"); }
  const std::string& as_text() const { return get<9>("text"); }
  const std::u16string& as_wide_text() const { return get<10>("wide text"); }
  const std::string& as_bytes() const { return get<11>("bytes"); }

  // Any numeric kind (integer, floating, decimal, boolean) as a double.
  double to_double() const;

  // Same kind and same content (decimals numerically).
  friend bool operator==(const Value& a, const Value& b) = default;

private:
  struct Unchanged {
    bool operator==(const Unchanged&) const = default;
  };
  using Storage = std::variant<std::monostate, Unchanged, bool, std::int64_t, double, Decimal, Date,
                               Time, DateTime, std::string, std::u16string, std::string>;
  // Built in place: a value is made once per field of every row read.
  template <std::size_t I>
  Value(std::in_place_index_t<I> index, std::string bytes) : v_(index, std::move(bytes)) {}
  template <typename T>
  explicit Value(T v) : v_(std::in_place_type<T>, std::move(v)) {}

  template <std::size_t I>
  const std::variant_alternative_t<I, Storage>& get(const char* want) const {
    if (v_.index() != I) [[unlikely]] wrong_kind(want);
    return *std::get_if<I>(&v_);
  }
  [[noreturn]] void wrong_kind(const char* want) const;

  Storage v_;
};

std::string_view value_kind_name(ValueKind kind);

}  // namespace lh::packet
