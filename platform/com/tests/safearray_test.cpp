/*
 * Exercises SAFEARRAY creation, indexing, copying and destruction. Elements are put and read
 * through index arrays with one entry per dimension, each counted from that dimension's own lower
 * bound. The ownership tests destroy or alter the source before looking at the copy, so shared
 * storage would show. The last test covers the lock that access to the raw data takes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/variant.h"

namespace lh::com {
namespace {

TEST(SafeArray, KeepsBoundsOfEveryDimension) {
  SAFEARRAYBOUND bounds[] = {{3, -1}, {2, 5}};  // dimension 1: -1..1, dimension 2: 5..6
  SAFEARRAY* psa = SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_TRUE(psa);
  std::int32_t lo = 0, hi = 0;
  ASSERT_EQ(SafeArrayGetLBound(psa, 1, &lo), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(psa, 1, &hi), S_OK);
  EXPECT_EQ(lo, -1);
  EXPECT_EQ(hi, 1);
  ASSERT_EQ(SafeArrayGetLBound(psa, 2, &lo), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(psa, 2, &hi), S_OK);
  EXPECT_EQ(lo, 5);
  EXPECT_EQ(hi, 6);
  // Dimensions are numbered from 1, so 3 is past the end of a two-dimensional array.
  EXPECT_EQ(SafeArrayGetLBound(psa, 3, &lo), DISP_E_BADINDEX);

  for (std::int32_t i = -1; i <= 1; ++i)
    for (std::int32_t j = 5; j <= 6; ++j) {
      std::int32_t index[] = {i, j};
      // The formula gives each of the six cells a different value, from -5 at (-1, 5) to 16 at (1,
      // 6), so a misplaced element is noticed.
      std::int32_t value = i * 10 + j;
      ASSERT_EQ(SafeArrayPutElement(psa, index, &value), S_OK);
    }
  // The leftmost index varies fastest in memory.
  auto* data = static_cast<std::int32_t*>(psa->pvData);
  // Three elements of the first dimension lie side by side, so data[0] is (-1, 5), data[1] is (0,
  // 5) and data[3] starts the next group at (-1, 6).
  EXPECT_EQ(data[0], -10 + 5);
  EXPECT_EQ(data[1], 0 + 5);
  EXPECT_EQ(data[3], -10 + 6);
  // The first index is one past the upper bound of 1, while the second is valid.
  std::int32_t outside[] = {2, 5};
  std::int32_t v = 0;
  EXPECT_EQ(SafeArrayGetElement(psa, outside, &v), DISP_E_BADINDEX);
  SafeArrayDestroy(psa);
}

// Plain elements, such as a data packet's bytes, copy as one block of their own.
TEST(SafeArray, CopiesPlainElementsAsTheirOwnBlock) {
  SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 5);
  std::memcpy(bytes->pvData, "\x96\x19\xE0\xBD\x01", 5);
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(bytes, &copy), S_OK);
  // Changing and then destroying the source proves that the copy has its own bytes.
  static_cast<unsigned char*>(bytes->pvData)[0] = 0;
  SafeArrayDestroy(bytes);
  ASSERT_EQ(SafeArrayGetElemsize(copy), 1u);
  EXPECT_EQ(std::memcmp(copy->pvData, "\x96\x19\xE0\xBD\x01", 5), 0);
  SafeArrayDestroy(copy);
}

TEST(SafeArray, OwnsVariantAndTextElements) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  Variant text = Variant::Text(u"DE_LIST");
  std::int32_t i0[] = {0};
  // Putting an element stores a copy, so text stays usable and can be put a second time.
  ASSERT_EQ(SafeArrayPutElement(psa, i0, &text), S_OK);
  ASSERT_EQ(SafeArrayPutElement(psa, i0, &text), S_OK);  // replacing frees the old copy
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
  SafeArrayDestroy(psa);
  Variant got;
  ASSERT_EQ(SafeArrayGetElement(copy, i0, &got), S_OK);
  EXPECT_EQ(BstrView(got.bstrVal), u"DE_LIST");
  // The second slot was never written and must read as VT_EMPTY, in the copy as well.
  std::int32_t i1[] = {1};
  Variant empty;
  ASSERT_EQ(SafeArrayGetElement(copy, i1, &empty), S_OK);
  EXPECT_EQ(empty.vt, VT_EMPTY);
  SafeArrayDestroy(copy);

  // The lower bound is 1 with one element, so index 1 is the first and last valid one.
  SAFEARRAY* names = SafeArrayCreateVector(VT_BSTR, 1, 1);
  Bstr name(u"CODE");
  std::int32_t i[] = {1};
  // A text element is passed and fetched by the address of a BSTR. The fetched string is a fresh
  // copy that the caller frees, while name still owns raw.
  BSTR raw = name.get();
  ASSERT_EQ(SafeArrayPutElement(names, i, &raw), S_OK);
  BSTR back = nullptr;
  ASSERT_EQ(SafeArrayGetElement(names, i, &back), S_OK);
  EXPECT_NE(back, raw);
  EXPECT_EQ(BstrView(back), u"CODE");
  SysFreeString(back);
  SafeArrayDestroy(names);
}

TEST(SafeArray, RefusesDestroyWhileLocked) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 4);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
  // A refused destroy must leave the array intact, since it is unlocked and destroyed properly
  // afterwards.
  EXPECT_NE(SafeArrayDestroy(psa), S_OK);
  SafeArrayUnaccessData(psa);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

}  // namespace
}  // namespace lh::com
