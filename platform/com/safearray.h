#pragma once
// SAFEARRAY: an array of any number of dimensions, each with its own lower
// bound, whose elements are VARIANTs, BSTRs, interface pointers or plain
// values. As in COM, the leftmost index varies fastest in memory.
#include <cstdint>
#include <vector>

#include "platform/com/hresult.h"

namespace lh::com {

using VARTYPE = std::uint16_t;

struct SAFEARRAYBOUND {
  std::uint32_t cElements = 0;
  std::int32_t lLbound = 0;
};

inline constexpr std::uint16_t FADF_BSTR = 0x0100;
inline constexpr std::uint16_t FADF_UNKNOWN = 0x0200;
inline constexpr std::uint16_t FADF_DISPATCH = 0x0400;
inline constexpr std::uint16_t FADF_VARIANT = 0x0800;
inline constexpr std::uint16_t FADF_HAVEVARTYPE = 0x0080;

struct SAFEARRAY {
  std::uint16_t cDims = 0;
  std::uint16_t fFeatures = 0;
  std::uint32_t cbElements = 0;
  std::uint32_t cLocks = 0;
  void* pvData = nullptr;
  VARTYPE vt = 0;  // element type (kept beside the bounds instead of in front of the block)
  // Bounds in COM's order: rgsabound[0] is the rightmost (last) dimension.
  SAFEARRAYBOUND rgsabound[1];
};

// bounds[0] describes dimension 1 (the leftmost index), as SafeArrayCreate takes them.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, std::uint32_t cDims, const SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, std::int32_t lowerBound, std::uint32_t count);
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
HRESULT SafeArrayCopy(const SAFEARRAY* psa, SAFEARRAY** ppsaOut);
std::uint32_t SafeArrayGetDim(const SAFEARRAY* psa);
std::uint32_t SafeArrayGetElemsize(const SAFEARRAY* psa);
HRESULT SafeArrayGetVartype(const SAFEARRAY* psa, VARTYPE* pvt);
// nDim counts from 1 (the leftmost dimension).
HRESULT SafeArrayGetLBound(const SAFEARRAY* psa, std::uint32_t nDim, std::int32_t* plLbound);
HRESULT SafeArrayGetUBound(const SAFEARRAY* psa, std::uint32_t nDim, std::int32_t* plUbound);
// indices[0] is the index of dimension 1. The element is copied in and out
// (a VARIANT is deep-copied, a BSTR duplicated, an interface AddRef'd).
HRESULT SafeArrayGetElement(const SAFEARRAY* psa, const std::int32_t* indices, void* pv);
HRESULT SafeArrayPutElement(SAFEARRAY* psa, const std::int32_t* indices, const void* pv);
HRESULT SafeArrayPtrOfIndex(const SAFEARRAY* psa, const std::int32_t* indices, void** ppv);
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
// Total element count over all dimensions.
std::size_t SafeArrayElementCount(const SAFEARRAY* psa);

}  // namespace lh::com
