#pragma once
// Index keys of Text columns in the "General" sort order of Jet 4 (sort id
// 1033, version 0, which later Access versions call "General legacy").
//
// A key sorts as bytes in the order Jet sorts the text: letters without
// regard to case, then accents, then the punctuation Jet sets apart
// (apostrophe, hyphen, control characters), and kana by their kind. The
// weights are known for U+0000..U+00FF, the CJK ideographs U+4E00..U+9FA5
// and the blocks general_legacy_ext.inc lists (Latin letters and combining
// marks, Greek, Cyrillic, Armenian, Hebrew, Arabic, Indic, Thai, Lao and
// Georgian letters, Hangul jamo, punctuation, symbols, CJK punctuation and
// kana, full-width forms); text with any other character gets no key
// (Jet's own weights for it are not known here), so an index holding it is
// never written wrongly.

#include <optional>
#include <string_view>

#include "platform/jet/value.h"

namespace lh::jet {

// The key of a text value (without the entry's flag byte), trailing blanks
// dropped and cut at 255 characters as Jet does; nullopt when a character
// has no known weight.
std::optional<Bytes> general_text_key(std::u16string_view text);

}  // namespace lh::jet
