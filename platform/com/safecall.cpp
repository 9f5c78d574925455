/*
 * Carries failures across COM calls in both directions: an exception becomes an HRESULT plus the
 * thread's error text, and a failed HRESULT becomes a ComError with that text. Message decoding
 * falls back step by step, so a badly encoded message still gives some text.
 */
#include "platform/com/safecall.h"

#include <cstdio>

#include "platform/text/encoding.h"

namespace lh::com {

std::u16string MessageToUtf16(std::string_view message) {
  try {
    return text::utf8_to_utf16(message);
  } catch (const text::EncodingError&) {
  }
  try {
    return text::cp936_to_utf16(message);
  } catch (const text::EncodingError&) {
  }
  std::u16string out;
  for (unsigned char c : message) out.push_back(c < 0x80 ? c : u'\uFFFD');
  return out;
}

HRESULT ErrorFromCurrentException(REFIID iid, std::u16string_view source) noexcept {
  HRESULT hr = E_UNEXPECTED;
  std::u16string description;
  try {
    try {
      // Rethrows the exception in flight to sort it by type; with none in flight this would
      // terminate the program.
      throw;
    } catch (const ComError& e) {
      hr = e.code();
      description = MessageToUtf16(e.what());
    } catch (const std::exception& e) {
      description = MessageToUtf16(e.what());
    } catch (...) {
      description = u"unknown error";
    }
    SetErrorText(iid, source, description);
  } catch (...) {
    // Out of memory while recording the error: the code alone still tells.
  }
  return hr;
}

void ThrowIfFailed(HRESULT hr, std::string_view what) {
  if (Succeeded(hr)) return;
  std::string message;
  IErrorInfo* info = nullptr;
  // GetErrorInfo returns S_FALSE, also a success code, when there is no error object, hence the
  // comparison with S_OK.
  if (GetErrorInfo(0, &info) == S_OK && info) {
    BSTR description = nullptr;
    if (Succeeded(info->GetDescription(&description))) {
      try {
        message = text::utf16_to_utf8(BstrView(description));
      } catch (const text::EncodingError&) {
      }
    }
    SysFreeString(description);
    info->Release();
  }
  // Without a usable description, an empty what and 0x80004005 give "call failed: 0x80004005".
  if (message.empty()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    message = std::string(what.empty() ? "call failed" : what) + ": " + buf;
  }
  throw ComError(hr, message);
}

}  // namespace lh::com
