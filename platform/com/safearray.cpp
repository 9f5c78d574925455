/*
 * Implements multidimensional arrays as a header with its bounds plus one zero-filled block of
 * elements. The element type chosen at creation sets the element size and the feature flags, and
 * those flags decide whether elements are copied and released one by one or handled as raw bytes.
 * Element access turns the indices into an address in the block, then copies a value in or out, so
 * array and caller each own their value. The lock count guards against destruction only; it is a
 * plain integer, so threads sharing an array must synchronise themselves.
 */
#include "platform/com/safearray.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/com/variant.h"

namespace lh::com {
namespace {

// Zero means the type cannot be an array element; SafeArrayCreate refuses it.
std::uint32_t ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_R4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
      return 4;
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_I8:
    case VT_UI8:
      return 8;
    case VT_BSTR:
      return sizeof(BSTR);
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return sizeof(void*);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

// An owning type gets one extra flag, which the copy and clear code tests instead of vt. A new
// type that owns resources needs a flag here and a branch in ClearElements, CopyElement and
// SafeArrayPutElement.
std::uint16_t FeaturesOf(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR:
      return FADF_BSTR | FADF_HAVEVARTYPE;
    case VT_UNKNOWN:
      return FADF_UNKNOWN | FADF_HAVEVARTYPE;
    case VT_DISPATCH:
      return FADF_DISPATCH | FADF_HAVEVARTYPE;
    case VT_VARIANT:
      return FADF_VARIANT | FADF_HAVEVARTYPE;
    default:
      return FADF_HAVEVARTYPE;
  }
}

// The bound of dimension nDim (1 = leftmost), stored in reverse order.
const SAFEARRAYBOUND& Bound(const SAFEARRAY* psa, std::uint32_t nDim) { return psa->rgsabound[psa->cDims - nDim]; }

SAFEARRAY* AllocateHeader(std::uint32_t cDims) {
  // SAFEARRAY already contains one bound, so three dimensions add two more. cDims must be at least
  // 1, or the subtraction wraps around. calloc leaves the lock count at zero and pvData null.
  std::size_t size = sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
  auto* psa = static_cast<SAFEARRAY*>(std::calloc(1, size));
  return psa;
}

// Whether the elements own anything (texts, variants, interfaces): plain
// ones, such as a data packet's bytes, are cleared and copied as one block.
bool ElementsOwnResources(const SAFEARRAY* psa) {
  return psa->fFeatures & (FADF_VARIANT | FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH);
}

// Releases what the elements own, leaving the raw block.
void ClearElements(SAFEARRAY* psa) {
  std::size_t n = SafeArrayElementCount(psa);
  auto* data = static_cast<char*>(psa->pvData);
  // An array with no elements has no block, so data may be null here.
  if (!data || !ElementsOwnResources(psa)) return;
  for (std::size_t i = 0; i < n; ++i) {
    void* elem = data + i * psa->cbElements;
    if (psa->fFeatures & FADF_VARIANT) {
      VariantClear(static_cast<VARIANT*>(elem));
    } else if (psa->fFeatures & FADF_BSTR) {
      BSTR* b = static_cast<BSTR*>(elem);
      SysFreeString(*b);
      *b = nullptr;
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
      IUnknown** u = static_cast<IUnknown**>(elem);
      if (*u) (*u)->Release();
      *u = nullptr;
    }
  }
}

// Copies one element from src to dst (both raw slots of the array's type).
HRESULT CopyElement(const SAFEARRAY* psa, void* dst, const void* src) {
  if (psa->fFeatures & FADF_VARIANT) {
    auto* d = static_cast<VARIANT*>(dst);
    // The destination is raw memory, and VariantCopy clears its target first, so it must hold a
    // valid empty VARIANT by then.
    VariantInit(d);
    return VariantCopy(d, static_cast<const VARIANT*>(src));
  }
  if (psa->fFeatures & FADF_BSTR) {
    BSTR s = *static_cast<const BSTR*>(src);
    // Copies by stored length, so a text with embedded null characters stays whole. A null BSTR
    // stays null and is not an error.
    BSTR copy = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
    if (s && !copy) return E_OUTOFMEMORY;
    *static_cast<BSTR*>(dst) = copy;
    return S_OK;
  }
  if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* u = *static_cast<IUnknown* const*>(src);
    if (u) u->AddRef();
    *static_cast<IUnknown**>(dst) = u;
    return S_OK;
  }
  std::memcpy(dst, src, psa->cbElements);
  return S_OK;
}

}  // namespace

