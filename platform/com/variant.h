#pragma once
// VARIANT: the tagged value of automation, with the platform's rules for
// initialising, clearing, copying and changing its type.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/bstr.h"
#include "platform/com/interfaces.h"
#include "platform/com/safearray.h"

namespace lh::com {

enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

// Currency: a 64-bit integer scaled by 10,000.
struct CY {
  std::int64_t int64 = 0;
};
// Days since 1899-12-30, the fraction being the time of day.
using DATE = double;

// A DATE taken apart into its calendar fields, and put back together.
struct DateParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};
DATE DateFromParts(const DateParts& parts);
DateParts PartsFromDate(DATE value);

// Flags of VariantChangeType.
inline constexpr std::uint16_t VARIANT_NOVALUEPROP = 0x01;
inline constexpr std::uint16_t VARIANT_ALPHABOOL = 0x02;

struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  std::uint16_t wReserved1 = 0;
  std::uint16_t wReserved2 = 0;
  std::uint16_t wReserved3 = 0;
  union {
    std::int64_t llVal;
    std::uint64_t ullVal;
    std::int32_t lVal;
    std::uint32_t ulVal;
    std::int16_t iVal;
    std::uint16_t uiVal;
    std::int8_t cVal;
    std::uint8_t bVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CY cyVal;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    void* byref;
    VARIANT* pvarVal;
    std::int32_t* plVal;
    BSTR* pbstrVal;
    std::uint8_t raw[16];
  };
  VARIANT() : raw{} {}
};
static_assert(sizeof(VARIANT) == 24);

void VariantInit(VARIANT* v);
HRESULT VariantClear(VARIANT* v);
// Deep copy: texts and arrays duplicated, interfaces AddRef'd. dest is cleared first.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Copy with references resolved: a VT_BYREF source is copied as its value.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);
// Converts src into dest (which may be src itself) following the platform's
// conversion rules; DISP_E_TYPEMISMATCH when there is no conversion,
// DISP_E_OVERFLOW when the value does not fit.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, std::uint16_t flags, VARTYPE vt);

// Owns one VARIANT: cleared on destruction.
class Variant : public VARIANT {
 public:
  Variant() = default;
  Variant(const VARIANT& other) { VariantCopy(this, &other); }
  Variant(const Variant& other) : VARIANT() { VariantCopy(this, &other); }
  Variant(Variant&& other) noexcept : VARIANT(static_cast<VARIANT&>(other)) { other.vt = VT_EMPTY; }
  Variant& operator=(const Variant& other) {
    if (this != &other) VariantCopy(this, &other);
    return *this;
  }
  Variant& operator=(Variant&& other) noexcept {
    if (this != &other) {
      VariantClear(this);
      static_cast<VARIANT&>(*this) = other;
      other.vt = VT_EMPTY;
    }
    return *this;
  }
  ~Variant() { VariantClear(this); }

  static Variant Int(std::int32_t value);
  static Variant Double(double value);
  static Variant Bool(bool value);
  static Variant Text(std::u16string_view value);
  static Variant Null();
  static Variant Byte(std::uint8_t value);
  static Variant Date(DATE value);
  // Takes ownership of the array (VT_ARRAY | its element type).
  static Variant Array(SAFEARRAY* array);
  // AddRefs the interface.
  static Variant Dispatch(IDispatch* object);

  // Hands the value over to a raw VARIANT the caller owns.
  VARIANT Detach() {
    VARIANT out = *this;
    vt = VT_EMPTY;
    return out;
  }
};

// Byte arrays: the wire form of data packets (VT_ARRAY | VT_UI1, one dimension).
Variant ByteArrayVariant(const void* data, std::size_t size);
// The bytes of a one-dimensional VT_UI1 array (also through VT_BYREF and a
// VT_VARIANT holding one); false when the VARIANT holds anything else.
bool ByteArrayView(const VARIANT& v, const std::uint8_t** data, std::size_t* size);

}  // namespace lh::com
