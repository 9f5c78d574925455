/*
 * Converts one cell of a foreign price file to text or to a number by testing which type the value
 * holds. Text conversion always yields a string, while number conversion answers nullopt so that
 * the caller can report the offending cell.
 */
#include "ratebook/core/import/jet_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace lh::ratebook {

namespace {

// Fifteen significant digits hide binary noise: 0.1 + 0.2 gives "0.3".
std::string shortest(double d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", d);
  return buf;
}

// "12.5000" -> "12.5", "3.0000" -> "3".
std::string without_trailing_zeros(std::string s) {
  // Without a point the zeros belong to the number: "100" must not become "1".
  if (s.find('.') == std::string::npos) return s;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

std::string cell_text(const jet::Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v)) return shortest(*d);
  if (auto* c = std::get_if<jet::Currency>(&v)) return without_trailing_zeros(jet::to_string(*c));
  if (auto* n = std::get_if<jet::Decimal>(&v)) return without_trailing_zeros(jet::to_string(*n));
  if (auto* b = std::get_if<bool>(&v)) return *b ? "True" : "False";
  if (auto* t = std::get_if<jet::DateTime>(&v)) return jet::to_iso(*t);
  if (auto* bytes = std::get_if<jet::Bytes>(&v)) return std::string(bytes->begin(), bytes->end());
  return {};
}

std::optional<double> cell_number(const jet::Value& v) {
  if (jet::is_null(v)) return 0.0;
  if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (auto* d = std::get_if<double>(&v)) return std::isfinite(*d) ? std::optional(*d) : std::nullopt;
  // Currency counts ten-thousandths: 125000 is 12.5.
  if (auto* c = std::get_if<jet::Currency>(&v)) return static_cast<double>(c->scaled) / 10000.0;
  if (auto* n = std::get_if<jet::Decimal>(&v)) return std::stod(jet::to_string(*n));
  if (auto* s = std::get_if<std::string>(&v)) {
    std::size_t b = s->find_first_not_of(" \t");
    if (b == std::string::npos) return 0.0;
    std::size_t e = s->find_last_not_of(" \t") + 1;
    const char* first = s->data() + b;
    if (*first == '+') {  // from_chars takes no plus sign
      ++first;
      // After the plus is skipped, "+-5" would parse as -5, so a second sign is refused, as is a
      // lone plus.
      if (first == s->data() + e || *first == '-') return std::nullopt;
    }
    double out = 0;
    auto [end, ec] = std::from_chars(first, s->data() + e, out);
    // from_chars stops quietly at the first character it cannot use, so "12abc" is caught by the
    // end test. It also accepts "inf" and "nan", which the last test turns away.
    if (ec != std::errc() || end != s->data() + e || !std::isfinite(out)) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace lh::ratebook
