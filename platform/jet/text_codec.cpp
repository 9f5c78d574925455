/*
 * Converts stored text to UTF-8 and back, with UTF-16 code units as the step between. Decoding
 * hands units one by one to Utf16Sink, which holds a high surrogate until its partner comes.
 * Reading is lenient, while utf8_to_utf16, on which encode_text and utf16_length rest, throws
 * JetError at the first malformed sequence.
 */
#include "platform/jet/text_codec.h"

#include "platform/jet/jet_error.h"

namespace lh::jet {

namespace {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Appends UTF-16 units, pairing surrogates; unpaired ones become U+FFFD.
class Utf16Sink {
public:
  explicit Utf16Sink(std::string& out) : out_(out) {}
  void push(char16_t u) {
    if (pending_) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        append_utf8(out_, 0x10000 + ((static_cast<char32_t>(pending_) - 0xD800) << 10) + (u - 0xDC00));
        pending_ = 0;
        return;
      }
      // The waiting half is given up, but u itself is still handled below, so D800 D83D DE00
      // yields U+FFFD and then U+1F600.
      append_utf8(out_, 0xFFFD);
      pending_ = 0;
    }
    if (u >= 0xD800 && u <= 0xDBFF) pending_ = u;
    else if (u >= 0xDC00 && u <= 0xDFFF) append_utf8(out_, 0xFFFD);
    else append_utf8(out_, u);
  }
  // Must follow the last push, or a high surrogate at the very end would be lost without a U+FFFD.
  void finish() {
    if (pending_) append_utf8(out_, 0xFFFD);
    pending_ = 0;
  }

private:
  std::string& out_;
  // Zero means nothing is waiting; no high surrogate has that value.
  char16_t pending_ = 0;
};

}  // namespace

std::string decode_text(ByteSpan s) {
  std::string out;
  out.reserve(s.size());
  Utf16Sink sink(out);
  if (s.size() >= 2 && s[0] == 0xFF && s[1] == 0xFE) {
    bool one_byte = true;
    std::size_t i = 2;
    while (i < s.size()) {
      // Only the first byte of a character is tested, so a 00 high byte does not switch. FF FE 41
      // 00 42 30 00 43 reads as U+0041, switch, U+3042, switch, U+0043.
      if (s[i] == 0) {
        one_byte = !one_byte;
        ++i;
      } else if (one_byte) {
        sink.push(s[i++]);
      } else {
        if (i + 1 >= s.size()) break;  // a dangling half character is dropped
        sink.push(static_cast<char16_t>(s[i] | (s[i + 1] << 8)));
        i += 2;
      }
    }
  } else {
    // An odd last byte is dropped here too, and empty input gives an empty string.
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) sink.push(static_cast<char16_t>(s[i] | (s[i + 1] << 8)));
  }
  sink.finish();
  return out;
}

std::u16string utf8_to_utf16(std::string_view in) {
  std::u16string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    auto b = static_cast<unsigned char>(in[i]);
    char32_t c;
    int extra;
    if (b < 0x80) { c = b; extra = 0; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; }
    else throw JetError("text is not valid UTF-8 at byte " + std::to_string(i));
    for (int k = 1; k <= extra; ++k) {
      if (i + k >= in.size()) throw JetError("text is not valid UTF-8 at byte " + std::to_string(i));
      auto cb = static_cast<unsigned char>(in[i + k]);
      if ((cb & 0xC0) != 0x80) throw JetError("text is not valid UTF-8 at byte " + std::to_string(i));
      c = (c << 6) | (cb & 0x3F);
    }
    // The least value that needs each number of continuation bytes. It rejects overlong forms: C0
    // 80 decodes to 0 with one extra byte, below 0x80.
    static const char32_t min_for[] = {0, 0x80, 0x800, 0x10000};
    if (c < min_for[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
      throw JetError("text is not valid UTF-8 at byte " + std::to_string(i));
    if (c >= 0x10000) {
      // The reverse of the pairing in Utf16Sink::push.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += 1 + extra;
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  Utf16Sink sink(out);
  for (char16_t u : text) sink.push(u);
  sink.finish();
  return out;
}

std::size_t utf16_length(std::string_view utf8) { return utf8_to_utf16(utf8).size(); }

Bytes encode_text(std::string_view utf8, bool compress) {
  std::u16string u = utf8_to_utf16(utf8);
  // The marker costs two bytes, so three units are the first to gain: 5 bytes against 6.
  bool compressible = compress && u.size() >= 3 && u.size() <= 1024;
  // A zero unit rules out compression because decode_text would take it for the mode switch.
  for (std::size_t i = 0; compressible && i < u.size(); ++i)
    if (u[i] == 0 || u[i] > 0xFF) compressible = false;
  Bytes out;
  if (compressible) {
    out.reserve(u.size() + 2);
    out.push_back(0xFF);
    out.push_back(0xFE);
    for (char16_t c : u) out.push_back(static_cast<std::uint8_t>(c));
  } else {
    out.reserve(u.size() * 2);
    for (char16_t c : u) {
      out.push_back(static_cast<std::uint8_t>(c));
      out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
  }
  return out;
}

// Works on bytes, so non-ASCII letters must match exactly.
bool names_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace lh::jet
