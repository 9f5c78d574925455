/*
 * Declares the binary contract between callers and objects: the base interfaces, the structures
 * passed to Invoke and the constants that go with them. Every interface derives from IUnknown, so
 * its first three slots are the same and any object can be queried and reference counted alike.
 * Adding, removing or reordering virtual functions moves the later slots and breaks separately
 * built libraries.
 */
#pragma once
// The base interfaces, as abstract classes whose virtual functions stand in
// the slot order COM gives them, so a vtable here is laid out as there.
#include <cstdint>

#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace lh::com {

using ULONG = std::uint32_t;
using DISPID = std::int32_t;
using LCID = std::uint32_t;
using WORD = std::uint16_t;
using UINT = std::uint32_t;
using VARIANT_BOOL = std::int16_t;
// All 16 bits are set, so ~VARIANT_TRUE equals VARIANT_FALSE. Test a flag against VARIANT_FALSE,
// not against 1.
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;

// The DISPATCH_ values are single bits, so one call may combine them, such as METHOD with
// PROPERTYGET = 3.
inline constexpr WORD DISPATCH_METHOD = 1;
inline constexpr WORD DISPATCH_PROPERTYGET = 2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 8;

// Only pointers to VARIANT are used here, so the declaration is enough.
struct VARIANT;
using VARIANTARG = VARIANT;

struct DISPPARAMS {
  VARIANTARG* rgvarg = nullptr;  // arguments, last one first
  // Entry k gives the parameter position of rgvarg[k]; named arguments fill the first cNamedArgs
  // slots of rgvarg.
  DISPID* rgdispidNamedArgs = nullptr;
  UINT cArgs = 0;
  UINT cNamedArgs = 0;
};

struct EXCEPINFO {
  WORD wCode = 0;
  WORD wReserved = 0;
  // The three texts belong to the structure and are freed by ClearExcepInfo, so they must be null
  // or valid BSTRs.
  BSTR bstrSource = nullptr;
  BSTR bstrDescription = nullptr;
  BSTR bstrHelpFile = nullptr;
  std::uint32_t dwHelpContext = 0;
  void* pvReserved = nullptr;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*) = nullptr;
  // DispInvoke stores the method's own HRESULT here.
  SCODE scode = 0;
};
// Frees the texts an EXCEPINFO holds and zeroes it.
void ClearExcepInfo(EXCEPINFO& info);

class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  // Protected, so an object cannot be deleted through an interface pointer and has to go through
  // Release. Not virtual, because a virtual destructor would add vtable slots.
  ~IUnknown() = default;
};

class ITypeInfo;

class IDispatch : public IUnknown {
 public:
  // Takes the slot right after IUnknown's three; Invoke ends the interface in the seventh.
  virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, OLECHAR** rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
  virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                         VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;

 protected:
  ~IDispatch() = default;
};

class IClassFactory : public IUnknown {
 public:
  // Returns the new object through ppvObject as the interface riid names; the caller owns that
  // reference.
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT LockServer(std::int32_t fLock) = 0;

 protected:
  ~IClassFactory() = default;
};

class IErrorInfo : public IUnknown {
 public:
  virtual HRESULT GetGUID(GUID* pGUID) = 0;
  // The caller receives a BSTR of its own and frees it with SysFreeString.
  virtual HRESULT GetSource(BSTR* pBstrSource) = 0;
  virtual HRESULT GetDescription(BSTR* pBstrDescription) = 0;
  virtual HRESULT GetHelpFile(BSTR* pBstrHelpFile) = 0;
  virtual HRESULT GetHelpContext(std::uint32_t* pdwHelpContext) = 0;

 protected:
  ~IErrorInfo() = default;
};

class ISupportErrorInfo : public IUnknown {
 public:
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

}  // namespace lh::com
