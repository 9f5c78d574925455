/*
 * Maps a field's type word to a value encoding, and converts the layouts that need arithmetic
 * between packet bytes and Decimal or DateTime: BCD, millisecond date-times and SQL timestamps. A
 * caller takes the Enc from codec_of and picks the matching converter by it. The functions share
 * no mutable state, and a value that breaks a rule checked here ends in a PacketError. The
 * pointers come without a bounds check, so the caller must supply the whole value.
 */
#include "platform/packet/value_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/packet/packet_error.h"

namespace lh::packet {
namespace tw = type_word;

// Booleans, dates, times and timestamps get a fixed size here whatever the type word says; the
// remaining kinds pass the word's size through. A base with no case is refused by name.
FieldCodec codec_of(const FieldDef& f) {
  const std::uint32_t w = f.type_word();
  const std::size_t size = tw::size(w);
  switch (tw::base(w)) {
    case tw::kInt: return {Enc::sint, size};
    case tw::kUInt: return {Enc::uint, size};
    case tw::kBool: return {Enc::boolean, 2};
    case tw::kFloat: return {size == 4 ? Enc::f32 : Enc::f64, size};
    case tw::kBcd:
    case tw::kFmtBcd: return {Enc::bcd, size};
    case tw::kDate: return {Enc::date, 4};
    case tw::kTime: return {Enc::time, 4};
    case tw::kDateTime: return {Enc::datetime, 8};
    case tw::kSqlTimeStamp: return {Enc::sql_timestamp, 16};
    case tw::kString: return {Enc::text, size};
    case tw::kWideString: return {Enc::wide, size};
    case tw::kBytes:
      if (!(w & tw::kVarying)) return {Enc::fixed_bytes, size};
      // Memo-like blobs hold text, WideText blobs UTF-16.
      if (f.value_kind() == ValueKind::text) return {Enc::text, size};
      if (f.value_kind() == ValueKind::wide_text) return {Enc::wide, size};
      return {Enc::bytes, size};
    default: break;
  }
  throw PacketError("field \"" + f.name() + "\" has no value layout");
}

// size counts the two header bytes and must be at least 2, or size - 2 wraps around. The bytes 05
// 82 12 34 50 give precision 5, negative, scale 2 and digits 12345, so the unscaled value is
// -12345.
Decimal decode_bcd(const std::uint8_t* p, std::size_t size) {
  const unsigned precision = p[0];
  const unsigned scale = p[1] & 0x3F;
  const bool negative = (p[1] & 0x80) != 0;
  if (precision > (size - 2) * 2 || scale > precision)
    throw PacketError("corrupt decimal value: precision " + std::to_string(precision) + ", scale " +
                      std::to_string(scale) + " in " + std::to_string(size) + " bytes");
  std::int64_t v = 0;
  int significant = 0;
  for (unsigned i = 0; i < precision; ++i) {
    const unsigned nibble = (p[2 + i / 2] >> (i % 2 ? 0 : 4)) & 0x0F;
    if (nibble > 9) throw PacketError("corrupt decimal value: nibble " + std::to_string(nibble));
    // Leading zeros do not count towards the limit of 18, which keeps v below 10^18 and so inside
    // an int64.
    if (significant > 0 || nibble != 0) ++significant;
    if (significant > 18) throw PacketError("decimal value has more than 18 significant digits");
    v = v * 10 + nibble;
  }
  if (scale > 18) throw PacketError("decimal value has more than 18 decimals");
  return Decimal{negative ? -v : v, static_cast<std::uint8_t>(scale)};
}

namespace {

// Two decimal digits packed into one byte, the first in the high nibble.
constexpr std::array<std::uint8_t, 100> kPackedPairs = [] {
  std::array<std::uint8_t, 100> t{};
  for (unsigned i = 0; i < 100; ++i) t[i] = static_cast<std::uint8_t>((i / 10) << 4 | (i % 10));
  return t;
}();

constexpr std::array<std::uint64_t, 20> kPowersOfTen = [] {
  std::array<std::uint64_t, 20> t{};
  t[0] = 1;
  for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
  return t;
}();

// The digits of v without a loop: its bit width gives the count or one
// less (1233 / 4096 is just above log10 2), a comparison settles which.
std::size_t decimal_digits(std::uint64_t v) {
  // 999 and 1000 both have 10 bits, and 10 * 1233 >> 12 is 3; only 1000 reaches 10^3 and gets the
  // fourth digit. The | 1 gives zero one digit, and 64 bits guess 19, the last index of the table.
  const std::size_t guess = (static_cast<std::size_t>(std::bit_width(v | 1)) * 1233) >> 12;
  return guess + ((v | 1) >= kPowersOfTen[guess] ? 1 : 0);
}

}  // namespace

void encode_bcd(const Decimal& d, std::uint8_t* out, std::size_t size, const std::string& field) {
  const bool negative = d.unscaled < 0;
  // Negating in unsigned arithmetic also covers the smallest int64, whose magnitude no int64 can
  // hold.
  std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(d.unscaled)
                               : static_cast<std::uint64_t>(d.unscaled);
  // At least one digit before the point; the zeros in front are the
  // cleared nibbles.
  const std::size_t n = std::max(decimal_digits(mag), static_cast<std::size_t>(d.scale) + 1);
  if (n > (size - 2) * 2 || d.scale > 63)
    throw PacketError("decimal " + d.to_string() + " does not fit field \"" + field + "\"");
  std::memset(out, 0, size);
  out[0] = static_cast<std::uint8_t>(n);
  out[1] = static_cast<std::uint8_t>(d.scale | (negative ? 0x80 : 0));
  // Digits are placed from the last one back: with an odd count the last
  // stands alone in a high nibble, the others fill whole bytes in pairs.
  std::size_t left = n;
  // For -12345 with scale 2 the lone 5 goes to byte 4 as 0x50, then 34 to byte 3 and 12 to byte 2.
  if (left % 2) {
    out[2 + left / 2] = static_cast<std::uint8_t>((mag % 10) << 4);
    mag /= 10;
    --left;
  }
  // Stopping at zero leaves the leading zeros to the memset: 5 with scale 2 has n = 3 and becomes
  // 03 02 00 50.
  for (; mag != 0; mag /= 100, left -= 2) out[1 + left / 2] = kPackedPairs[mag % 100];
}

namespace {
constexpr double kMsPerDay = 86400000.0;
}

DateTime datetime_from_ms(double ms, std::size_t offset) {
  // Day numbers of years 1 to 9999 at most; anything else is corruption.
  if (!std::isfinite(ms) || ms < 0 || ms >= 3652060.0 * kMsPerDay)
    throw PacketError("date-time value out of range at offset " + std::to_string(offset));
  // 172801500 ms is day 2 and 1500 ms. Fractions of a millisecond are dropped by the cast below,
  // and the cap keeps the time part under a full day.
  const double day = std::floor(ms / kMsPerDay);
  const double rest = ms - day * kMsPerDay;
  return DateTime{static_cast<std::int32_t>(day),
                  static_cast<std::int32_t>(std::min(rest, kMsPerDay - 1))};
}

double datetime_to_ms(DateTime dt) { return dt.day * kMsPerDay + dt.ms; }

DateTime decode_sql_timestamp(const std::uint8_t* p, std::size_t offset) {
  // Fields are stored low byte first. The year alone is read as signed.
  auto u16 = [&](int i) { return static_cast<int>(p[2 * i] | (p[2 * i + 1] << 8)); };
  const int year = static_cast<std::int16_t>(u16(0));
  const std::uint32_t ms = p[12] | (p[13] << 8) | (p[14] << 16) | (static_cast<std::uint32_t>(p[15]) << 24);
  try {
    // The clamp keeps a huge count from turning negative in the cast to int, while 1000 still lies
    // outside 0 to 999.
    return make_datetime(year, u16(1), u16(2), u16(3), u16(4), u16(5), static_cast<int>(std::min<std::uint32_t>(ms, 1000)));
  } catch (const PacketError& e) {
    throw PacketError(std::string("corrupt timestamp at offset ") + std::to_string(offset) + ": " + e.what());
  }
}

// Writes 16 bytes, low byte first, so out must have room for them. A dt.ms of 3723004 splits into
// 1 hour, 2 minutes, 3 seconds and 4 ms.
void encode_sql_timestamp(DateTime dt, std::uint8_t* out) {
  const CivilDate c = civil_date(Date{dt.day});
  const int parts[6] = {c.year, c.month, c.day, dt.ms / 3600000, dt.ms / 60000 % 60, dt.ms / 1000 % 60};
  for (int i = 0; i < 6; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(parts[i]);
    out[2 * i + 1] = static_cast<std::uint8_t>(parts[i] >> 8);
  }
  const std::uint32_t ms = static_cast<std::uint32_t>(dt.ms % 1000);
  for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<std::uint8_t>(ms >> (8 * i));
}

}  // namespace lh::packet
