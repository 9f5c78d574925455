// VariantChangeType: the platform's conversion rules between the scalar types.
// Numbers convert among each other with round-half-to-even and a range check,
// texts parse as decimal numbers, booleans are -1/0, dates are day counts.
#include <cctype>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "platform/calendar/civil_date.h"
#include "platform/com/variant.h"

namespace lh::com {
namespace {

// A scalar source reduced to one of three exact forms.
struct Number {
  // Integer keeps 64-bit values exact where a double would lose digits above 2^53, and Currency
  // keeps its ten-thousandths. Integer and Currency both use i, so code reading i has to look at
  // kind first.
  enum Kind { Integer, Real, Currency } kind = Integer;
  std::int64_t i = 0;  // Integer; Currency scaled by 10,000
  double d = 0;        // Real
};

// One character outside ASCII empties the whole result, so callers see a text that fails to parse
// and not one with characters missing.
std::string Narrow(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c > 0x7F) return {};  // numbers and dates are ASCII; anything else does not parse
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// Widens byte by byte, which is right for the ASCII text the formatters here produce but would not
// decode UTF-8.
std::u16string Widen(std::string_view text) { return {text.begin(), text.end()}; }

// Returns a view into the caller's text, which must outlive it. The casts matter because isspace
// is undefined for negative char values.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A decimal text: an integer when it has no fraction or exponent (kept exact),
// otherwise a double.
std::optional<Number> ParseNumber(std::u16string_view wide) {
  // The narrowed text needs a name of its own, since s and digits are views into it until the
  // function returns.
  std::string text = Narrow(wide);
  std::string_view s = Trim(text);
  if (s.empty()) return std::nullopt;
  std::string_view digits = s;
  // from_chars accepts a leading minus but not a plus.
  if (digits.front() == '+') digits.remove_prefix(1);
  std::int64_t i = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
  // The integer counts only if the whole text was used. "12.5" stops at the point and is parsed
  // again as a double, and so is an integer too large for 64 bits.
  if (ec == std::errc() && p == digits.data() + digits.size()) return Number{Number::Integer, i, 0};
  double d = 0;
  auto [q, ec2] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
  // from_chars also accepts words such as "inf" and "nan", so the finite check is what turns them
  // away.
  if (ec2 != std::errc() || q != digits.data() + digits.size() || !std::isfinite(d)) return std::nullopt;
  return Number{Number::Real, 0, d};
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// DATE counts days from 1899-12-30.
constexpr std::int64_t kDateEpoch = -25569;

// "YYYY-MM-DD", "YYYY/MM/DD", each optionally followed by " HH:MM[:SS]" or "T…",
// or a time alone.
std::optional<DATE> ParseDate(std::u16string_view wide) {
  // Tries a date first and then a time on whatever text remains. Text left over after both makes
  // the parse fail.
  std::string text = Narrow(wide);
  std::string_view s = Trim(text);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  char sep1 = 0, sep2 = 0;
  int consumed = 0;
  bool haveDate = false, haveTime = false;
  std::string str(s);
  // %n is not included in sscanf's return value, so five means that all three numbers and both
  // separators matched. A lone "10:20:30" also yields five, but its colons fail the separator test
  // and it goes on to the time branch.
  if (std::sscanf(str.c_str(), "%4d%c%2d%c%2d%n", &y, &sep1, &mo, &sep2, &d, &consumed) == 5 &&
      sep1 == sep2 && (sep1 == '-' || sep1 == '/')) {
    haveDate = true;
    str = str.substr(static_cast<std::size_t>(consumed));
    if (!str.empty() && (str[0] == 'T' || str[0] == ' ')) str = str.substr(1);
  }
  if (!str.empty()) {
    int n = 0;
    sec = 0;
    // The form with seconds is tried first. For "10:20" it matches just two numbers, and the
    // second pattern then accepts it with sec still 0.
    if (std::sscanf(str.c_str(), "%2d:%2d:%2d%n", &h, &mi, &sec, &n) == 3 ||
        std::sscanf(str.c_str(), "%2d:%2d%n", &h, &mi, &n) == 2) {
      std::string_view rest(str.c_str() + n);
      // Fractions of a second are accepted but dropped, so "10:20:30.75" reads as 10:20:30.
      if (!rest.empty() && rest[0] == '.') {
        rest.remove_prefix(1);
        while (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest[0]))) rest.remove_prefix(1);
      }
      if (!Trim(rest).empty()) return std::nullopt;
      haveTime = true;
    } else {
      return std::nullopt;
    }
  }
  if (!haveDate && !haveTime) return std::nullopt;
  if (haveDate && (mo < 1 || mo > 12 || d < 1 || d > 31)) return std::nullopt;
  if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  DateParts parts;
  // A time alone keeps the default 1899-12-30, which is day 0, so "06:00" becomes 0.25. The date
  // fields may hold leftovers of the failed date scan and must not be used in that case.
  if (haveDate) parts = DateParts{y, mo, d};
  parts.hour = h;
  parts.minute = mi;
  parts.second = sec;
  return DateFromParts(parts);
}

std::string FormatDate(DATE value) {
  DateParts p = PartsFromDate(value);
  // The fields are cut to whole seconds, so half a second is added when the milliseconds call for
  // rounding up: 10:20:20.700 becomes 10:20:21.200 and prints as :21. Negative values get it
  // subtracted because their time of day counts away from zero.
  if (p.millisecond >= 500) p = PartsFromDate(value + (value < 0 ? -0.5 : 0.5) / 86400.0);
  bool hasTime = p.hour || p.minute || p.second;
  // Day 0 with a time prints the time alone, so 0.25 gives "06:00:00". Exactly 0 has no time and
  // prints its date, so the result is not empty.
  bool hasDate = std::trunc(value) != 0 || !hasTime;
  char buf[64];
  std::string out;
  if (hasDate) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
    out = buf;
  }
  if (hasTime) {
    std::snprintf(buf, sizeof buf, "%s%02d:%02d:%02d", out.empty() ? "" : " ", p.hour, p.minute, p.second);
    out += buf;
  }
  return out;
}

