#pragma once
// Detached Ed25519 signatures of the server manifest (libsodium). The
// signature file beside the manifest holds 128 hexadecimal digits; key files
// hold the key in hexadecimal (public 64 digits, secret 128).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lh::patchfetch {

using PublicKey = std::array<std::uint8_t, 32>;
using SecretKey = std::array<std::uint8_t, 64>;

// Why the signature does not verify, or nullopt when it does.
std::optional<std::string> signature_problem(std::string_view manifest, std::string_view signature_file,
                                             const PublicKey& key);

// The text of a signature file for `manifest`.
std::string sign(std::string_view manifest, const SecretKey& key);

struct KeyPair {
  PublicKey public_key;
  SecretKey secret_key;
};
KeyPair generate_key_pair();

std::string to_hex(const std::uint8_t* data, std::size_t size);
// Reads exactly `size` bytes of hexadecimal digits (blanks around ignored).
bool from_hex(std::string_view text, std::uint8_t* out, std::size_t size);

}  // namespace lh::patchfetch
