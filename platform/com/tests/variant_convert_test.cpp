/*
 * Checks VariantChangeType with tables of a source value and the expected result, then covers the
 * rules that do not fit a table. These are dates, flags, arrays, references and conversion in
 * place. Scalars that have no factory function are built by Of. The final test covers deep
 * copying, on which the conversions rely.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/com/variant.h"

namespace lh::com {
namespace {

// Sets the tag and lets the setter fill the matching union member. Variant's destructor acts on
// the tag, so a setter for an owning type would have to store something the Variant may free.
Variant Of(VARTYPE vt, auto setter) {
  Variant v;
  v.vt = vt;
  setter(v);
  return v;
}

std::u16string TextOf(const VARIANT& v) { return std::u16string(BstrView(v.bstrVal)); }

TEST(VariantChangeType, ConvertsToInteger) {
  struct Case {
    Variant src;
    HRESULT hr;
    std::int32_t value;
  };
  Case cases[] = {
      {Variant::Text(u"42"), S_OK, 42},
      {Variant::Text(u"  -7 "), S_OK, -7},
      {Variant::Text(u"12.5"), S_OK, 12},  // half to even
      {Variant::Text(u"13.5"), S_OK, 14},
      {Variant::Text(u"abc"), DISP_E_TYPEMISMATCH, 0},
      {Variant::Text(u""), DISP_E_TYPEMISMATCH, 0},
      {Variant::Double(2.5), S_OK, 2},
      {Variant::Double(-2.5), S_OK, -2},
      {Variant::Double(2.6), S_OK, 3},
      {Variant::Double(3e9), DISP_E_OVERFLOW, 0},
      {Variant::Bool(true), S_OK, -1},
      {Variant{}, S_OK, 0},
      {Variant::Null(), DISP_E_TYPEMISMATCH, 0},
      {Of(VT_CY, [](VARIANT& v) { v.cyVal.int64 = 25000; }), S_OK, 2},
      {Of(VT_I8, [](VARIANT& v) { v.llVal = 1LL << 40; }), DISP_E_OVERFLOW, 0},
      {Variant::Byte(200), S_OK, 200},
  };
  for (auto& c : cases) {
    Variant out;
    EXPECT_EQ(VariantChangeType(&out, &c.src, 0, VT_I4), c.hr) << "from vt " << c.src.vt;
    if (c.hr == S_OK) {
      EXPECT_EQ(out.vt, VT_I4);
      EXPECT_EQ(out.lVal, c.value);
    }
  }
}

TEST(VariantChangeType, ConvertsToTextAndBack) {
  struct Case {
    Variant src;
    std::u16string text;
  };
  Case cases[] = {
      {Variant::Int(-5), u"-5"},
      {Variant::Double(1.5), u"1.5"},
      {Variant::Double(0.1), u"0.1"},
      {Variant::Bool(true), u"-1"},
      {Of(VT_CY, [](VARIANT& v) { v.cyVal.int64 = 123400; }), u"12.34"},
      {Variant::Date(45322.4308), u"2024-01-31 10:20:21"},
      {Variant::Date(45322), u"2024-01-31"},
      {Variant{}, u""},
  };
  for (auto& c : cases) {
    Variant out;
    ASSERT_EQ(VariantChangeType(&out, &c.src, 0, VT_BSTR), S_OK);
    EXPECT_EQ(TextOf(out), c.text);
  }
  Variant b = Variant::Bool(false), out;
  ASSERT_EQ(VariantChangeType(&out, &b, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
  EXPECT_EQ(TextOf(out), u"False");
}

TEST(VariantChangeType, ConvertsDatesBooleansAndCurrency) {
  Variant text = Variant::Text(u"2024-01-31T10:20:30"), date;
  ASSERT_EQ(VariantChangeType(&date, &text, 0, VT_DATE), S_OK);
  // The time of day has no exact binary fraction, hence the tolerance.
  EXPECT_NEAR(date.date, 45322 + (10 * 3600 + 20 * 60 + 30) / 86400.0, 1e-9);
  Variant early = Variant::Text(u"1899-12-29"), earlyDate;
  ASSERT_EQ(VariantChangeType(&earlyDate, &early, 0, VT_DATE), S_OK);
  // Day 0 is 1899-12-30, so the day before it is -1.
  EXPECT_EQ(earlyDate.date, -1);
  Variant notDate = Variant::Text(u"2024-13-01");
  EXPECT_EQ(VariantChangeType(&date, &notDate, 0, VT_DATE), DISP_E_TYPEMISMATCH);

  Variant yes = Variant::Text(u"TRUE"), flag;
  ASSERT_EQ(VariantChangeType(&flag, &yes, 0, VT_BOOL), S_OK);
  EXPECT_EQ(flag.boolVal, VARIANT_TRUE);
  Variant zero = Variant::Text(u"0");
  ASSERT_EQ(VariantChangeType(&flag, &zero, 0, VT_BOOL), S_OK);
  EXPECT_EQ(flag.boolVal, VARIANT_FALSE);

  Variant price = Variant::Double(1.23456), cy;
  ASSERT_EQ(VariantChangeType(&cy, &price, 0, VT_CY), S_OK);
  // 1.23456 times 10,000 is 12345.6, which rounds to 12346.
  EXPECT_EQ(cy.cyVal.int64, 12346);
}

TEST(VariantChangeType, RefusesWhatHasNoConversion) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  // The Variant takes over psa, so the test must not destroy it as well.
  Variant array = Variant::Array(psa), out;
  EXPECT_EQ(VariantChangeType(&out, &array, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(&out, &array, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  ASSERT_EQ(VariantChangeType(&out, &array, 0, VT_ARRAY | VT_VARIANT), S_OK);
  EXPECT_NE(out.parray, array.parray) << "an array converts to itself by deep copy";
}

TEST(VariantChangeType, ResolvesReferencesAndConvertsInPlace) {
  std::int32_t target = 17;
  Variant ref;
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &target;
  Variant out;
  ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(TextOf(out), u"17");
  // Source and destination are the same object here, so the text must be copied before the
  // destination is cleared.
  ASSERT_EQ(VariantChangeType(&out, &out, 0, VT_R8), S_OK);
  EXPECT_EQ(out.vt, VT_R8);
  EXPECT_EQ(out.dblVal, 17.0);
}

TEST(Variant, CopiesDeeply) {
  Variant a = Variant::Text(u"价格");
  Variant b = a;
  ASSERT_NE(a.bstrVal, b.bstrVal);
  EXPECT_EQ(TextOf(b), u"价格");
  Variant bytes = ByteArrayVariant("\x01\x02\x03", 3);
  Variant copy = bytes;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  ASSERT_TRUE(ByteArrayView(copy, &data, &size));
  EXPECT_EQ(size, 3u);
  // The view points into the copy's own array and is valid only while that array lives.
  EXPECT_EQ(data[2], 3);
  EXPECT_NE(copy.parray, bytes.parray);
  EXPECT_FALSE(ByteArrayView(a, &data, &size));
}

}  // namespace
}  // namespace lh::com
