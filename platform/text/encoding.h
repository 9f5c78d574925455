#pragma once
// Conversions between the three text forms of the suite: UTF-16 (what
// BSTR holds), UTF-8 (file names, Qt, JSON) and code page 936 / GBK (the
// bytes stored in the databases). Every function is strict: input that does
// not convert throws EncodingError naming the offset, nothing is dropped or
// replaced.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lh::text {

class EncodingError : public std::runtime_error {
public:
  // offset: position of the first unconvertible unit in the input, counted
  // in bytes for byte input and in UTF-16 code units for UTF-16 input.
  EncodingError(const std::string& message, std::size_t offset)
      : std::runtime_error(message), offset_(offset) {}
  std::size_t offset() const noexcept { return offset_; }

private:
  std::size_t offset_;
};

std::u16string cp936_to_utf16(std::string_view gbk);
std::string utf16_to_cp936(std::u16string_view text);

std::u16string utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::u16string_view text);

// Convenience for the common GBK <-> UTF-8 hop (logs, JSON output, file
// names that arrive as GBK).
std::string cp936_to_utf8(std::string_view gbk);
std::string utf8_to_cp936(std::string_view utf8);

}  // namespace lh::text