std::size_t SafeArrayElementCount(const SAFEARRAY* psa) {
  if (!psa) return 0;
  std::size_t n = 1;
  // One dimension without elements makes the whole count zero. The product cannot overflow for an
  // array from SafeArrayCreate, which checked it.
  for (std::uint32_t d = 0; d < psa->cDims; ++d) n *= psa->rgsabound[d].cElements;
  return n;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, std::uint32_t cDims, const SAFEARRAYBOUND* bounds) {
  std::uint32_t elemSize = ElementSize(vt);
  // cDims is stored in 16 bits, hence the upper limit.
  if (cDims == 0 || cDims > 0xFFFF || !bounds || elemSize == 0) return nullptr;
  std::size_t count = 1;
  for (std::uint32_t d = 0; d < cDims; ++d) {
    std::size_t c = bounds[d].cElements;
    // Dividing the limit instead of multiplying the counts keeps the check itself from
    // overflowing: it passes only if count * c * elemSize fits in size_t. The test for zero avoids
    // a division by zero.
    if (c != 0 && count > std::numeric_limits<std::size_t>::max() / elemSize / c) return nullptr;
    count *= c;
  }
  SAFEARRAY* psa = AllocateHeader(cDims);
  if (!psa) return nullptr;
  psa->cDims = static_cast<std::uint16_t>(cDims);
  psa->fFeatures = FeaturesOf(vt);
  psa->cbElements = elemSize;
  psa->vt = vt;
  // Reverses the order: with two dimensions, bounds[0] goes to rgsabound[1] and bounds[1] to
  // rgsabound[0].
  for (std::uint32_t d = 0; d < cDims; ++d) psa->rgsabound[cDims - 1 - d] = bounds[d];
  if (count > 0) {
    // The zero fill matters: it makes each slot a null pointer or an empty VARIANT, so elements
    // never set can be cleared or replaced like others. With no elements, pvData stays null.
    psa->pvData = std::calloc(count, elemSize);
    if (!psa->pvData) {
      std::free(psa);
      return nullptr;
    }
  }
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, std::int32_t lowerBound, std::uint32_t count) {
  SAFEARRAYBOUND b{count, lowerBound};
  return SafeArrayCreate(vt, 1, &b);
}

// A null array counts as destroyed. A locked one is left untouched, so its owner must unlock it
// and call again.
HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  if (psa->cLocks > 0) return MakeHresult(0x8002000D);  // DISP_E_ARRAYISLOCKED
  ClearElements(psa);
  std::free(psa->pvData);
  std::free(psa);
  return S_OK;
}

HRESULT SafeArrayCopy(const SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  if (!ppsaOut) return E_POINTER;
  *ppsaOut = nullptr;
  if (!psa) return S_OK;
  std::vector<SAFEARRAYBOUND> bounds(psa->cDims);
  // Bound counts from the leftmost dimension, which gives the bounds back in the order
  // SafeArrayCreate expects. The copy starts unlocked, whatever the lock count of the source.
  for (std::uint32_t d = 1; d <= psa->cDims; ++d) bounds[d - 1] = Bound(psa, d);
  SAFEARRAY* copy = SafeArrayCreate(psa->vt, psa->cDims, bounds.data());
  if (!copy) return E_OUTOFMEMORY;
  std::size_t n = SafeArrayElementCount(psa);
  if (!ElementsOwnResources(psa)) {
    // With no elements both blocks are null, and memcpy must not be given null pointers.
    if (n > 0) std::memcpy(copy->pvData, psa->pvData, n * psa->cbElements);
    *ppsaOut = copy;
    return S_OK;
  }
  for (std::size_t i = 0; i < n; ++i) {
    HRESULT hr = CopyElement(psa, static_cast<char*>(copy->pvData) + i * psa->cbElements,
                             static_cast<const char*>(psa->pvData) + i * psa->cbElements);
    if (Failed(hr)) {
      // Slots not reached yet are still zero, so destroying the half-filled copy releases only
      // what was copied.
      SafeArrayDestroy(copy);
      return hr;
    }
  }
  *ppsaOut = copy;
  return S_OK;
}

