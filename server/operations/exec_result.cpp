/*
 * Builds what tagged operations return: packets of an open query, variant arrays, and single
 * values of the current row. The field readers branch on the type a value holds, and one that does
 * not fit ends in not_convertible, whose message names the field. Array elements are stored with
 * SafeArrayPutElement, which copies them, so the variants passed in keep their own content.
 */
#include "server/operations/exec_result.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "platform/com/safecall.h"
#include "platform/text/encoding.h"
#include "server/packet_variant.h"

namespace lh::server::operations {
namespace {

using namespace com;

std::string shortest_decimal(double d) {
  // Fixed notation can run long: the largest double has 309 digits before the point, and the
  // smallest ones need more than 320 after it.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(d);
  return std::string(buf, end);
}

[[noreturn]] void not_convertible(const sql::Field& field, const std::string& to) {
  throw std::runtime_error("'" + text::cp936_to_utf8(sql::to_display_text(field.value())) + "' of field " +
                           field.name() + " is not " + to);
}

}  // namespace

Variant query_packet(sql::Query& query) { return QueryToPacket(&query); }

Variant new_packet_pair() { return Variant::Array(SafeArrayCreateVector(VT_VARIANT, 0, 2)); }

// The index goes in by address because SafeArrayPutElement expects a list of indexes, one for each
// dimension; this array has one.
void set_pair_element(VARIANT& pair, std::int32_t index, Variant packet) {
  ThrowIfFailed(SafeArrayPutElement(pair.parray, &index, &packet), "packet pair");
}

Variant value_array(std::initializer_list<Variant> values) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<std::uint32_t>(values.size()));
  // The wrapper takes ownership before the array is filled, so a throw inside the loop still
  // releases it.
  Variant array = Variant::Array(psa);
  std::int32_t i = 0;
  for (const auto& v : values) {
    ThrowIfFailed(SafeArrayPutElement(psa, &i, &v), "value array");
    ++i;
  }
  return array;
}

Variant field_text(const sql::Field& field) {
  sql::Value v = field.value();
  std::string bytes;
  // Doubles get the shortest form that reads back as the same number, so 0.1 gives "0.1"; strings
  // pass as stored, and other types use their display text.
  if (auto d = std::get_if<double>(&v)) bytes = shortest_decimal(*d);
  else if (auto s = std::get_if<std::string>(&v)) bytes = std::move(*s);
  else bytes = sql::to_display_text(v);
  try {
    return Variant::Text(text::cp936_to_utf16(bytes));
  } catch (const text::EncodingError&) {
    not_convertible(field, "a code page 936 text");
  }
}

std::int32_t field_integer(const sql::Field& field) {
  sql::Value v = field.value();
  // Every type is brought to a double so that one range check serves them all. Integers too large
  // for a double to hold exactly are far outside 32 bits and are refused anyway.
  double d = 0;
  if (auto i = std::get_if<std::int64_t>(&v)) d = static_cast<double>(*i);
  else if (auto f = std::get_if<double>(&v)) d = std::nearbyint(*f);  // round half to even
  else if (auto dec = std::get_if<sql::Decimal>(&v)) d = std::nearbyint(dec->to_double());
  else if (auto b = std::get_if<bool>(&v)) d = *b ? -1 : 0;
  else if (auto s = std::get_if<std::string>(&v)) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), n);
    // The whole text has to be consumed: "12 " and "12.5" are refused, and so is "+12", since
    // from_chars accepts only a minus sign.
    if (ec != std::errc() || end != s->data() + s->size()) not_convertible(field, "an integer");
    d = static_cast<double>(n);
  } else if (!sql::is_null(v)) {
    not_convertible(field, "an integer");
  }
  // Checks the rounded value: 2147483647.4 has become 2147483647 and passes, 2147483647.5 has
  // become 2147483648 and is refused.
  if (d < std::numeric_limits<std::int32_t>::min() || d > std::numeric_limits<std::int32_t>::max())
    not_convertible(field, "a 32-bit integer");
  return static_cast<std::int32_t>(d);
}

double field_double(const sql::Field& field) {
  sql::Value v = field.value();
  if (auto i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (auto f = std::get_if<double>(&v)) return *f;
  if (auto dec = std::get_if<sql::Decimal>(&v)) return dec->to_double();
  // True reads as -1, the value a variant boolean has, and field_integer does the same.
  if (auto b = std::get_if<bool>(&v)) return *b ? -1 : 0;
  if (auto s = std::get_if<std::string>(&v)) {
    double d = 0;
    auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), d);
    if (ec != std::errc() || end != s->data() + s->size()) not_convertible(field, "a number");
    return d;
  }
  // Only a NULL gets past this line, and it reads as 0.
  if (!sql::is_null(v)) not_convertible(field, "a number");
  return 0;
}

}  // namespace lh::server::operations
