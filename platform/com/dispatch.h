#pragma once
// Type information and a table-driven IDispatch: each interface describes
// its methods once (name, dispatch id, parameter names), and Invoke unpacks
// DISPPARAMS into a call of the C++ virtual function.
#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/com/variant.h"

namespace lh::com {

struct MethodEntry {
  std::u16string_view name;
  DISPID dispid = 0;
  // Names of all parameters in declared order, the return value last when
  // there is one; their dispatch ids are their positions.
  std::vector<std::u16string_view> params;
  bool hasResult = false;
  // How many arguments the caller passes.
  std::size_t inCount() const { return params.size() - (hasResult ? 1 : 0); }
  // args[i] is the caller's argument for parameter i (never null);
  // result receives the return value. On a failure to convert an argument
  // *badArg becomes that parameter's index (it is left alone otherwise).
  HRESULT (*call)(void* self, VARIANT* const* args, VARIANT* result, UINT* badArg) = nullptr;
};

struct InterfaceEntry {
  std::u16string_view name;
  IID iid;
  std::u16string_view doc;
  std::vector<MethodEntry> methods;  // inherited methods included
};

// Looks names up without regard to case: names[0] is the member, the rest
// are its parameter names.
HRESULT DispGetIDsOfNames(const InterfaceEntry& entry, OLECHAR** names, UINT count, DISPID* ids);
HRESULT DispInvoke(const InterfaceEntry& entry, void* self, DISPID member, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);

bool EqualsNoCase(std::u16string_view a, std::u16string_view b);

namespace detail {

// Arguments of each C++ parameter type, converted from a VARIANT and kept
// alive for the call.
template <class T>
struct Arg;

template <>
struct Arg<BSTR> {
  Variant holder;
  HRESULT load(VARIANT* v) { return VariantChangeType(&holder, v, 0, VT_BSTR); }
  BSTR get() { return holder.bstrVal; }
  void store(VARIANT*) {}
};

template <>
struct Arg<std::int32_t> {
  Variant holder;
  HRESULT load(VARIANT* v) { return VariantChangeType(&holder, v, 0, VT_I4); }
  std::int32_t get() { return holder.lVal; }
  void store(VARIANT*) {}
};

// VARIANT_BOOL (the only 16-bit parameter type the interfaces use).
template <>
struct Arg<std::int16_t> {
  Variant holder;
  HRESULT load(VARIANT* v) { return VariantChangeType(&holder, v, 0, VT_BOOL); }
  std::int16_t get() { return holder.boolVal; }
  void store(VARIANT*) {}
};

// An in VARIANT: references resolved, owned for the call.
template <>
struct Arg<VARIANT> {
  Variant holder;
  HRESULT load(VARIANT* v) { return VariantCopyInd(&holder, v); }
  VARIANT get() { return holder; }
  void store(VARIANT*) {}
};

// An out integer: written back through the caller's reference.
template <>
struct Arg<std::int32_t*> {
  std::int32_t value = 0;
  HRESULT load(VARIANT* v) {
    if (v->vt == (VT_BYREF | VT_I4)) value = *v->plVal;
    return S_OK;
  }
  std::int32_t* get() { return &value; }
  void store(VARIANT* v) {
    if (v->vt == (VT_BYREF | VT_I4)) *v->plVal = value;
  }
};

// An in/out VARIANT: the caller's referenced VARIANT itself, or a copy.
template <>
struct Arg<VARIANT*> {
  Variant local;
  VARIANT* target = nullptr;
  HRESULT load(VARIANT* v) {
    if (v->vt == (VT_BYREF | VT_VARIANT)) {
      target = v->pvarVal;
      return S_OK;
    }
    target = &local;
    return VariantCopyInd(&local, v);
  }
  VARIANT* get() { return target; }
  void store(VARIANT*) {}
};

template <class T>
struct ResultSlot;

template <>
struct ResultSlot<std::int16_t*> {
  std::int16_t value = 0;
  std::int16_t* get() { return &value; }
  void moveTo(VARIANT* out) {
    out->vt = VT_BOOL;
    out->boolVal = value;
  }
};

template <>
struct ResultSlot<VARIANT*> {
  Variant value;
  VARIANT* get() { return &value; }
  void moveTo(VARIANT* out) { *out = value.Detach(); }
};

// An interface pointer result travels as VT_DISPATCH.
template <class I>
struct ResultSlot<I**> {
  I* value = nullptr;
  ResultSlot() = default;
  ResultSlot(const ResultSlot&) = delete;
  ~ResultSlot() {
    if (value) value->Release();
  }
  I** get() { return &value; }
  void moveTo(VARIANT* out) {
    out->vt = VT_DISPATCH;
    out->pdispVal = std::exchange(value, nullptr);
  }
};

template <auto Fn, bool HasResult>
struct Thunk;

template <class C, class... A, HRESULT (C::*M)(A...), bool HasResult>
struct Thunk<M, HasResult> {
  static constexpr std::size_t kIn = sizeof...(A) - (HasResult ? 1 : 0);

  static HRESULT call(void* self, VARIANT* const* args, VARIANT* result, UINT* badArg) {
    return callIn(static_cast<C*>(self), args, result, badArg, std::make_index_sequence<kIn>{});
  }

  template <std::size_t... I>
  static HRESULT callIn(C* self, VARIANT* const* args, VARIANT* result, UINT* badArg, std::index_sequence<I...>) {
    using Params = std::tuple<A...>;
    std::tuple<Arg<std::tuple_element_t<I, Params>>...> slots;
    HRESULT hr = S_OK;
    [[maybe_unused]] auto loadOne = [&](auto& slot, std::size_t index) {
      if (Failed(hr)) return;
      HRESULT r = slot.load(args[index]);
      if (Failed(r)) {
        hr = r == DISP_E_OVERFLOW ? DISP_E_TYPEMISMATCH : r;
        if (badArg) *badArg = static_cast<UINT>(index);
      }
    };
    (loadOne(std::get<I>(slots), I), ...);
    if (Failed(hr)) return hr;
    if constexpr (HasResult) {
      ResultSlot<std::tuple_element_t<kIn, Params>> out;
      hr = (self->*M)(std::get<I>(slots).get()..., out.get());
      if (Succeeded(hr) && result) out.moveTo(result);
    } else {
      hr = (self->*M)(std::get<I>(slots).get()...);
    }
    (std::get<I>(slots).store(args[I]), ...);
    return hr;
  }
};

}  // namespace detail

// One method's entry; HasResult says whether the last parameter is the
// return value. params names every parameter, the return value included.
template <auto Fn, bool HasResult>
MethodEntry DispMethod(std::u16string_view name, DISPID dispid, std::vector<std::u16string_view> params) {
  return MethodEntry{name, dispid, std::move(params), HasResult, &detail::Thunk<Fn, HasResult>::call};
}

}  // namespace lh::com
