/*
 * Allocates, measures and frees BSTRs. A block holds the byte count, the characters and a final
 * NUL, while callers see only the address of the first character. Every allocation goes through
 * SysAllocStringLen, and Header steps back from the characters to the start of the block.
 */
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace lh::com {
namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);

std::uint32_t* Header(BSTR bstr) {
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(bstr) - kPrefix);
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length) {
  std::size_t bytes = std::size_t{length} * sizeof(OLECHAR);
  // Keeps the byte count within the 32-bit prefix; the longest string is 0x3FFFFFF8 characters.
  if (bytes > 0x7FFFFFF0u) return nullptr;
  // Three characters take 4 + 6 + 2 = 12 bytes, and the stored length is 6.
  auto* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  auto byteLength = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &byteLength, kPrefix);
  auto* chars = reinterpret_cast<OLECHAR*>(block + kPrefix);
  // Null text asks for a zeroed buffer of the given length.
  if (text)
    std::memcpy(chars, text, bytes);
  else
    std::memset(chars, 0, bytes);
  chars[length] = 0;
  return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, static_cast<std::uint32_t>(std::char_traits<char16_t>::length(text)));
}

BSTR SysAllocStringView(std::u16string_view text) {
  return SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()));
}

void SysFreeString(BSTR bstr) {
  // malloc returned the address of the prefix, so that is the one to free.
  if (bstr) std::free(Header(bstr));
}

std::uint32_t SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  std::uint32_t n;
  std::memcpy(&n, Header(bstr), kPrefix);
  return n;
}

std::uint32_t SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

}  // namespace lh::com
