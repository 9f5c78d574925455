#include "platform/jet/header_page.h"

#include <cmath>
#include <cstring>

#include "platform/jet/jet_error.h"
#include "platform/jet/rc4.h"
#include "platform/jet/text_codec.h"

namespace lh::jet {

namespace {

constexpr std::size_t kMaskedOffset = 0x18;
constexpr std::size_t kMaskedLength = 128;
constexpr std::uint8_t kHeaderKey[4] = {0xC7, 0xDA, 0x39, 0x6B};
constexpr std::size_t kPasswordOffset = 0x42;
constexpr std::size_t kPasswordLength = 40;
constexpr char kEngineName[] = "Standard Jet DB";

void unmask(Page& p) { rc4_apply(kHeaderKey, std::span<std::uint8_t>(p.data() + kMaskedOffset, kMaskedLength)); }

// The password field is XORed with the four bytes of the integer part of
// the creation date, repeated.
void apply_password_mask(Page& p, double creation_date) {
  auto days = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::floor(creation_date)));
  for (std::size_t i = 0; i < kPasswordLength; ++i)
    p[kPasswordOffset + i] ^= static_cast<std::uint8_t>(days >> (8 * (i % 4)));
}

}  // namespace

HeaderInfo parse_header(const Page& raw) {
  if (raw.size() != kPageSize || raw[0] != 0x00 || raw[1] != 0x01)
    throw JetError("not a Jet database: page 0 is not a database definition page");
  if (std::memcmp(raw.data() + 4, "Standard Jet DB", 15) != 0 && std::memcmp(raw.data() + 4, "Standard ACE DB", 15) != 0)
    throw JetError("not a Jet database: engine name missing from page 0");
  HeaderInfo h;
  h.version = raw[0x14];
  if (h.version != 1)
    throw JetError("unsupported database version " + std::to_string(h.version) + " (only Jet 4 files are supported)");
  Page p = raw;
  unmask(p);
  h.code_page = get_u16(p, 0x3C);
  h.database_key = get_u32(p, 0x3E);
  h.sort_order = get_u16(p, 0x6E);
  h.creation_date = get_f64(p, 0x72);
  if (std::isfinite(h.creation_date) && std::fabs(h.creation_date) < 1e7) {
    apply_password_mask(p, h.creation_date);
    std::size_t chars = 0;
    while (chars < kPasswordLength / 2 && (p[kPasswordOffset + 2 * chars] | p[kPasswordOffset + 2 * chars + 1])) ++chars;
    h.password = decode_text(ByteSpan(p.data() + kPasswordOffset, chars * 2));
  }
  return h;
}

Page build_header(std::uint16_t code_page, std::uint16_t sort_order, double creation_date) {
  Page p(kPageSize, 0);
  p[1] = 0x01;
  std::memcpy(p.data() + 4, kEngineName, sizeof kEngineName);
  p[0x14] = 0x01;
  // Constant leading bytes of the masked region, the same in every Jet 4 file.
  static const std::uint8_t lead[24] = {0, 1, 0, 0, 1, 1, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0};
  std::memcpy(p.data() + kMaskedOffset, lead, sizeof lead);
  put_u16(p, 0x3C, code_page);
  put_u32(p, 0x3E, 0);
  put_u16(p, 0x6E, sort_order);
  p[0x70] = 0;
  p[0x71] = 0;  // sort-order version: the Access 2000-2003 "General"
  put_f64(p, 0x72, creation_date);
  apply_password_mask(p, creation_date);  // an empty password is stored as the bare mask
  unmask(p);
  put_u32(p, 0x98, 0x0654);
  std::memcpy(p.data() + 0x9C, "4.0", 4);
  // Trailing table of 256 words: 0x0100, with the first word naming the
  // General sort order.
  for (std::size_t i = 0xE00; i < kPageSize; i += 2) put_u16(p, i, 0x0100);
  put_u16(p, 0xE00, 0x0101);
  return p;
}

}  // namespace lh::jet
