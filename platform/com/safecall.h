#pragma once
// The safecall convention: a method body that throws returns a failure
// HRESULT instead, with the message as the thread's error description.
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/com/error_info.h"

namespace lh::com {

// A failure that carries its own HRESULT (such as one reported by another
// COM object and raised again). The message is UTF-8.
class ComError : public std::runtime_error {
 public:
  ComError(HRESULT hr, const std::string& message) : std::runtime_error(message), hr_(hr) {}
  HRESULT code() const noexcept { return hr_; }

 private:
  HRESULT hr_;
};

// Converts an exception message (UTF-8, or code page 936 bytes from a
// database driver) to UTF-16 without ever failing.
std::u16string MessageToUtf16(std::string_view message);

// Records the exception in flight as the thread's error information and
// returns its HRESULT: the ComError's code, else E_UNEXPECTED. Call only
// from inside a catch block.
HRESULT ErrorFromCurrentException(REFIID iid, std::u16string_view source) noexcept;

// Runs body(); an exception becomes a failure HRESULT (see above). The body
// returns nothing; success is S_OK.
template <class Body>
HRESULT SafeCall(REFIID iid, std::u16string_view source, Body&& body) noexcept {
  try {
    SetErrorInfo(0, nullptr);
    body();
    return S_OK;
  } catch (...) {
    return ErrorFromCurrentException(iid, source);
  }
}

// Throws a ComError for a failure HRESULT, taking the description from the
// thread's error information when there is one.
void ThrowIfFailed(HRESULT hr, std::string_view what = {});

}  // namespace lh::com
