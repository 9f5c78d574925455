/*
 * Drives late-bound calls through a stack-allocated test object whose IDispatch methods forward to
 * the shared dispatch helpers. A static entry table ties names and ids to member functions, so a
 * call goes from GetIDsOfNames or Invoke through that table to Join, Fail or Count. Those three
 * cover by-value arguments, an exception crossing the call, and results written through
 * references. The tests check name lookup, argument order, error codes and write-back. Positional
 * arguments are stored in rgvarg in reverse, so index 0 belongs to the last parameter supplied.
 */
#include <gtest/gtest.h>

#include "platform/com/dispatch.h"
#include "platform/com/safecall.h"

namespace lh::com {
namespace {

// A small dual interface exercising each parameter kind.
class ICalc : public IDispatch {
 public:
  // These methods must stay in step with the table in Calc::Entry, which lists their parameter
  // names in declaration order.
  virtual HRESULT Join(BSTR a, std::int32_t n, VARIANT v, VARIANT* result) = 0;
  virtual HRESULT Fail(std::int16_t flag) = 0;
  virtual HRESULT Count(std::int32_t* out, VARIANT* owner, VARIANT* result) = 0;
};

class Calc final : public ICalc {
 public:
  // The table is built once and shared by all Calc objects. A parameter's position in its name
  // list is the id that GetIDsOfNames reports, so for Join A is 0, N is 1, V is 2 and Return is 3.
  // The template flag is true for the two methods that end in a VARIANT* result.
  static const InterfaceEntry& Entry() {
    static const InterfaceEntry entry{u"ICalc",
                                      IID_NULL,
                                      u"",
                                      {DispMethod<&ICalc::Join, true>(u"Join", 0x10, {u"A", u"N", u"V", u"Return"}),
                                       DispMethod<&ICalc::Fail, false>(u"Fail", 0x11, {u"Flag"}),
                                       DispMethod<&ICalc::Count, true>(u"Count", 0x12, {u"Out", u"Owner", u"Return"})}};
    return entry;
  }
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The tests keep Calc on the stack, so the reference count is a constant and Release deletes
  // nothing.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, OLECHAR** names, UINT count, LCID, DISPID* ids) override {
    return DispGetIDsOfNames(Entry(), names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info,
                 UINT* argErr) override {
    return DispInvoke(Entry(), static_cast<ICalc*>(this), id, flags, params, result, info, argErr);
  }

