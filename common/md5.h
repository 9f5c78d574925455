#pragma once
// MD5 message digest (RFC 1321), written here so that the server and the
// upgrader share one routine with no outside dependency. MD5 is used only to
// compare contents (passwords stored as digests, installed files against a
// manifest), never as protection against a deliberate collision.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lh {

using Md5Digest = std::array<std::uint8_t, 16>;

// Incremental digest: Update any number of times, then Finish once.
class Md5 {
public:
  Md5() = default;
  void Update(const void* data, std::size_t size);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
  // Pads the message and returns its digest; the object then starts over.
  Md5Digest Finish();

private:
  void Compress(const unsigned char* blocks, std::size_t count);

  std::uint32_t state_[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  std::uint64_t total_bytes_ = 0;
  unsigned char pending_[64] = {};
  std::size_t pending_size_ = 0;
};

// 32 lower-case hexadecimal digits, high half of each byte first.
std::string Md5ToHex(const Md5Digest& digest);

// Digest of the text's bytes (no terminator) as 32 lower-case hex digits.
std::string Md5Hex(std::string_view text);

}  // namespace lh
