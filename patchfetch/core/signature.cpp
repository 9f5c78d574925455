/*
 * Signs manifests and checks their signatures with libsodium's detached signatures, stored as
 * hexadecimal text. A signature file is decoded to raw bytes and verified over the exact manifest
 * bytes; signing runs the opposite way. Each function that uses libsodium initialises it first.
 */
#include "patchfetch/core/signature.h"

#include <sodium.h>

#include <stdexcept>

namespace lh::patchfetch {
namespace {

// sodium_init returns 1 when the library is already initialised, so repeated calls do no harm and
// only a negative result is a failure.
void init_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

// Line breaks count as blanks here, which lets from_hex accept the newline that sign() appends.
std::string_view trim(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n";
  auto b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

}  // namespace

std::string to_hex(const std::uint8_t* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // High half first: 0xa5 gives digits[10] and digits[5], "a5".
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

bool from_hex(std::string_view text, std::uint8_t* out, std::size_t size) {
  text = trim(text);
  // This check keeps the index 2 * i + 1 below inside the text.
  if (text.size() != size * 2) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < size; ++i) {
    int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    // Bytes before the bad digit are already written, so `out` must not be used after false.
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return true;
}

std::optional<std::string> signature_problem(std::string_view manifest, std::string_view signature_file,
                                             const PublicKey& key) {
  init_sodium();
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  if (!from_hex(signature_file, signature.data(), signature.size()))
    return "the signature file is not 128 hexadecimal digits";
  // Pass the manifest as received: text converted to another encoding or saved again has other
  // bytes and does not verify.
  if (crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(manifest.data()),
                                  manifest.size(), key.data()) != 0)
    return "the signature does not match the manifest and the installation's public key";
  return std::nullopt;
}

std::string sign(std::string_view manifest, const SecretKey& key) {
  init_sodium();
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  // The length output is not asked for, because the signature has the fixed size
  // crypto_sign_BYTES.
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(manifest.data()),
                       manifest.size(), key.data());
  return to_hex(signature.data(), signature.size()) + "\n";
}

KeyPair generate_key_pair() {
  init_sodium();
  KeyPair pair{};
  crypto_sign_keypair(pair.public_key.data(), pair.secret_key.data());
  return pair;
}

}  // namespace lh::patchfetch
