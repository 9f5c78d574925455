#pragma once
// BSTR: a length-prefixed UTF-16 string. The 32-bit byte length stands in
// front of the characters and a NUL follows them; embedded NULs are kept.
// A null BSTR means the empty string.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace lh::com {

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length);
BSTR SysAllocStringView(std::u16string_view text);
void SysFreeString(BSTR bstr);
std::uint32_t SysStringLen(BSTR bstr);
std::uint32_t SysStringByteLen(BSTR bstr);

inline std::u16string_view BstrView(BSTR bstr) { return {bstr ? bstr : u"", SysStringLen(bstr)}; }

// Owns one BSTR.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::u16string_view text) : p_(SysAllocStringView(text)) {}
  Bstr(const Bstr& other) : p_(SysAllocStringView(other.view())) {}
  Bstr(Bstr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Bstr& operator=(Bstr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Bstr() { SysFreeString(p_); }

  static Bstr Attach(BSTR p) {
    Bstr b;
    b.p_ = p;
    return b;
  }
  BSTR Detach() { return std::exchange(p_, nullptr); }
  BSTR get() const { return p_; }
  std::u16string_view view() const { return BstrView(p_); }

 private:
  BSTR p_ = nullptr;
};

}  // namespace lh::com
