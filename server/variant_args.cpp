#include "server/variant_args.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "platform/text/encoding.h"

namespace lh::server {
namespace {

using namespace com;

// The returned Variant owns the converted value. Callers that read a member straight off the
// result, such as bstrVal, must finish with it in the same expression, because the temporary frees
// it afterwards.
Variant Converted(const VARIANT& v, VARTYPE vt, const std::string& param_name, sql::FieldType type) {
  Variant out;
  if (Failed(VariantChangeType(&out, &v, 0, vt)))
    throw std::runtime_error("parameter " + param_name + ": the value does not convert to " +
                             std::string(sql::field_type_name(type)));
  return out;
}

// Goes through text rather than a double so that no digit is rounded. "-12.50" gives unscaled
// -1250 with scale 2: trailing zeros count, and the point only starts the scale counter. An
// exponent or a second point is refused.
sql::Decimal DecimalOf(const VARIANT& v, const std::string& param_name, sql::FieldType type) {
  Variant text = Converted(v, VT_BSTR, param_name, type);
  std::string s = text::utf16_to_utf8(BstrView(text.bstrVal));
  sql::Decimal d;
  bool negative = false, point = false, digits = false;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      // The test runs before the digit is added: a value of 10^17 or more already has 18 digits,
      // so one more is refused and the multiplication cannot overflow 64 bits. Leading zeros leave
      // the value at 0 and do not use up the limit.
      if (d.unscaled >= 100000000000000000LL)
        throw std::runtime_error("parameter " + param_name + ": \"" + s + "\" has more than 18 digits");
      d.unscaled = d.unscaled * 10 + (c - '0');
      if (point) ++d.scale;
      digits = true;
    } else {
      throw std::runtime_error("parameter " + param_name + ": \"" + s + "\" is not a decimal number");
    }
  }
  // Catches text that passed the loop without a digit: an empty string, a lone sign or a lone
  // point.
  if (!digits) throw std::runtime_error("parameter " + param_name + ": \"" + s + "\" is not a decimal number");
  if (negative) d.unscaled = -d.unscaled;
  return d;
}

sql::Timestamp TimestampOf(const VARIANT& v, const std::string& param_name, sql::FieldType type) {
  Variant date = Converted(v, VT_DATE, param_name, type);
  DateParts p = PartsFromDate(date.date);
  // The last time field counts ten-thousandths of a second, so 250 milliseconds become 2500.
  return {{p.year, p.month, p.day}, {p.hour, p.minute, p.second, p.millisecond * 10}};
}

}  // namespace

std::string AnsiText(BSTR text) { return text::utf16_to_cp936(BstrView(text)); }

std::string FileNameOf(BSTR name) {
  std::u16string_view view = BstrView(name);
  // Every file call ends the name at a NUL and would reach another file.
  if (auto nul = view.find(u'\0'); nul != std::u16string_view::npos)
    throw std::runtime_error("文件名中含有空字符（第 " + std::to_string(nul + 1) + " 个字符），不能使用：" +
                             text::utf16_to_utf8(view.substr(0, nul)) + "…");
  return text::utf16_to_utf8(view);
}

std::optional<std::u16string> TextOf(const VARIANT& v) {
  Variant value;
  if (Failed(VariantCopyInd(&value, &v)) || value.vt != VT_BSTR) return std::nullopt;
  return std::u16string(BstrView(value.bstrVal));
}

std::optional<std::vector<ArrayElement>> ArrayElements(const VARIANT& v) {
  Variant value;
  if (Failed(VariantCopyInd(&value, &v)) || !(value.vt & VT_ARRAY) || !value.parray) return std::nullopt;
  SAFEARRAY* psa = value.parray;
  // These starting bounds describe an empty range, so the loop below does nothing if the bounds
  // cannot be read.
  std::int32_t lo = 0, hi = -1;
  SafeArrayGetLBound(psa, 1, &lo);
  SafeArrayGetUBound(psa, 1, &hi);
  VARTYPE element_type = value.vt & VT_TYPEMASK;
  std::vector<ArrayElement> out;
  std::vector<std::int32_t> index(SafeArrayGetDim(psa), 0);
  // Further dimensions are read at their low bounds.
  for (std::uint32_t d = 2; d <= SafeArrayGetDim(psa); ++d) SafeArrayGetLBound(psa, d, &index[d - 1]);
  for (std::int32_t i = lo; i <= hi; ++i) {
    index[0] = i;
    ArrayElement e{i, {}};
    if (element_type == VT_VARIANT) {
      SafeArrayGetElement(psa, index.data(), &e.value);
    } else {
      void* slot = nullptr;
      SafeArrayPtrOfIndex(psa, index.data(), &slot);
      // A plain VARIANT that only views the element's bytes and must not be cleared, as the array
      // still owns what they point to. VariantCopy then gives the result its own copy, which
      // outlives the array copy in value.
      VARIANT borrowed;
      borrowed.vt = element_type;
      std::memcpy(borrowed.raw, slot, SafeArrayGetElemsize(psa));
      VariantCopy(&e.value, &borrowed);
    }
    out.push_back(std::move(e));
  }
  return out;
}

sql::Value SqlValueOf(const VARIANT& v, sql::FieldType type, const std::string& param_name) {
  Variant value;
  VariantCopyInd(&value, &v);
  // Null and empty become SQL null before the declared type is looked at, so they never reach a
  // conversion that could fail.
  if (value.vt == VT_NULL || value.vt == VT_EMPTY) return sql::Null{};
  using sql::FieldType;
  switch (type) {
    case FieldType::ftString:
    case FieldType::ftFixedChar:
    case FieldType::ftWideString:
    case FieldType::ftMemo:
    case FieldType::ftFmtMemo:
      return AnsiText(Converted(value, VT_BSTR, param_name, type).bstrVal);
    case FieldType::ftSmallint:
    case FieldType::ftInteger:
    case FieldType::ftWord:
    case FieldType::ftLargeint:
    case FieldType::ftAutoInc:
      return static_cast<std::int64_t>(Converted(value, VT_I8, param_name, type).llVal);
    case FieldType::ftBoolean:
      // Tested against zero because a true VARIANT_BOOL is -1, not 1.
      return Converted(value, VT_BOOL, param_name, type).boolVal != 0;
    case FieldType::ftFloat:
    case FieldType::ftCurrency:
      return Converted(value, VT_R8, param_name, type).dblVal;
    case FieldType::ftBCD:
    case FieldType::ftFMTBcd:
      return DecimalOf(value, param_name, type);
    case FieldType::ftDate:
      return TimestampOf(value, param_name, type).date;
    case FieldType::ftTime:
      return TimestampOf(value, param_name, type).time;
    case FieldType::ftDateTime:
    case FieldType::ftTimeStamp:
      return TimestampOf(value, param_name, type);
    default:
      break;
  }
  // No declared type: the VARIANT's own type decides.
  switch (value.vt) {
    case VT_BSTR: return AnsiText(value.bstrVal);
    case VT_BOOL: return value.boolVal != 0;
    case VT_R4:
    case VT_R8:
    case VT_CY: return Converted(value, VT_R8, param_name, type).dblVal;
    case VT_DATE: return TimestampOf(value, param_name, FieldType::ftTimeStamp);
    // Whatever is left must convert to a 64-bit integer, otherwise the call throws and names
    // ftLargeint as the target.
    default: return static_cast<std::int64_t>(Converted(value, VT_I8, param_name, FieldType::ftLargeint).llVal);
  }
}

}  // namespace lh::server