  HRESULT Join(BSTR a, std::int32_t n, VARIANT v, VARIANT* result) override {
    Variant text;
    // V may arrive as any type, so it is turned into text first; the integer 5 becomes "5".
    VariantChangeType(&text, &v, 0, VT_BSTR);
    std::u16string joined = std::u16string(BstrView(a)) + u"/" + std::u16string(BstrView(text.bstrVal));
    *result = Variant::Text(joined + u"/" + static_cast<char16_t>(u'0' + n)).Detach();
    return S_OK;
  }
  // A nonzero flag throws inside SafeCall, which turns the exception into a failure HRESULT so
  // that it does not leave the COM method.
  HRESULT Fail(std::int16_t flag) override {
    return SafeCall(IID_NULL, u"Test.Calc", [&] {
      if (flag) throw std::runtime_error("没有找到数据库文件！");
    });
  }
  HRESULT Count(std::int32_t* out, VARIANT* owner, VARIANT* result) override {
    *out = 7;
    // The plain assignment below overwrites the VARIANT without releasing it, so the caller's old
    // value has to be cleared first. Detach then passes ownership to the caller.
    VariantClear(owner);
    *owner = Variant::Int(8).Detach();
    *result = Variant::Int(9).Detach();
    return S_OK;
  }
};

TEST(Dispatch, NamesResolveWithoutRegardToCase) {
  Calc calc;
  std::u16string n0 = u"jOIN", n1 = u"v", n2 = u"a";
  OLECHAR* names[] = {n0.data(), n1.data(), n2.data()};
  DISPID ids[3];
  ASSERT_EQ(calc.GetIDsOfNames(IID_NULL, names, 3, 0, ids), S_OK);
  // The method id comes first, followed by parameter positions in the order the names were asked
  // for: V is 2 and A is 0.
  EXPECT_EQ(ids[0], 0x10);
  EXPECT_EQ(ids[1], 2);
  EXPECT_EQ(ids[2], 0);
  std::u16string ret = u"return";
  OLECHAR* names1[] = {n0.data(), ret.data()};
  ASSERT_EQ(calc.GetIDsOfNames(IID_NULL, names1, 2, 0, ids), S_OK);
  EXPECT_EQ(ids[1], 3) << "the return value's name resolves too";
  std::u16string unknown = u"Joint", badParam = u"W";
  OLECHAR* names2[] = {unknown.data()};
  EXPECT_EQ(calc.GetIDsOfNames(IID_NULL, names2, 1, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
  OLECHAR* names3[] = {n0.data(), badParam.data()};
  EXPECT_EQ(calc.GetIDsOfNames(IID_NULL, names3, 2, 0, ids), DISP_E_UNKNOWNNAME);
  // A bad parameter name fails the call, yet the method's own id is still filled in and only the
  // unknown name gets DISPID_UNKNOWN.
  EXPECT_EQ(ids[0], 0x10);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
}

TEST(Dispatch, InvokeTakesArgumentsLastFirstAndByName) {
  Calc calc;
  // Join("x", 3, 5): rgvarg holds 5, 3, "x".
  Variant args[] = {Variant::Int(5), Variant::Text(u"3"), Variant::Text(u"x")};
  DISPPARAMS params{args, nullptr, 3, 0};
  Variant result;
  ASSERT_EQ(calc.Invoke(0x10, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(BstrView(result.bstrVal), u"x/5/3");

  // Join("y", V:=1, N:=2): named arguments first in rgvarg.
  Variant named[] = {Variant::Int(1), Variant::Int(2), Variant::Text(u"y")};
  // The ids run parallel to the first two entries of named: V (2) takes 1 and N (1) takes 2. The
  // remaining positional entry "y" fills A, which gives "y/1/2".
  DISPID ids[] = {2, 1};
  DISPPARAMS byName{named, ids, 3, 2};
  ASSERT_EQ(calc.Invoke(0x10, IID_NULL, 0, DISPATCH_METHOD, &byName, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(BstrView(result.bstrVal), u"y/1/2");
}

TEST(Dispatch, InvokeReportsEachFailureKind) {
  Calc calc;
  Variant result;
  // A start value no argument index can equal shows that Invoke really wrote argErr.
  UINT argErr = 99;
  Variant bad[] = {Variant::Int(5), Variant::Text(u"three"), Variant::Text(u"x")};
  DISPPARAMS mismatch{bad, nullptr, 3, 0};
  EXPECT_EQ(calc.Invoke(0x10, IID_NULL, 0, DISPATCH_METHOD, &mismatch, &result, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 1u) << "the index in rgvarg of the argument that did not convert";

  // With two arguments, A and N are filled and V has no value. The return parameter is not the
  // caller's to supply, which is why four arguments below are one too many.
  DISPPARAMS tooFew{bad, nullptr, 2, 0};
  EXPECT_EQ(calc.Invoke(0x10, IID_NULL, 0, DISPATCH_METHOD, &tooFew, &result, nullptr, nullptr),
            DISP_E_PARAMNOTFOUND);
  Variant four[] = {Variant::Int(1), Variant::Int(1), Variant::Int(1), Variant::Int(1)};
  DISPPARAMS tooMany{four, nullptr, 4, 0};
  EXPECT_EQ(calc.Invoke(0x10, IID_NULL, 0, DISPATCH_METHOD, &tooMany, &result, nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(calc.Invoke(0x99, IID_NULL, 0, DISPATCH_METHOD, nullptr, &result, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);

  Variant yes[] = {Variant::Bool(true)};
  DISPPARAMS failing{yes, nullptr, 1, 0};
  EXCEPINFO info;
  EXPECT_EQ(calc.Invoke(0x11, IID_NULL, 0, DISPATCH_METHOD, &failing, &result, &info, nullptr), DISP_E_EXCEPTION);
  EXPECT_EQ(info.scode, E_UNEXPECTED);
  EXPECT_EQ(BstrView(info.bstrDescription), u"没有找到数据库文件！");
  EXPECT_EQ(BstrView(info.bstrSource), u"Test.Calc");
  ClearExcepInfo(info);
}

TEST(Dispatch, OutParametersWriteThroughReferences) {
  Calc calc;
  std::int32_t count = 0;
  Variant owner = Variant::Text(u"old");
  Variant args[2];
  // Reverse order applies here too: args[0] is Owner and args[1] is Out. Both only borrow the
  // test's locals.
  args[0].vt = VT_BYREF | VT_VARIANT;
  args[0].pvarVal = &owner;
  args[1].vt = VT_BYREF | VT_I4;
  args[1].plVal = &count;
  DISPPARAMS params{args, nullptr, 2, 0};
  Variant result;
  ASSERT_EQ(calc.Invoke(0x12, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(count, 7);
  // The tag changes from text to integer, so the whole VARIANT was replaced through the reference
  // and not just its payload.
  EXPECT_EQ(owner.vt, VT_I4);
  EXPECT_EQ(owner.lVal, 8);
  EXPECT_EQ(result.lVal, 9);
  args[0].vt = VT_EMPTY;
  args[1].vt = VT_EMPTY;
}

}  // namespace
}  // namespace lh::com