std::string FormatDouble(double d) {
  char buf[64];
  // Fifteen significant digits hide the binary rounding error, so 0.1 prints as "0.1".
  std::snprintf(buf, sizeof buf, "%.15G", d);
  return buf;
}

std::string FormatCurrency(std::int64_t scaled) {
  // The sign is kept apart because the whole part may be 0: -5000 must print as "-0.5".
  std::string sign = scaled < 0 ? "-" : "";
  // Negating as unsigned also works for the smallest 64-bit value, whose magnitude does not fit
  // the signed type.
  std::uint64_t mag = scaled < 0 ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
  std::string out = sign + std::to_string(mag / 10000);
  std::uint64_t frac = mag % 10000;
  if (frac) {
    char buf[8];
    // Padding to four digits keeps the place value, so 500 becomes "0500" and then "05". The
    // trimming loop ends because frac is not zero.
    std::snprintf(buf, sizeof buf, "%04llu", static_cast<unsigned long long>(frac));
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out;
}

double RoundHalfEven(double d) {
  // nearbyint follows the thread's rounding mode, so the mode is set for the call and then
  // restored. 2.5 gives 2 and 3.5 gives 4.
  int mode = std::fegetround();
  std::fesetround(FE_TONEAREST);
  double r = std::nearbyint(d);
  std::fesetround(mode);
  return r;
}

// Integer division by 10,000 rounding half to even.
std::int64_t CurrencyToInteger(std::int64_t scaled) {
  // Division truncates toward zero and the remainder takes the sign of the dividend, hence the two
  // mirrored tests. 35000 gives 3 with remainder 5000, and the odd 3 moves to 4; -25000 gives -2
  // with remainder -5000, and the even -2 stays.
  std::int64_t q = scaled / 10000;
  std::int64_t r = scaled % 10000;
  if (r > 5000 || (r == 5000 && (q & 1))) ++q;
  if (r < -5000 || (r == -5000 && (q & 1))) --q;
  return q;
}

// Reduces a resolved scalar to a Number, reading the union member that its tag selects. Types
// without a numeric value, VT_NULL among them, give nullopt, which callers report as a type
// mismatch.
std::optional<Number> NumberOf(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY: return Number{};
    case VT_I1: return Number{Number::Integer, v.cVal, 0};
    case VT_UI1: return Number{Number::Integer, v.bVal, 0};
    case VT_I2: return Number{Number::Integer, v.iVal, 0};
    case VT_UI2: return Number{Number::Integer, v.uiVal, 0};
    case VT_I4: case VT_INT: return Number{Number::Integer, v.lVal, 0};
    case VT_UI4: case VT_UINT: return Number{Number::Integer, v.ulVal, 0};
    case VT_I8: return Number{Number::Integer, v.llVal, 0};
    case VT_UI8:
      // Values above the signed maximum do not fit i, so they continue as a double and may lose
      // low digits.
      if (v.ullVal > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return Number{Number::Real, 0, static_cast<double>(v.ullVal)};
      return Number{Number::Integer, static_cast<std::int64_t>(v.ullVal), 0};
    case VT_BOOL: return Number{Number::Integer, v.boolVal ? -1 : 0, 0};
    case VT_R4: return Number{Number::Real, 0, v.fltVal};
    case VT_R8: return Number{Number::Real, 0, v.dblVal};
    case VT_DATE: return Number{Number::Real, 0, v.date};
    case VT_CY: return Number{Number::Currency, v.cyVal.int64, 0};
    case VT_BSTR: return ParseNumber(BstrView(v.bstrVal));
    default: return std::nullopt;
  }
}

// The number as an integer in [lo, hi]; DISP_E_OVERFLOW outside.
HRESULT ToInteger(const Number& n, std::int64_t lo, std::uint64_t hi, std::int64_t& out, std::uint64_t& uout) {
  // lo is signed and hi unsigned so that one function can serve every target from INT64_MIN up to
  // UINT64_MAX. Both outputs carry the same result; the caller takes the one that matches its
  // target's signedness.
  switch (n.kind) {
    case Number::Integer:
      // The sign is tested before the cast, since a negative value would turn into a huge unsigned
      // one.
      if (n.i < lo || (n.i > 0 && static_cast<std::uint64_t>(n.i) > hi)) return DISP_E_OVERFLOW;
      out = n.i;
      uout = static_cast<std::uint64_t>(n.i);
      return S_OK;
    case Number::Currency: {
      Number i{Number::Integer, CurrencyToInteger(n.i), 0};
      return ToInteger(i, lo, hi, out, uout);
    }
    case Number::Real: {
      if (!std::isfinite(n.d)) return DISP_E_OVERFLOW;
      double r = RoundHalfEven(n.d);
      // Comparing against hi + 1 also works where hi has no exact double. INT64_MAX becomes 2^63,
      // adding 1 changes nothing at that size, and 2^63 itself is refused as it should be. For 32
      // bits, 2147483647.4 rounds down and passes.
      if (r < static_cast<double>(lo) || r >= static_cast<double>(hi) + 1.0) return DISP_E_OVERFLOW;
      if (r < 0) {
        out = static_cast<std::int64_t>(r);
        uout = static_cast<std::uint64_t>(out);
      } else {
        // Going through the unsigned type lets results from 2^63 upward survive, as casting such a
        // double straight to a signed integer is undefined.
        uout = static_cast<std::uint64_t>(r);
        out = static_cast<std::int64_t>(uout);
      }
      return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

double ToReal(const Number& n) {
  switch (n.kind) {
    case Number::Integer: return static_cast<double>(n.i);
    case Number::Currency: return static_cast<double>(n.i) / 10000.0;
    case Number::Real: return n.d;
  }
  return 0;
}

HRESULT ToCurrency(const Number& n, std::int64_t& out) {
  // The largest whole number that can be scaled without overflow is 922337203685477. Checking
  // against it first avoids a signed overflow in the multiplication.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 10000;
  switch (n.kind) {
    case Number::Integer:
      if (n.i > kMax || n.i < -kMax) return DISP_E_OVERFLOW;
      out = n.i * 10000;
      return S_OK;
    case Number::Currency:
      out = n.i;
      return S_OK;
    case Number::Real: {
      double scaled = RoundHalfEven(n.d * 10000.0);
      // The limit is 2^63 as a double, the first value that no longer fits.
      if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2233720368547758e18) return DISP_E_OVERFLOW;
      out = static_cast<std::int64_t>(scaled);
      return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

// Types with a text form of their own are handled directly; the default branch serves the
// remaining integer types through NumberOf. VARIANT_ALPHABOOL affects booleans alone.
HRESULT ToText(const VARIANT& v, std::uint16_t flags, std::u16string& out) {
  switch (v.vt) {
    case VT_EMPTY: out.clear(); return S_OK;
    case VT_BSTR: out = BstrView(v.bstrVal); return S_OK;
    case VT_BOOL:
      if (flags & VARIANT_ALPHABOOL)
        out = v.boolVal ? u"True" : u"False";
      else
        out = v.boolVal ? u"-1" : u"0";
      return S_OK;
    case VT_R4: out = Widen(FormatDouble(v.fltVal)); return S_OK;
    case VT_R8: out = Widen(FormatDouble(v.dblVal)); return S_OK;
    case VT_CY: out = Widen(FormatCurrency(v.cyVal.int64)); return S_OK;
    case VT_DATE: out = Widen(FormatDate(v.date)); return S_OK;
    // Printed directly because NumberOf would turn values above the signed maximum into a double.
    case VT_UI8: out = Widen(std::to_string(v.ullVal)); return S_OK;
    default: {
      auto n = NumberOf(v);
      if (!n || n->kind != Number::Integer) return DISP_E_TYPEMISMATCH;
      out = Widen(std::to_string(n->i));
      return S_OK;
    }
  }
}

HRESULT ToBool(const VARIANT& v, VARIANT_BOOL& out) {
  // The words are tried before numbers, in any case and with surrounding blanks. Other text must
  // parse as a number, so "0" is false, "2" is true and "maybe" is a mismatch.
  if (v.vt == VT_BSTR) {
    std::string text = Narrow(BstrView(v.bstrVal));
    std::string_view s = Trim(text);
    if (EqualsNoCase(s, "true")) {
      out = VARIANT_TRUE;
      return S_OK;
    }
    if (EqualsNoCase(s, "false")) {
      out = VARIANT_FALSE;
      return S_OK;
    }
  }
  auto n = NumberOf(v);
  if (!n) return DISP_E_TYPEMISMATCH;
  // Currency is tested in its scaled form, so even 0.0001 counts as true.
  bool nonzero = n->kind == Number::Real ? n->d != 0 : n->i != 0;
  out = nonzero ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// Converts a scalar (not by reference, not an array) into `result`.
HRESULT ConvertScalar(const VARIANT& src, std::uint16_t flags, VARTYPE vt, VARIANT& result) {
  // The caller has already set result's tag, and this function fills in the payload. On failure
  // the payload is to be ignored.
  if (src.vt == VT_NULL) return vt == VT_NULL ? S_OK : DISP_E_TYPEMISMATCH;
  if (src.vt == VT_UNKNOWN || src.vt == VT_DISPATCH) {
    if (vt != VT_UNKNOWN && vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    if (!src.punkVal) {
      result.punkVal = nullptr;
      return S_OK;
    }
    void* p = nullptr;
    // On success QueryInterface returns a counted reference, which result takes over. src keeps
    // its own, so no further AddRef is needed.
    HRESULT hr = src.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &p);
    if (Failed(hr)) return DISP_E_TYPEMISMATCH;
    result.punkVal = static_cast<IUnknown*>(p);
    return S_OK;
  }
  switch (vt) {
    case VT_EMPTY: return S_OK;
    case VT_NULL: return S_OK;
    case VT_BSTR: {
      std::u16string text;
      HRESULT hr = ToText(src, flags, text);
      if (Failed(hr)) return hr;
      result.bstrVal = SysAllocStringView(text);
      // A null string is an acceptable result for an empty text; for any other text it means that
      // the allocation failed.
      return result.bstrVal || text.empty() ? S_OK : E_OUTOFMEMORY;
    }
    case VT_BOOL: return ToBool(src, result.boolVal);
    case VT_DATE: {
      if (src.vt == VT_BSTR) {
        // Text becomes a date only through ParseDate, so "45322" is a mismatch although the number
        // 45322 converts.
        auto d = ParseDate(BstrView(src.bstrVal));
        if (!d) return DISP_E_TYPEMISMATCH;
        result.date = *d;
        return S_OK;
      }
      auto n = NumberOf(src);
      if (!n) return DISP_E_TYPEMISMATCH;
      result.date = ToReal(*n);
      return S_OK;
    }
    default: break;
  }
  auto n = NumberOf(src);
  if (!n) return DISP_E_TYPEMISMATCH;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  HRESULT hr = S_OK;
  switch (vt) {
    case VT_R4: {
      double d = ToReal(*n);
      // The range is checked before the cast, because converting a double beyond float's range is
      // undefined.
      if (std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
      result.fltVal = static_cast<float>(d);
      return S_OK;
    }
    case VT_R8: result.dblVal = ToReal(*n); return S_OK;
    case VT_CY: return ToCurrency(*n, result.cyVal.int64);
    // If ToInteger fails, i and u are still 0 and that is what gets stored. The failure is
    // returned in hr and the caller then discards result.
    case VT_I1: hr = ToInteger(*n, INT8_MIN, INT8_MAX, i, u); result.cVal = static_cast<std::int8_t>(i); break;
    case VT_UI1: hr = ToInteger(*n, 0, UINT8_MAX, i, u); result.bVal = static_cast<std::uint8_t>(u); break;
    case VT_I2: hr = ToInteger(*n, INT16_MIN, INT16_MAX, i, u); result.iVal = static_cast<std::int16_t>(i); break;
    case VT_UI2: hr = ToInteger(*n, 0, UINT16_MAX, i, u); result.uiVal = static_cast<std::uint16_t>(u); break;
    case VT_I4:
    case VT_INT: hr = ToInteger(*n, INT32_MIN, INT32_MAX, i, u); result.lVal = static_cast<std::int32_t>(i); break;
    case VT_UI4:
    case VT_UINT: hr = ToInteger(*n, 0, UINT32_MAX, i, u); result.ulVal = static_cast<std::uint32_t>(u); break;
    case VT_I8: hr = ToInteger(*n, INT64_MIN, INT64_MAX, i, u); result.llVal = i; break;
    case VT_UI8: hr = ToInteger(*n, 0, UINT64_MAX, i, u); result.ullVal = u; break;
    case VT_ERROR: hr = ToInteger(*n, INT32_MIN, INT32_MAX, i, u); result.scode = static_cast<SCODE>(i); break;
    default: return DISP_E_BADVARTYPE;
  }
  return hr;
}

}  // namespace

DATE DateFromParts(const DateParts& p) {
  // Subtracting the epoch moves the calendar's day number to the DATE origin: 2024-01-31 is 19753
  // there and 19753 + 25569 = 45322 here. With 06:00 on 1899-12-29 the result is -1.25, not -0.75.
  double days = static_cast<double>(
      calendar::DaysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day)) - kDateEpoch);
  double fraction = (p.hour * 3600 + p.minute * 60 + p.second + p.millisecond / 1000.0) / 86400.0;
  // Before 1899-12-30 the time of day counts away from zero, as the platform stores it.
  return days < 0 ? days - fraction : days + fraction;
}

DateParts PartsFromDate(DATE value) {
  double whole = std::trunc(value);
  // The fraction is taken without its sign, which reverses the rule in DateFromParts: -1.25 is day
  // -1 plus 0.25, so 06:00 on 1899-12-29. Rounding to whole milliseconds absorbs the error of the
  // binary fraction.
  auto ms = static_cast<std::int64_t>(std::llround(std::fabs(value - whole) * 86400000.0));
  if (ms >= 86400000) {
    ms -= 86400000;
    whole += value < 0 ? -1 : 1;
  }
  DateParts p;
  const calendar::CivilDate c = calendar::CivilFromDays(static_cast<std::int64_t>(whole) + kDateEpoch);
  p.year = static_cast<int>(c.year);
  p.month = static_cast<int>(c.month);
  p.day = static_cast<int>(c.day);
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.millisecond = static_cast<int>(ms % 1000);
  return p;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, std::uint16_t flags, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  if (vt & VT_BYREF) return DISP_E_BADVARTYPE;
  // The conversion works on an owned copy with references resolved. That is what allows dest and
  // src to be the same object, and the copy is freed on every return.
  Variant value;
  HRESULT hr = VariantCopyInd(&value, src);
  if (Failed(hr)) return hr;
  // This comes before the array check, so an array can be copied to its own exact type but not
  // converted to another.
  if (value.vt == vt) return VariantCopy(dest, &value);
  if ((value.vt & VT_ARRAY) || (vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
  // A plain VARIANT is used because ownership passes to dest by the assignment at the end; a
  // Variant would free the payload a second time when it went out of scope.
  VARIANT result;
  result.vt = vt;
  hr = ConvertScalar(value, flags, vt, result);
  if (Failed(hr)) return hr;
  // dest is released only once the conversion has succeeded, so a failed conversion leaves its old
  // value in place.
  VariantClear(dest);
  *dest = result;
  return S_OK;
}

}  // namespace lh::com
