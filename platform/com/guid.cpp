/*
 * Converts GUIDs between their text and binary forms. ParseGuid moves one position through the
 * text, with ReadHex and Expect each consuming their part, and gives nullopt at the first
 * mismatch. GuidFromString builds on it and throws instead, for texts that are expected to be well
 * formed. FormatGuid writes a form that ParseGuid reads back to the same value.
 */
#include "platform/com/guid.h"

#include <cstdio>
#include <stdexcept>

namespace lh::com {
namespace {

// Gives -1 for anything that is not a hex digit, which ReadHex tests for.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex digits from text at pos into value.
bool ReadHex(std::string_view text, std::size_t& pos, int digits, std::uint64_t& value) {
  value = 0;
  for (int i = 0; i < digits; ++i) {
    if (pos >= text.size()) return false;
    int d = HexDigit(text[pos++]);
    if (d < 0) return false;
    // Each digit shifts the earlier ones up by four bits: "1F" gives 1, then 1 * 16 + 15 = 31.
    value = value << 4 | static_cast<std::uint64_t>(d);
  }
  return true;
}

// Moves pos only when the character matches.
bool Expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<GUID> ParseGuid(std::string_view text) {
  bool braces = !text.empty() && text.front() == '{';
  if (braces) {
    // Also rejects a lone "{", so the size below is at least 2 and the subtraction cannot wrap.
    if (text.back() != '}') return std::nullopt;
    text = text.substr(1, text.size() - 2);
  }
  // 32 digits and 4 dashes. The reads below consume exactly that many characters, so no check for
  // trailing text is needed.
  if (text.size() != 36) return std::nullopt;
  GUID g;
  std::size_t pos = 0;
  std::uint64_t v = 0;
  if (!ReadHex(text, pos, 8, v)) return std::nullopt;
  g.Data1 = static_cast<std::uint32_t>(v);
  if (!Expect(text, pos, '-') || !ReadHex(text, pos, 4, v)) return std::nullopt;
  g.Data2 = static_cast<std::uint16_t>(v);
  if (!Expect(text, pos, '-') || !ReadHex(text, pos, 4, v)) return std::nullopt;
  g.Data3 = static_cast<std::uint16_t>(v);
  if (!Expect(text, pos, '-')) return std::nullopt;
  for (int i = 0; i < 8; ++i) {
    // The fourth group holds two bytes and the last one six, so the dash falls before byte 2.
    if (i == 2 && !Expect(text, pos, '-')) return std::nullopt;
    if (!ReadHex(text, pos, 2, v)) return std::nullopt;
    g.Data4[i] = static_cast<std::uint8_t>(v);
  }
  return g;
}

std::string FormatGuid(const GUID& g) {
  // The text takes 38 characters and a NUL.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return buf;
}

GUID GuidFromString(std::string_view text) {
  auto g = ParseGuid(text);
  if (!g) throw std::invalid_argument("malformed GUID: " + std::string(text));
  return *g;
}

}  // namespace lh::com
