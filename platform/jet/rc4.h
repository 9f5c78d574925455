#pragma once
// RC4 keystream, used by Jet 4 to mask the header page and, when the
// database key is set, to encode every other page. Written here because
// OpenSSL 3 only offers RC4 through its legacy provider, and the cipher is
// a few lines.

#include <cstdint>
#include <span>

namespace lh::jet {

// XORs `data` with the RC4 keystream of `key` (the same call masks and unmasks).
void rc4_apply(std::span<const std::uint8_t> key, std::span<std::uint8_t> data);

}  // namespace lh::jet
