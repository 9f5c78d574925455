#pragma once
// Jet 4 text: UCS-2 little-endian, optionally in the "Unicode compression"
// form (FF FE, then runs of one-byte characters and of two-byte characters,
// a 00 byte switching between them, starting with one-byte characters).
//
// lh_text would give UTF-8 <-> UTF-16, but it is strict about unpaired
// surrogates, which UCS-2 fields from the field may hold; here they become
// U+FFFD on reading so a file never fails to open over one character.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/jet/bytes.h"
#include "platform/jet/value.h"

namespace lh::jet {

// Decodes stored text (compressed or plain UCS-2) to UTF-8.
std::string decode_text(ByteSpan stored);

// Table and column names compare with ASCII letter case ignored.
bool names_equal(std::string_view a, std::string_view b);
// Encodes UTF-8 for storage; `compress` asks for the compressed form, which
// is used only when every character is U+0001..U+00FF and it saves space.
Bytes encode_text(std::string_view utf8, bool compress);
// Number of UTF-16 code units of a UTF-8 text (what Text(n) limits).
std::size_t utf16_length(std::string_view utf8);

std::u16string utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace lh::jet
