/*
 * Answers name lookups and late-bound calls from an interface's method table. DispGetIDsOfNames
 * turns a member name and parameter names into ids, where a parameter's id is its position.
 * DispInvoke takes such ids back, sorts the caller's arguments into declared order and runs the
 * entry's call function. A method that fails is reported as DISP_E_EXCEPTION, with details moved
 * from the thread's error information into the EXCEPINFO.
 */
#include "platform/com/dispatch.h"

#include <algorithm>

#include "platform/com/error_info.h"

namespace lh::com {
namespace {

// No parameter can have this index, so an unchanged value means that every argument converted.
constexpr UINT kNoBadArg = ~UINT{0};

// Folds ASCII letters only; other characters must match exactly.
char16_t FoldCase(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - u'a' + u'A');
  return c;
}

const MethodEntry* FindById(const InterfaceEntry& entry, DISPID id) {
  for (const auto& m : entry.methods)
    if (m.dispid == id) return &m;
  return nullptr;
}

std::u16string_view NameOf(const OLECHAR* name) {
  return name ? std::u16string_view(name) : std::u16string_view();
}

// Moves the thread's error information into the EXCEPINFO of a failed call.
void FillExcepInfo(EXCEPINFO* info, HRESULT hr) {
  if (!info) return;
  // Frees the texts already in the structure, so the caller must pass an initialized EXCEPINFO.
  ClearExcepInfo(*info);
  info->scode = hr;
  IErrorInfo* error = nullptr;
  // GetErrorInfo hands over the thread's reference, which is why it is released below.
  if (GetErrorInfo(0, &error) == S_OK && error) {
    error->GetSource(&info->bstrSource);
    error->GetDescription(&info->bstrDescription);
    error->Release();
  }
}

}  // namespace

void ClearExcepInfo(EXCEPINFO& info) {
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  info = EXCEPINFO{};
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return FoldCase(x) == FoldCase(y); });
}

HRESULT DispGetIDsOfNames(const InterfaceEntry& entry, OLECHAR** names, UINT count, DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  if (count == 0) return E_INVALIDARG;
  // Names that are not found keep DISPID_UNKNOWN, even when others resolve.
  std::fill(ids, ids + count, DISPID_UNKNOWN);
  const MethodEntry* method = nullptr;
  for (const auto& m : entry.methods)
    if (EqualsNoCase(m.name, NameOf(names[0]))) {
      method = &m;
      break;
    }
  if (!method) return DISP_E_UNKNOWNNAME;
  ids[0] = method->dispid;
  HRESULT hr = S_OK;
  // An unknown parameter name does not stop the loop: with the second of three names unknown,
  // ids[2] is still filled and the result is DISP_E_UNKNOWNNAME.
  for (UINT i = 1; i < count; ++i) {
    auto it = std::find_if(method->params.begin(), method->params.end(),
                           [&](std::u16string_view p) { return EqualsNoCase(p, NameOf(names[i])); });
    if (it == method->params.end())
      hr = DISP_E_UNKNOWNNAME;
    else
      ids[i] = static_cast<DISPID>(it - method->params.begin());
  }
  return hr;
}

HRESULT DispInvoke(const InterfaceEntry& entry, void* self, DISPID member, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
  const MethodEntry* method = FindById(entry, member);
  if (!method) return DISP_E_MEMBERNOTFOUND;
  // Method calls and property reads are treated alike; a request with neither flag is refused.
  if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
  DISPPARAMS none;
  if (!params) params = &none;
  if (params->cNamedArgs > params->cArgs || (params->cNamedArgs && !params->rgdispidNamedArgs))
    return E_INVALIDARG;
  const std::size_t declared = method->inCount();
  if (params->cArgs > declared) return DISP_E_BADPARAMCOUNT;

  // Positional arguments come last-first in rgvarg, after the named ones.
  std::vector<VARIANT*> args(declared, nullptr);
  // Remembers which rgvarg slot fed each parameter, so that a conversion error can be reported in
  // the caller's numbering.
  std::vector<UINT> source(declared, 0);
  const UINT positional = params->cArgs - params->cNamedArgs;
  for (UINT i = 0; i < positional; ++i) {
    // With three arguments, one of them named, parameter 0 takes rgvarg[2] and parameter 1 takes
    // rgvarg[1]; rgvarg[0] is the named one.
    UINT at = params->cArgs - 1 - i;
    args[i] = &params->rgvarg[at];
    source[i] = at;
  }
  for (UINT k = 0; k < params->cNamedArgs; ++k) {
    DISPID position = params->rgdispidNamedArgs[k];
    // The sign is tested first, because a negative id cast to size_t would become a huge number.
    if (position < 0 || static_cast<std::size_t>(position) >= declared) {
      if (argErr) *argErr = k;
      return DISP_E_PARAMNOTFOUND;
    }
    if (args[position]) return E_INVALIDARG;  // the same parameter twice
    args[position] = &params->rgvarg[k];
    source[position] = k;
  }
  // Each declared parameter needs an argument, since the call function dereferences them without a
  // null check.
  for (std::size_t i = 0; i < declared; ++i)
    if (!args[i]) {
      if (argErr) *argErr = static_cast<UINT>(i);
      return DISP_E_PARAMNOTFOUND;
    }

  Variant value;
  UINT bad = kNoBadArg;
  HRESULT hr = method->call(self, args.data(), &value, &bad);
  if (bad != kNoBadArg) {
    // A conversion of the caller's arguments failed before the call.
    if (argErr) *argErr = source[bad];
    return hr;
  }
  // The real HRESULT goes into scode; the caller sees DISP_E_EXCEPTION.
  if (Failed(hr)) {
    FillExcepInfo(excepInfo, hr);
    return DISP_E_EXCEPTION;
  }
  if (result) {
    // Releases what result held before, so it must be an initialized VARIANT. Without a result
    // pointer the value is dropped with the local Variant.
    VariantClear(result);
    *result = value.Detach();
  }
  return S_OK;
}

}  // namespace lh::com
