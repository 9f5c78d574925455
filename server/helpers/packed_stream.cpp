/*
 * Decodes the packed form of a project database in two steps: the caller first undoes the header
 * scramble in place, then inflates the result. The size field is read and bounded before the
 * output is allocated, and the zlib data is then inflated straight into a buffer of that size. Too
 * much output, too little, missing input and leftover input each end in an exception, so a
 * returned string has exactly the announced length.
 */
#include "server/helpers/packed_stream.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>

namespace lh {
namespace {

constexpr std::size_t kScrambledBytes = 8;
constexpr std::size_t kScrambleMinimum = 23;  // the last operand is byte 22
constexpr std::size_t kSizeFieldBytes = 4;

// Deflate cannot expand more than 1032 to 1 (a 258-byte match costs at least
// two bits). A size field beyond that is damage, refused before allocating.
constexpr std::uint64_t kMaxInflateRatio = 1032;
constexpr std::uint64_t kRatioSlack = 1024;

std::string Quantity(std::uint64_t count, const char* unit) {
  return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

// Needs at least four bytes, which the caller checks. Bytes 00 01 00 00 give 256. The cast to
// unsigned char stops a byte of hex 80 or more from sign-extending over the others.
std::int32_t ReadSizeField(std::string_view stream) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < kSizeFieldBytes; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(stream[i])) << (8 * i);
  }
  return static_cast<std::int32_t>(value);
}

// Ties the zlib state to a scope, so a throw in the inflate loop still frees it. Copying is barred
// because zlib's inner state points back to its z_stream.
class Inflater {
public:
  Inflater() {
    int rc = inflateInit(&stream_);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK) throw PackedStreamError(std::string("cannot start zlib: ") + zError(rc));
  }
  ~Inflater() { inflateEnd(&stream_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  z_stream* operator->() { return &stream_; }
  z_stream* get() { return &stream_; }

private:
  z_stream stream_{};
};

[[noreturn]] void ThrowDamaged(z_stream* zs, int rc) {
  std::string reason = zs->msg != nullptr ? zs->msg : zError(rc);
  if (rc == Z_NEED_DICT) reason = "it needs a preset dictionary";
  throw PackedStreamError("packed project stream: zlib data is damaged (" + reason + ")");
}

}  // namespace

void UnscrambleHeader(std::span<char> stream) {
  if (stream.size() < kScrambleMinimum) return;
  // The operands are bytes 8, 10 and so on up to 22, and none of them is itself changed, which is
  // why a second pass restores the input.
  for (std::size_t i = 0; i < kScrambledBytes; ++i) stream[i] ^= stream[kScrambledBytes + 2 * i];
}

std::string InflateSizedStream(std::string_view stream) {
  if (stream.size() < kSizeFieldBytes) {
    throw PackedStreamError("packed project stream of " + Quantity(stream.size(), "byte") +
                            " is too short to hold its 4-byte size field");
  }
  std::int32_t size_field = ReadSizeField(stream);
  if (size_field < 0) {
    throw PackedStreamError("packed project stream gives a negative size (" + std::to_string(size_field) + ")");
  }
  auto size = static_cast<std::size_t>(size_field);
  std::string_view zdata = stream.substr(kSizeFieldBytes);
  // For 10 bytes of zlib data the limit is 10 * 1032 + 1024 = 11344 bytes.
  if (size > kMaxInflateRatio * zdata.size() + kRatioSlack) {
    throw PackedStreamError("packed project stream gives a size of " + Quantity(size, "byte") + ", more than " +
                            Quantity(zdata.size(), "byte") + " of zlib data can inflate to");
  }

  std::string target(size, '\0');
  Inflater zs;
  zs->next_out = reinterpret_cast<Bytef*>(target.data());
  zs->avail_out = static_cast<uInt>(size);
  std::size_t fed = 0;
  unsigned char beyond_size;
  bool ended = false;
  while (!ended) {
    // avail_in may be narrower than size_t, so very long input goes in by chunks.
    if (zs->avail_in == 0 && fed < zdata.size()) {
      std::size_t chunk = std::min<std::size_t>(zdata.size() - fed, UINT_MAX);
      zs->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zdata.data() + fed));
      zs->avail_in = static_cast<uInt>(chunk);
      fed += chunk;
    }
    // Once the N bytes are out, offer one more byte of room: the stream must
    // end without using it.
    bool full = zs->avail_out == 0;
    if (full) {
      zs->next_out = &beyond_size;
      zs->avail_out = 1;
    }
    int rc = inflate(zs.get(), Z_NO_FLUSH);
    if (full && zs->avail_out == 0) {
      throw PackedStreamError("packed project stream inflates to more than the " + Quantity(size, "byte") +
                              " its size field gives");
    }
    // Takes the unused probe byte back, so that size - avail_out below counts only bytes in
    // target.
    if (full) zs->avail_out = 0;
    switch (rc) {
      case Z_STREAM_END:
        ended = true;
        break;
      case Z_OK:
        break;
      // No progress was possible. With all input fed and used up the stream is cut short;
      // otherwise the next pass supplies more input or room.
      case Z_BUF_ERROR:
        if (zs->avail_in == 0 && fed == zdata.size()) {
          throw PackedStreamError("packed project stream: zlib data is cut short after " +
                                  Quantity(size - zs->avail_out, "inflated byte"));
        }
        break;
      case Z_MEM_ERROR:
        throw std::bad_alloc();
      default:
        ThrowDamaged(zs.get(), rc);
    }
  }

  std::size_t produced = size - zs->avail_out;
  if (produced < size) {
    throw PackedStreamError("packed project stream inflates to only " + Quantity(produced, "byte") + " of the " +
                            Quantity(size, "byte") + " its size field gives");
  }
  // Counts the bytes never fed plus those fed but not consumed by zlib.
  std::size_t trailing = zdata.size() - fed + zs->avail_in;
  if (trailing > 0) {
    throw PackedStreamError("packed project stream has " + Quantity(trailing, "byte") +
                            " of trailing data after its zlib stream");
  }
  return target;
}

}  // namespace lh