std::uint32_t SafeArrayGetDim(const SAFEARRAY* psa) { return psa ? psa->cDims : 0; }
std::uint32_t SafeArrayGetElemsize(const SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(const SAFEARRAY* psa, VARTYPE* pvt) {
  if (!psa || !pvt) return E_INVALIDARG;
  *pvt = psa->vt;
  return S_OK;
}

HRESULT SafeArrayGetLBound(const SAFEARRAY* psa, std::uint32_t nDim, std::int32_t* plLbound) {
  if (!psa || !plLbound) return E_INVALIDARG;
  if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *plLbound = Bound(psa, nDim).lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(const SAFEARRAY* psa, std::uint32_t nDim, std::int32_t* plUbound) {
  if (!psa || !plUbound) return E_INVALIDARG;
  if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
  const auto& b = Bound(psa, nDim);
  *plUbound = static_cast<std::int32_t>(static_cast<std::int64_t>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

// Gives the address inside the array, not a copy: the array still owns the element, and the
// pointer is valid only while the array exists.
HRESULT SafeArrayPtrOfIndex(const SAFEARRAY* psa, const std::int32_t* indices, void** ppv) {
  if (!psa || !indices || !ppv) return E_INVALIDARG;
  std::size_t offset = 0;
  std::size_t stride = 1;
  for (std::uint32_t d = 1; d <= psa->cDims; ++d) {
    const auto& b = Bound(psa, d);
    // Computed in 64 bits, since the difference of two 32-bit values can overflow. A dimension
    // without elements rejects every index.
    std::int64_t rel = static_cast<std::int64_t>(indices[d - 1]) - b.lLbound;
    if (rel < 0 || rel >= static_cast<std::int64_t>(b.cElements)) return DISP_E_BADINDEX;
    // Takes 2 elements from bound 1 and 3 elements from bound 0: indices {2, 1} give 1 * 1 + 1 * 2
    // = 3, the fourth slot in memory.
    offset += static_cast<std::size_t>(rel) * stride;
    stride *= b.cElements;
  }
  *ppv = static_cast<char*>(psa->pvData) + offset * psa->cbElements;
  return S_OK;
}

HRESULT SafeArrayGetElement(const SAFEARRAY* psa, const std::int32_t* indices, void* pv) {
  if (!pv) return E_INVALIDARG;
  void* slot = nullptr;
  HRESULT hr = SafeArrayPtrOfIndex(psa, indices, &slot);
  if (Failed(hr)) return hr;
  // Overwrites pv without releasing what it held, so the caller passes empty storage and must
  // release the copy it gets.
  return CopyElement(psa, pv, slot);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, const std::int32_t* indices, const void* pv) {
  void* slot = nullptr;
  HRESULT hr = SafeArrayPtrOfIndex(psa, indices, &slot);
  if (Failed(hr)) return hr;
  // Copy first, then release the old value, so a failed copy changes nothing.
  alignas(VARIANT) unsigned char fresh[sizeof(VARIANT)];
  if (psa->fFeatures & (FADF_VARIANT | FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH)) {
    if (!pv) return E_INVALIDARG;
    // For owning types pv points to a slot holding the value, so for an interface it is the
    // address of the pointer. Because the copy comes first, pv may even be the slot being
    // replaced.
    hr = CopyElement(psa, fresh, pv);
    if (Failed(hr)) return hr;
    if (psa->fFeatures & FADF_VARIANT) {
      VariantClear(static_cast<VARIANT*>(slot));
    } else if (psa->fFeatures & FADF_BSTR) {
      SysFreeString(*static_cast<BSTR*>(slot));
    } else if (auto* u = *static_cast<IUnknown**>(slot)) {
      u->Release();
    }
    // Moves ownership of the copy into the slot as raw bytes; fresh must not be released
    // afterwards.
    std::memcpy(slot, fresh, psa->cbElements);
    return S_OK;
  }
  if (!pv) return E_INVALIDARG;
  std::memcpy(slot, pv, psa->cbElements);
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  ++psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  // An unlock without a matching lock is refused, as the unsigned count would wrap and leave the
  // array locked.
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (!psa || !ppvData) return E_INVALIDARG;
  // Each successful call needs its own SafeArrayUnaccessData, or SafeArrayDestroy keeps refusing.
  // That holds even when the array is empty and the pointer returned is null.
  SafeArrayLock(psa);
  *ppvData = psa->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

}  // namespace lh::com
