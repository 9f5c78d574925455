/*
 * Manages the lifetime of VARIANT values: initialising, clearing, copying and building them. The
 * tag vt decides what the payload owns: a string, an array or an interface reference, or nothing
 * for plain numbers. VT_BYREF marks a borrowed pointer that is neither freed nor duplicated as
 * content. Copies are built completely before the destination is cleared, and VariantCopyInd first
 * turns a reference into a borrowed value and then uses the same path.
 */
#include "platform/com/variant.h"

#include <cstring>

namespace lh::com {

// Overwrites without releasing anything, so it suits fresh storage or a value whose contents have
// already been freed or handed over.
void VariantInit(VARIANT* v) {
  if (!v) return;
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
  std::memset(v->raw, 0, sizeof v->raw);
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  if (!(v->vt & VT_BYREF)) {
    if (v->vt & VT_ARRAY) {
      HRESULT hr = SafeArrayDestroy(v->parray);
      // If the array cannot be destroyed, for example because it is locked, the VARIANT keeps its
      // tag and pointer so that the caller can try again.
      if (Failed(hr)) return hr;
    } else {
      switch (v->vt) {
        case VT_BSTR:
          SysFreeString(v->bstrVal);
          break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
          if (v->punkVal) v->punkVal->Release();
          break;
        default:
          break;
      }
    }
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) return S_OK;
  // Working in a local keeps dest unchanged when an allocation fails. It is a plain VARIANT, so an
  // early return does not free pointers that still belong to src.
  VARIANT copy;
  copy.vt = src->vt;
  std::memcpy(copy.raw, src->raw, sizeof copy.raw);
  if (!(src->vt & VT_BYREF)) {
    if (src->vt & VT_ARRAY) {
      HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
      if (Failed(hr)) return hr;
    } else if (src->vt == VT_BSTR) {
      if (src->bstrVal) {
        // The stored length is used, not a search for a terminator, so embedded NULs survive. A
        // null string stays null.
        copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
      }
    } else if (src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) {
      if (src->punkVal) src->punkVal->AddRef();
    }
  }
  // Clearing comes after duplicating, so a source that is reachable only through dest is still
  // intact while it is read. dest must hold an initialised value.
  VariantClear(dest);
  *dest = copy;
  return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (!(src->vt & VT_BYREF)) return VariantCopy(dest, src);
  VARTYPE base = src->vt & ~VT_BYREF;
  // A reference to a VARIANT may itself hold a reference, so the call repeats until it reaches a
  // value.
  if (base == VT_VARIANT) return VariantCopyInd(dest, src->pvarVal);
  VARIANT value;
  value.vt = base;
  if (base & VT_ARRAY) {
    value.parray = *static_cast<SAFEARRAY**>(src->byref);
  } else {
    std::size_t size = 0;
    switch (base) {
      case VT_I1: case VT_UI1: size = 1; break;
      case VT_I2: case VT_UI2: case VT_BOOL: size = 2; break;
      case VT_I4: case VT_UI4: case VT_R4: case VT_INT: case VT_UINT: case VT_ERROR: size = 4; break;
      case VT_R8: case VT_CY: case VT_DATE: case VT_I8: case VT_UI8: size = 8; break;
      case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH: size = sizeof(void*); break;
      default: return DISP_E_BADVARTYPE;
    }
    // Only the type's own width is read from the target. The constructor zeroed the rest of raw,
    // so no stray bytes are copied along.
    std::memcpy(value.raw, src->byref, size);
  }
  // value borrows; VariantCopy makes the owned copy.
  return VariantCopy(dest, &value);
}

Variant Variant::Int(std::int32_t value) {
  Variant v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}
Variant Variant::Double(double value) {
  Variant v;
  v.vt = VT_R8;
  v.dblVal = value;
  return v;
}
Variant Variant::Bool(bool value) {
  Variant v;
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}
Variant Variant::Text(std::u16string_view value) {
  Variant v;
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringView(value);
  return v;
}
Variant Variant::Null() {
  Variant v;
  v.vt = VT_NULL;
  return v;
}
Variant Variant::Byte(std::uint8_t value) {
  Variant v;
  v.vt = VT_UI1;
  v.bVal = value;
  return v;
}
Variant Variant::Date(DATE value) {
  Variant v;
  v.vt = VT_DATE;
  v.date = value;
  return v;
}
Variant Variant::Array(SAFEARRAY* array) {
  Variant v;
  if (!array) return v;
  // The array's element type becomes part of the tag: bytes give 0x2000 | 17 = 0x2011. A null
  // array leaves the result VT_EMPTY.
  v.vt = VT_ARRAY | array->vt;
  v.parray = array;
  return v;
}
Variant Variant::Dispatch(IDispatch* object) {
  Variant v;
  v.vt = VT_DISPATCH;
  v.pdispVal = object;
  // The reference taken here is the one VariantClear releases later.
  if (object) object->AddRef();
  return v;
}

Variant ByteArrayVariant(const void* data, std::size_t size) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<std::uint32_t>(size));
  if (!psa) return {};
  // With size 0 data may be null, which memcpy does not permit even for no bytes.
  if (size) std::memcpy(psa->pvData, data, size);
  return Variant::Array(psa);
}

// Follows VARIANT references first and then accepts the array directly or through a pointer to it.
// The outputs are written only on success, and the bytes remain the property of the array.
bool ByteArrayView(const VARIANT& v, const std::uint8_t** data, std::size_t* size) {
  const VARIANT* p = &v;
  while (p->vt == (VT_BYREF | VT_VARIANT)) p = p->pvarVal;
  SAFEARRAY* psa = nullptr;
  if (p->vt == (VT_ARRAY | VT_UI1))
    psa = p->parray;
  else if (p->vt == (VT_BYREF | VT_ARRAY | VT_UI1))
    psa = *static_cast<SAFEARRAY**>(p->byref);
  if (!psa || psa->cDims != 1) return false;
  *data = static_cast<const std::uint8_t*>(psa->pvData);
  *size = psa->rgsabound[0].cElements;
  return true;
}

}  // namespace lh::com
