#pragma once
// The packed stream of a packed project file: a 32-bit little-endian signed
// size N, then a zlib stream (RFC 1950) whose inflation is the N bytes of the
// project database. Its first 8 bytes are scrambled (see UnscrambleHeader).

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lh {

// The packed stream does not hold a well-formed sized zlib stream.
class PackedStreamError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Undoes the scramble in place: for i from 0 to 7, byte i is exclusive-ored
// with byte 8 + 2i. A stream of 22 bytes or fewer carries no scramble and is
// left as it is. Applying it twice restores the original bytes.
void UnscrambleHeader(std::span<char> stream);

// Inflates an unscrambled packed stream into exactly its N bytes. Strict, so
// that a damaged file is reported instead of becoming a truncated or padded
// database: throws PackedStreamError when the size field is missing or
// negative, when the zlib data is damaged or cut short, when it inflates to
// fewer or to more than N bytes, and when bytes follow the end of the zlib
// stream.
std::string InflateSizedStream(std::string_view stream);

}  // namespace lh
