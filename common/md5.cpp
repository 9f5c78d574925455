/*
 * Turns a byte stream into a 16-byte MD5 digest. Update gathers input into 64-byte blocks and
 * hands each full one to Compress, which folds it into the four words of state_; a remainder under
 * 64 bytes waits in pending_ for the next call. Finish sends the padding through Update as well,
 * so the last block takes the same path as the data, and then reads the digest out of state_.
 * Md5Hex wraps the whole sequence for text already in memory.
 */
#include "common/md5.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace lh {
namespace {

// The four auxiliary functions of RFC 1321, in forms that need one operation
// fewer than the textbook ones.
inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); }
// Picks bits of x where z is 1 and bits of y where z is 0, the same selection as F with the roles
// of the arguments changed.
inline std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (z & (x ^ y)); }
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

// The mixing function is a template argument, so each round's calls name it at compile time. Only
// `a` is changed; the caller passes the four variables in rotated order instead of moving their
// values around.
template <std::uint32_t (*Fn)(std::uint32_t, std::uint32_t, std::uint32_t)>
inline void Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                 std::uint32_t word, std::uint32_t constant, int shift) {
  a = b + std::rotl(a + Fn(b, c, d) + word + constant, shift);
}

// memcpy because the caller's buffer may have any alignment. The bytes 01 02 03 04 give 0x04030201
// on every machine; a big-endian one reads 0x01020304 first and has to swap.
inline std::uint32_t LoadLittleEndian(const unsigned char* p) {
  std::uint32_t value;
  std::memcpy(&value, p, sizeof value);
  if constexpr (std::endian::native == std::endian::big) {
    value = (value >> 24) | ((value >> 8) & 0xff00u) | ((value << 8) & 0xff0000u) | (value << 24);
  }
  return value;
}

}  // namespace

// Works on local copies of the state and stores them back once after the last block. A count of 0
// leaves the state as it was, which Update relies on when it has less than a whole block.
void Md5::Compress(const unsigned char* blocks, std::size_t count) {
  std::uint32_t a0 = state_[0], b0 = state_[1], c0 = state_[2], d0 = state_[3];
  for (; count > 0; --count, blocks += 64) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLittleEndian(blocks + 4 * i);
    std::uint32_t a = a0, b = b0, c = c0, d = d0;

    // Round one takes the words in order. The shifts repeat every four steps, as does the rotation
    // of a, b, c, d.
    Step<F>(a, b, c, d, x[0], 0xd76aa478u, 7);
    Step<F>(d, a, b, c, x[1], 0xe8c7b756u, 12);
    Step<F>(c, d, a, b, x[2], 0x242070dbu, 17);
    Step<F>(b, c, d, a, x[3], 0xc1bdceeeu, 22);
    Step<F>(a, b, c, d, x[4], 0xf57c0fafu, 7);
    Step<F>(d, a, b, c, x[5], 0x4787c62au, 12);
    Step<F>(c, d, a, b, x[6], 0xa8304613u, 17);
    Step<F>(b, c, d, a, x[7], 0xfd469501u, 22);
    Step<F>(a, b, c, d, x[8], 0x698098d8u, 7);
    Step<F>(d, a, b, c, x[9], 0x8b44f7afu, 12);
    Step<F>(c, d, a, b, x[10], 0xffff5bb1u, 17);
    Step<F>(b, c, d, a, x[11], 0x895cd7beu, 22);
    Step<F>(a, b, c, d, x[12], 0x6b901122u, 7);
    Step<F>(d, a, b, c, x[13], 0xfd987193u, 12);
    Step<F>(c, d, a, b, x[14], 0xa679438eu, 17);
    Step<F>(b, c, d, a, x[15], 0x49b40821u, 22);

    // From here the word index advances by 5 modulo 16, starting at 1: 1, 6, 11, 0 and so on.
    Step<G>(a, b, c, d, x[1], 0xf61e2562u, 5);
    Step<G>(d, a, b, c, x[6], 0xc040b340u, 9);
    Step<G>(c, d, a, b, x[11], 0x265e5a51u, 14);
    Step<G>(b, c, d, a, x[0], 0xe9b6c7aau, 20);
    Step<G>(a, b, c, d, x[5], 0xd62f105du, 5);
    Step<G>(d, a, b, c, x[10], 0x02441453u, 9);
    Step<G>(c, d, a, b, x[15], 0xd8a1e681u, 14);
    Step<G>(b, c, d, a, x[4], 0xe7d3fbc8u, 20);
    Step<G>(a, b, c, d, x[9], 0x21e1cde6u, 5);
    Step<G>(d, a, b, c, x[14], 0xc33707d6u, 9);
    Step<G>(c, d, a, b, x[3], 0xf4d50d87u, 14);
    Step<G>(b, c, d, a, x[8], 0x455a14edu, 20);
    Step<G>(a, b, c, d, x[13], 0xa9e3e905u, 5);
    Step<G>(d, a, b, c, x[2], 0xfcefa3f8u, 9);
    Step<G>(c, d, a, b, x[7], 0x676f02d9u, 14);
    Step<G>(b, c, d, a, x[12], 0x8d2a4c8au, 20);

    // The word index now advances by 3 modulo 16, starting at 5: 5, 8, 11, 14, 1.
    Step<H>(a, b, c, d, x[5], 0xfffa3942u, 4);
    Step<H>(d, a, b, c, x[8], 0x8771f681u, 11);
    Step<H>(c, d, a, b, x[11], 0x6d9d6122u, 16);
    Step<H>(b, c, d, a, x[14], 0xfde5380cu, 23);
    Step<H>(a, b, c, d, x[1], 0xa4beea44u, 4);
    Step<H>(d, a, b, c, x[4], 0x4bdecfa9u, 11);
    Step<H>(c, d, a, b, x[7], 0xf6bb4b60u, 16);
    Step<H>(b, c, d, a, x[10], 0xbebfbc70u, 23);
    Step<H>(a, b, c, d, x[13], 0x289b7ec6u, 4);
    Step<H>(d, a, b, c, x[0], 0xeaa127fau, 11);
    Step<H>(c, d, a, b, x[3], 0xd4ef3085u, 16);
    Step<H>(b, c, d, a, x[6], 0x04881d05u, 23);
    Step<H>(a, b, c, d, x[9], 0xd9d4d039u, 4);
    Step<H>(d, a, b, c, x[12], 0xe6db99e5u, 11);
    Step<H>(c, d, a, b, x[15], 0x1fa27cf8u, 16);
    Step<H>(b, c, d, a, x[2], 0xc4ac5665u, 23);

    // The word index now advances by 7 modulo 16, starting at 0: 0, 7, 14, 5.
    Step<I>(a, b, c, d, x[0], 0xf4292244u, 6);
    Step<I>(d, a, b, c, x[7], 0x432aff97u, 10);
    Step<I>(c, d, a, b, x[14], 0xab9423a7u, 15);
    Step<I>(b, c, d, a, x[5], 0xfc93a039u, 21);
    Step<I>(a, b, c, d, x[12], 0x655b59c3u, 6);
    Step<I>(d, a, b, c, x[3], 0x8f0ccc92u, 10);
    Step<I>(c, d, a, b, x[10], 0xffeff47du, 15);
    Step<I>(b, c, d, a, x[1], 0x85845dd1u, 21);
    Step<I>(a, b, c, d, x[8], 0x6fa87e4fu, 6);
    Step<I>(d, a, b, c, x[15], 0xfe2ce6e0u, 10);
    Step<I>(c, d, a, b, x[6], 0xa3014314u, 15);
    Step<I>(b, c, d, a, x[13], 0x4e0811a1u, 21);
    Step<I>(a, b, c, d, x[4], 0xf7537e82u, 6);
    Step<I>(d, a, b, c, x[11], 0xbd3af235u, 10);
    Step<I>(c, d, a, b, x[2], 0x2ad7d2bbu, 15);
    Step<I>(b, c, d, a, x[9], 0xeb86d391u, 21);

    // Adding the state from before the block makes each block's result depend on all blocks ahead
    // of it.
    a0 += a;
    b0 += b;
    c0 += c;
    d0 += d;
  }
  state_[0] = a0;
  state_[1] = b0;
  state_[2] = c0;
  state_[3] = d0;
}

