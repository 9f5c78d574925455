/*
 * Reads and writes fixed-width integers and floating-point fields at byte offsets in a page.
 * Getters and putters pass through one range check, then assemble or split the value byte by byte,
 * so neither alignment nor the host's byte order matters. Floating-point fields travel as integers
 * of the same width.
 */
#pragma once
// Little-endian field access on page buffers. Every read is bounds-checked
// against the buffer so a damaged file raises JetError instead of reading
// outside the page.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "platform/jet/jet_error.h"

namespace lh::jet {

using ByteSpan = std::span<const std::uint8_t>;
using MutableByteSpan = std::span<std::uint8_t>;

// Testing the offset first keeps the subtraction from wrapping, where offset + size could
// overflow. With 4096 bytes, offset 4094 and size 4, only 2 bytes remain, so it throws; offset
// 4096 with size 0 passes.
inline void require_range(ByteSpan data, std::size_t offset, std::size_t size, const char* what) {
  if (offset > data.size() || size > data.size() - offset)
    throw JetError(std::string("damaged file: ") + what + " lies outside its page (offset " +
                   std::to_string(offset) + ", size " + std::to_string(size) + ")");
}

inline std::uint8_t get_u8(ByteSpan d, std::size_t off, const char* what = "field") {
  require_range(d, off, 1, what);
  return d[off];
}
inline std::uint16_t get_u16(ByteSpan d, std::size_t off, const char* what = "field") {
  require_range(d, off, 2, what);
  return static_cast<std::uint16_t>(d[off] | (d[off + 1] << 8));
}
inline std::uint32_t get_u24(ByteSpan d, std::size_t off, const char* what = "field") {
  require_range(d, off, 3, what);
  return static_cast<std::uint32_t>(d[off] | (d[off + 1] << 8) | (d[off + 2] << 16));
}
inline std::uint32_t get_u32(ByteSpan d, std::size_t off, const char* what = "field") {
  require_range(d, off, 4, what);
  // The casts come before the shifts because a byte of 0x80 or more, promoted to int and shifted
  // by 24, would reach the sign bit.
  return static_cast<std::uint32_t>(d[off]) | (static_cast<std::uint32_t>(d[off + 1]) << 8) |
         (static_cast<std::uint32_t>(d[off + 2]) << 16) | (static_cast<std::uint32_t>(d[off + 3]) << 24);
}
inline std::uint64_t get_u64(ByteSpan d, std::size_t off, const char* what = "field") {
  // Checking all 8 bytes here makes an error carry the caller's name and the full size; the inner
  // reads would report only "field" and 4.
  require_range(d, off, 8, what);
  return static_cast<std::uint64_t>(get_u32(d, off)) | (static_cast<std::uint64_t>(get_u32(d, off + 4)) << 32);
}
inline double get_f64(ByteSpan d, std::size_t off, const char* what = "field") {
  std::uint64_t bits = get_u64(d, off, what);
  double v;
  // memcpy carries the bit pattern over without breaking the aliasing rules, as a pointer cast
  // would.
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
inline float get_f32(ByteSpan d, std::size_t off, const char* what = "field") {
  std::uint32_t bits = get_u32(d, off, what);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

inline void put_u8(MutableByteSpan d, std::size_t off, std::uint8_t v) {
  // As in the other putters, the check precedes the first store, so a failed write leaves the
  // buffer unchanged.
  require_range(d, off, 1, "written field");
  d[off] = v;
}
inline void put_u16(MutableByteSpan d, std::size_t off, std::uint16_t v) {
  require_range(d, off, 2, "written field");
  d[off] = static_cast<std::uint8_t>(v);
  d[off + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_u24(MutableByteSpan d, std::size_t off, std::uint32_t v) {
  require_range(d, off, 3, "written field");
  // Lowest byte first: 0x012345 is stored as 45 23 01. Bits above the low 24 are dropped without
  // an error.
  for (int i = 0; i < 3; ++i) d[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_u32(MutableByteSpan d, std::size_t off, std::uint32_t v) {
  require_range(d, off, 4, "written field");
  for (int i = 0; i < 4; ++i) d[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_u64(MutableByteSpan d, std::size_t off, std::uint64_t v) {
  require_range(d, off, 8, "written field");
  for (int i = 0; i < 8; ++i) d[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_f64(MutableByteSpan d, std::size_t off, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof v);
  put_u64(d, off, bits);
}
inline void put_f32(MutableByteSpan d, std::size_t off, float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof v);
  put_u32(d, off, bits);
}

}  // namespace lh::jet
