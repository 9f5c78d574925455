#pragma once
// The IDispatch half of a dual interface I, answered from its static
// description: names through DispGetIDsOfNames, calls through DispInvoke
// into I's own virtual functions.
#include "platform/com/dispatch.h"

namespace lh::com {

template <class I, const InterfaceEntry& (*Entry)()>
class DispatchImpl : public I {
 public:
  HRESULT GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, OLECHAR** names, UINT count, LCID, DISPID* ids) override {
    return DispGetIDsOfNames(Entry(), names, count, ids);
  }
  HRESULT Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info,
                 UINT* argErr) override {
    return DispInvoke(Entry(), static_cast<I*>(this), member, flags, params, result, info, argErr);
  }

 protected:
  ~DispatchImpl() = default;
};

}  // namespace lh::com
