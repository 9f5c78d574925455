/*
 * Checks the small building blocks: GUID text, BSTR lengths and the wrapper that turns exceptions
 * into HRESULTs. The SafeCall test runs a body, compares the returned code and then takes the
 * error info left behind. Taking it also empties it, so one case cannot leak its description into
 * the next.
 */
#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "platform/com/error_info.h"
#include "platform/com/guid.h"
#include "platform/com/safecall.h"

namespace lh::com {
namespace {

TEST(Guid, ParsesAndFormatsTheRegistryForm) {
  auto g = ParseGuid("{00020400-0000-0000-c000-000000000046}");
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, IID_IDispatch);
  EXPECT_EQ(FormatGuid(*g), "{00020400-0000-0000-C000-000000000046}");
  // The braces are optional, but the list below shows that an opening brace needs its closing one.
  EXPECT_EQ(ParseGuid("00020400-0000-0000-C000-000000000046"), g);
  // The other rejected forms are a digit too few, a digit too many, an extra digit in the fourth
  // group, and a letter that is not hexadecimal.
  for (const char* bad : {"", "{00020400-0000-0000-C000-00000000004}", "{00020400-0000-0000-C000-0000000000467}",
                          "{00020400-0000-0000-C0000-00000000046}", "{0002040G-0000-0000-C000-000000000046}",
                          "{00020400-0000-0000-C000-000000000046"})
    EXPECT_FALSE(ParseGuid(bad)) << bad;
}

TEST(Bstr, KeepsLengthAndEmbeddedNuls) {
  const char16_t text[] = u"a\0b";
  // The explicit length is needed because a view built from the pointer alone would stop at the
  // embedded NUL. Three UTF-16 units make six bytes, and the terminator at index 3 is not counted.
  Bstr b(std::u16string_view(text, 3));
  EXPECT_EQ(SysStringLen(b.get()), 3u);
  EXPECT_EQ(SysStringByteLen(b.get()), 6u);
  EXPECT_EQ(b.view(), std::u16string_view(text, 3));
  EXPECT_EQ(b.get()[3], u'\0');
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(BstrView(nullptr), u"");
}

TEST(SafeCall, TurnsExceptionsIntoHresultsWithErrorInfo) {
  struct Case {
    std::function<void()> body;
    HRESULT expected;
    std::u16string description;
  };
  std::vector<Case> cases = {
      {[] {}, S_OK, u""},
      {[] { throw std::runtime_error("打开文件失败:x"); }, E_UNEXPECTED, u"打开文件失败:x"},
      {[] { throw ComError(E_INVALIDARG, "bad"); }, E_INVALIDARG, u"bad"},
      {[] { throw std::runtime_error("\xB4\xF2\xBF\xAA"); }, E_UNEXPECTED, u"打开"},  // GBK bytes from a driver
  };
  for (const auto& c : cases) {
    HRESULT hr = SafeCall(IID_IDispatch, u"LedgerHub.Test", c.body);
    EXPECT_EQ(hr, c.expected);
    IErrorInfo* info = nullptr;
    HRESULT got = GetErrorInfo(0, &info);
    if (c.expected == S_OK) {
      // A successful call must leave no error info, so there is nothing to release in this case.
      EXPECT_EQ(got, S_FALSE);
      continue;
    }
    ASSERT_EQ(got, S_OK);
    BSTR source = nullptr, description = nullptr;
    info->GetSource(&source);
    info->GetDescription(&description);
    EXPECT_EQ(BstrView(source), u"LedgerHub.Test");
    EXPECT_EQ(BstrView(description), c.description);
    // Both strings and the info object were handed to the caller, who has to release them.
    SysFreeString(source);
    SysFreeString(description);
    info->Release();
    EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE) << "taking the error info clears it";
  }
}

}  // namespace
}  // namespace lh::com
