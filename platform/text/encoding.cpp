/*
 * Converts strings strictly between UTF-16, UTF-8 and code page 936. Each public function first
 * tests for pure ASCII and then copies the units directly; other input goes to convert, which
 * borrows this thread's iconv descriptor for the direction, resets it and writes into a buffer
 * sized by the caller's worst-case bound. Input that does not convert ends in an EncodingError
 * with its offset in input units. The only state kept between calls is the per-thread descriptor
 * cache.
 */
#include "platform/text/encoding.h"

#include <iconv.h>

#include <bit>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace lh::text {
namespace {

// std::u16string holds native-endian code units; iconv must be told which.
constexpr const char* kUtf16 =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr const char* kCp936 = "CP936";
constexpr const char* kUtf8 = "UTF-8";

// Opening a descriptor costs far more than converting a short field, so each
// thread keeps one per direction. iconv_t carries shift state and must not be
// shared between threads.
class Converter {
public:
  Converter(const char* to, const char* from) : to_(to), from_(from) {
    cd_ = iconv_open(to, from);
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      // A throwing constructor skips the destructor, so iconv_close never gets the invalid handle.
      // This is a plain runtime_error, so handlers for EncodingError let it pass.
      throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
    }
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  iconv_t handle() const { return cd_; }
  const char* to() const { return to_; }
  const char* from() const { return from_; }

private:
  iconv_t cd_;
  const char* to_;
  const char* from_;
};

Converter& converter(const char* to, const char* from) {
  // Holding the converters by unique_ptr keeps a returned reference valid when the vector grows.
  thread_local std::vector<std::unique_ptr<Converter>> cache;
  for (auto& c : cache) {
    // Compares pointers, not characters: callers have to pass the constants above, or an equal
    // name at another address opens a further descriptor.
    if (c->to() == to && c->from() == from) return *c;
  }
  cache.push_back(std::make_unique<Converter>(to, from));
  return *cache.back();
}

std::string hex_bytes(const unsigned char* p, std::size_t n) {
  std::string out;
  char buf[8];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", p[i]);
    out += buf;
  }
  return out;
}

std::string describe_unit(const unsigned char* p, std::size_t n, std::size_t unit_size) {
  if (unit_size == 1) return "byte sequence " + hex_bytes(p, n);
  char16_t unit;
  std::memcpy(&unit, p, sizeof unit);
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(unit));
  return std::string("code unit ") + buf;
}

// Converts `in_size` units of `unit_size` bytes each; `Out` is the output
// string type, sized up front to `max_out` units so one pass suffices.
template <typename Out>
Out convert(const char* to, const char* from, const void* in, std::size_t in_units,
            std::size_t unit_size, std::size_t max_out) {
  Converter& conv = converter(to, from);
  // The descriptor is reused, and an earlier call that threw may have left it partway through a
  // sequence.
  iconv(conv.handle(), nullptr, nullptr, nullptr, nullptr);  // reset state

  using Unit = typename Out::value_type;
  Out out;
  out.resize(max_out + 4);
  char* src = const_cast<char*>(static_cast<const char*>(in));
  std::size_t src_left = in_units * unit_size;
  char* dst = reinterpret_cast<char*>(out.data());
  std::size_t dst_left = out.size() * sizeof(Unit);

  while (src_left > 0) {
    // iconv advances src and dst itself and returns a count of irreversible conversions, so
    // anything but -1 means the whole input was used.
    if (iconv(conv.handle(), &src, &src_left, &dst, &dst_left) != static_cast<std::size_t>(-1)) break;
    const int err = errno;
    const std::size_t consumed = in_units * unit_size - src_left;
    if (err == E2BIG) {  // bound was wrong for some odd mapping: grow and go on
      // resize may move the storage, so dst is rebuilt from the number of bytes already written;
      // src stays where iconv stopped.
      const std::size_t used = out.size() * sizeof(Unit) - dst_left;
      out.resize(out.size() * 2);
      dst = reinterpret_cast<char*>(out.data()) + used;
      dst_left = out.size() * sizeof(Unit) - used;
      continue;
    }
    // iconv leaves src at the start of the sequence it rejected, so the consumed bytes give its
    // position: 4 bytes of UTF-16 make offset 2.
    const std::size_t offset = consumed / unit_size;
    const auto* bad = reinterpret_cast<const unsigned char*>(src);
    const std::size_t show = std::min<std::size_t>(src_left, 2);
    std::string what = std::string(from) + " text cannot be converted to " + to + ": ";
    if (err == EINVAL) {
      what += "incomplete sequence at offset " + std::to_string(offset);
    } else {
      what += describe_unit(bad, show, unit_size) + " at offset " + std::to_string(offset) +
              " has no mapping";
    }
    throw EncodingError(what, offset);
  }
  const std::size_t written = (out.size() * sizeof(Unit) - dst_left) / sizeof(Unit);
  out.resize(written);
  return out;
}

// Text from databases and files is mostly ASCII, which is identical in all
// three forms; this skips iconv for it entirely.
bool ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}
bool ascii(std::u16string_view s) {
  for (char16_t c : s)
    if (c >= 0x80) return false;
  return true;
}
// widen and narrow map unit to unit and hold only for input that passed ascii; narrow would cut
// 0x4E2D down to 0x2D.
std::u16string widen(std::string_view s) { return std::u16string(s.begin(), s.end()); }
std::string narrow(std::u16string_view s) {
  std::string out(s.size(), '\0');
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = static_cast<char>(s[i]);
  return out;
}

}  // namespace

std::u16string cp936_to_utf16(std::string_view gbk) {
  if (ascii(gbk)) return widen(gbk);
  return convert<std::u16string>(kUtf16, kCp936, gbk.data(), gbk.size(), 1, gbk.size());
}

std::string utf16_to_cp936(std::u16string_view text) {
  if (ascii(text)) return narrow(text);
  return convert<std::string>(kCp936, kUtf16, text.data(), text.size(), 2, text.size() * 2);
}

std::u16string utf8_to_utf16(std::string_view utf8) {
  if (ascii(utf8)) return widen(utf8);
  // Four UTF-8 bytes make one surrogate pair, so the units never outnumber the bytes.
  return convert<std::u16string>(kUtf16, kUtf8, utf8.data(), utf8.size(), 1, utf8.size());
}

std::string utf16_to_utf8(std::u16string_view text) {
  if (ascii(text)) return narrow(text);
  // A single unit takes up to three bytes; a surrogate pair takes four, well under the six this
  // bound allows for it.
  return convert<std::string>(kUtf8, kUtf16, text.data(), text.size(), 2, text.size() * 3);
}

std::string cp936_to_utf8(std::string_view gbk) {
  if (ascii(gbk)) return std::string(gbk);
  // The factor three comes from single bytes: 0x80 is the euro sign, which takes three bytes in
  // UTF-8.
  return convert<std::string>(kUtf8, kCp936, gbk.data(), gbk.size(), 1, gbk.size() * 3);
}

std::string utf8_to_cp936(std::string_view utf8) {
  if (ascii(utf8)) return std::string(utf8);
  return convert<std::string>(kCp936, kUtf8, utf8.data(), utf8.size(), 1, utf8.size());
}

}  // namespace lh::text
