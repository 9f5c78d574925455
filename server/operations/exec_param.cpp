/*
 * Turns the variant argument of a tagged operation into plain values, or throws an error naming
 * the tag and the part that failed. The constructor keeps a copy of the argument. The readers hand
 * either that whole copy or one array element to the shared converters, together with the name to
 * show in an error. Each failed check or conversion ends in fail, so a reader that returns has a
 * converted value.
 */
#include "server/operations/exec_param.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "platform/text/encoding.h"

namespace lh::server::operations {
namespace {

using namespace com;

// A short picture of a value for messages, in parentheses: its type, and a
// text's content.
std::string describe(const VARIANT& v) {
  std::string what;
  if (v.vt == VT_BSTR) what = "文本 \"" + text::utf16_to_utf8(BstrView(v.bstrVal)) + "\"";
  else if (v.vt == VT_EMPTY) what = "空";
  else if (v.vt == VT_NULL) what = "NULL";
  else if (v.vt & VT_ARRAY) what = "数组";
  else what = "类型为 " + std::to_string(v.vt) + " 的值";
  return "（" + what + "）";
}

// Blanks around an optional sign and digits, as the platform's integer
// conversion of a text takes it.
bool holds_decimal_integer(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  // The empty check comes first because all_of is true for an empty range: "" and a lone "-" would
  // otherwise pass. Only one sign was removed, so "+-5" and "- 5" are refused.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string element_name(int index) { return "Param[" + std::to_string(index) + "]"; }

}  // namespace

// VariantCopyInd follows a VT_BYREF argument to its value, so the type tests further down see the
// real type and not a reference.
ExecParam::ExecParam(std::int32_t tag, const VARIANT& param) : tag_(tag) { VariantCopyInd(&param_, &param); }

// Judges the stored type only, never the content: the text "3" is not numeric here although
// integer() would convert it.
bool ExecParam::is_numeric() const {
  switch (param_.vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_I8: case VT_UI8:
    case VT_INT: case VT_UINT: case VT_R4: case VT_R8: case VT_CY: case VT_BOOL:
      return true;
    default:
      return false;
  }
}

void ExecParam::fail(const std::string& what, const std::string& problem) const {
  throw std::runtime_error("Exec 标记 " + std::to_string(tag_) + "：参数 " + what + problem);
}

std::int32_t ExecParam::to_integer(const VARIANT& v, const std::string& what) const {
  // A text converts only when it holds a decimal integer: "1.5" is refused,
  // not rounded to 2 as a number would be.
  if (v.vt == VT_BSTR && !holds_decimal_integer(text::utf16_to_utf8(BstrView(v.bstrVal))))
    fail(what, describe(v) + "不能转换为整数");
  Variant n;
  // The range check happens here: "99999999999" passes the digit test above but does not fit
  // VT_I4.
  if (Failed(VariantChangeType(&n, &v, 0, VT_I4))) fail(what, describe(v) + "不能转换为整数");
  return n.lVal;
}

std::string ExecParam::to_text(const VARIANT& v, const std::string& what) const {
  Variant s;
  if (Failed(VariantChangeType(&s, &v, 0, VT_BSTR))) fail(what, describe(v) + "不能转换为文本");
  try {
    return text::utf16_to_cp936(BstrView(s.bstrVal));
  } catch (const text::EncodingError& e) {
    fail(what, " 含有代码页 936 无法表示的字符（位置 " + std::to_string(e.offset()) + "）");
  }
}

bool ExecParam::to_boolean(const VARIANT& v, const std::string& what) const {
  Variant b;
  if (Failed(VariantChangeType(&b, &v, 0, VT_BOOL))) fail(what, describe(v) + "不能转换为布尔值");
  return b.boolVal != 0;
}

std::int32_t ExecParam::integer() const { return to_integer(param_, "Param"); }
// The mask keeps the low half and the cast gives it a sign: 65539 becomes 3, 65535 becomes -1.
std::int16_t ExecParam::small_integer() const { return static_cast<std::int16_t>(integer() & 0xFFFF); }
std::string ExecParam::text() const { return to_text(param_, "Param"); }
bool ExecParam::boolean() const { return to_boolean(param_, "Param"); }

// The returned reference points into the cached elements, so it must not outlive this object. A
// Param that is not an array leaves the cache unset and fails again on the next call.
const VARIANT& ExecParam::element(int index) const {
  if (!elements_) {
    auto elements = ArrayElements(param_);
    if (!elements) fail("Param", describe(param_) + "不是数组");
    elements_ = std::move(*elements);
  }
  // Compares the stored index, not the position: in an array with low bound 1 the first value is
  // element 1, and element 0 is missing.
  auto it = std::find_if(elements_->begin(), elements_->end(), [&](const ArrayElement& e) { return e.index == index; });
  if (it == elements_->end()) fail(element_name(index), " 缺失");
  return it->value;
}

std::int32_t ExecParam::integer(int index) const { return to_integer(element(index), element_name(index)); }
std::int32_t ExecParam::count(int index) const {
  const std::int32_t n = integer(index);
  if (n < 0) fail(element_name(index), "（" + std::to_string(n) + "）不能为负数");
  return n;
}
std::int16_t ExecParam::small_integer(int index) const {
  return static_cast<std::int16_t>(integer(index) & 0xFFFF);
}
std::string ExecParam::text(int index) const { return to_text(element(index), element_name(index)); }
bool ExecParam::boolean(int index) const { return to_boolean(element(index), element_name(index)); }

}  // namespace lh::server::operations
