#pragma once
// How each field's values are laid out, shared by the binary and XML
// codecs. Internal to lh_packet.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/packet/data_packet.h"

namespace lh::packet {

enum class Enc : std::uint8_t {
  sint, uint, boolean, f64, f32, bcd, date, time, datetime, sql_timestamp, text, wide, bytes,
  fixed_bytes
};

struct FieldCodec {
  Enc enc;
  std::size_t size;  // value bytes, or length-prefix bytes for varying values
};

FieldCodec codec_of(const FieldDef& field);

// BCD: precision byte, sign (bit 7) and scale (low 6 bits), then packed
// digits, most significant first.
Decimal decode_bcd(const std::uint8_t* p, std::size_t size);
void encode_bcd(const Decimal& d, std::uint8_t* out, std::size_t size, const std::string& field);

// dateTime: milliseconds since 0001-01-01 (as day 1) in a double.
DateTime datetime_from_ms(double ms, std::size_t offset);
double datetime_to_ms(DateTime dt);

// SQL timestamp: year, month, day, hour, minute, second (16 bits each) and
// milliseconds (32 bits).
DateTime decode_sql_timestamp(const std::uint8_t* p, std::size_t offset);
void encode_sql_timestamp(DateTime dt, std::uint8_t* out);

}  // namespace lh::packet