// Between calls pending_size_ stays in 0..63. With 60 bytes pending and 100 new ones, 4 complete
// the pending block, 64 are hashed in place and 32 are left pending.
void Md5::Update(const void* data, std::size_t size) {
  auto bytes = static_cast<const unsigned char*>(data);
  total_bytes_ += size;
  if (pending_size_ > 0) {
    std::size_t take = std::min(size, sizeof pending_ - pending_size_);
    std::memcpy(pending_ + pending_size_, bytes, take);
    pending_size_ += take;
    bytes += take;
    size -= take;
    // Still no full block: the input is used up, and going on would overwrite the start of
    // pending_.
    if (pending_size_ < sizeof pending_) return;
    Compress(pending_, 1);
    pending_size_ = 0;
  }
  // Whole blocks straight from the caller's buffer: no copy on the hot path.
  Compress(bytes, size / 64);
  bytes += size / 64 * 64;
  size %= 64;
  std::memcpy(pending_, bytes, size);
  pending_size_ = size;
}

Md5Digest Md5::Finish() {
  // Taken before the padding goes through Update, which would count the padding bytes too.
  std::uint64_t bit_length = total_bytes_ * 8;
  // A 0x80 byte, zeros up to 56 mod 64, then the bit length little-endian.
  unsigned char padding[72] = {0x80};
  // With 55 bytes pending the padding is 1 byte and the length fits the same block; with 56 it is
  // 64 bytes and runs into a second block. 64 plus the 8 length bytes is the most that `padding`
  // must hold.
  std::size_t padding_size = (pending_size_ < 56 ? 56 : 120) - pending_size_;
  for (int i = 0; i < 8; ++i) padding[padding_size + i] = static_cast<unsigned char>(bit_length >> (8 * i));
  Update(padding, padding_size + 8);

  Md5Digest digest;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (8 * j));
  }
  *this = Md5();
  return digest;
}

std::string Md5ToHex(const Md5Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(2 * digest.size(), '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 0x0f];
  }
  return hex;
}

std::string Md5Hex(std::string_view text) {
  Md5 md5;
  md5.Update(text);
  return Md5ToHex(md5.Finish());
}

}  // namespace lh
