// A class factory answers a class that cannot be built with the reason:
// the failure's own HRESULT and description, out of memory only for that.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "platform/com/object.h"
#include "platform/com/safecall.h"

namespace lh::com {
namespace {

// What the next Probe's constructor does.
std::function<void()> g_construction;

// alive_ is built before the constructor body calls g_construction, so a throw there must unwind a
// member already tied to the module; the final CanUnload check rests on that.
class Probe final : public IUnknown {
 public:
  explicit Probe(ModuleCounter& module) : alive_(module) { g_construction(); }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown ? this : nullptr;
    // *ppv is already null here, so a refused caller is not left with a stale pointer.
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.Add(); }
  ULONG Release() override {
    ULONG remaining = 0;
    // remaining is a local, so it can still be returned after delete this has destroyed refs_.
    if (refs_.Drop(remaining)) delete this;
    return remaining;
  }

 private:
  ModuleObject alive_;
  RefCount refs_;
};

TEST(ClassFactory, ACreationThatFailsReportsItsOwnCodeAndDescription) {
  struct Case {
    std::function<void()> construction;
    HRESULT expected;
    std::u16string description;  // empty: no error information
  } cases[] = {
      {[] {}, S_OK, u""},
      {[] { throw std::runtime_error("cannot use the Firebird lock folder /x"); }, E_UNEXPECTED,
       u"cannot use the Firebird lock folder /x"},
      {[] { throw ComError(E_ACCESSDENIED, "设置文件不可读"); }, E_ACCESSDENIED, u"设置文件不可读"},
      {[] { throw std::bad_alloc(); }, E_OUTOFMEMORY, u""},
  };
  ModuleCounter module;
  ClassFactory<Probe> factory(module);
  for (const auto& c : cases) {
    // Clears what an earlier case left on this thread; otherwise a case that expects S_FALSE could
    // pick up an older description.
    SetErrorInfo(0, nullptr);
    g_construction = c.construction;
    void* object = nullptr;
    EXPECT_EQ(factory.CreateInstance(nullptr, IID_IUnknown, &object), c.expected);
    IErrorInfo* info = nullptr;
    if (c.expected == S_OK) {
      ASSERT_NE(object, nullptr);
      // Drops the one reference the caller got, which deletes the Probe; kept, it would fail
      // CanUnload below.
      static_cast<IUnknown*>(object)->Release();
    } else {
      EXPECT_EQ(object, nullptr);
    }
    // Empty for success and for bad_alloc alike: out of memory is reported by its code alone.
    if (c.description.empty()) {
      EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
      continue;
    }
    // The caller owns the error object and the text it hands out, hence SysFreeString and Release
    // below.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR description = nullptr;
    info->GetDescription(&description);
    EXPECT_EQ(BstrView(description), c.description);
    SysFreeString(description);
    info->Release();
  }
  EXPECT_TRUE(module.CanUnload()) << "no failed creation leaves an object counted";
}

}  // namespace
}  // namespace lh::com
