#pragma once
// The answer of a method whose implementation has not arrived yet: E_NOTIMPL
// with a description that names the method.
#include <string>

#include "platform/com/safecall.h"

namespace lh::server {

inline com::HRESULT NotAvailable(com::REFIID iid, std::u16string_view source, std::u16string_view method) {
  com::SetErrorText(iid, source, std::u16string(method) + u" is not available in this version");
  return com::E_NOTIMPL;
}

}  // namespace lh::server
