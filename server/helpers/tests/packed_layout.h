#pragma once
// Packed project files the way the Windows suite writes them (size field,
// zlib stream, the scramble over the first 8 bytes, the two-byte mark), and
// database-like content to pack. Free of any test framework, so benchmarks
// build their inputs with it too.

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lh::testing {

inline std::string Zlib(std::string_view content, int level = Z_DEFAULT_COMPRESSION) {
  uLongf size = compressBound(content.size());
  std::string out(size, '\0');
  int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(content.data()),
                     content.size(), level);
  if (rc != Z_OK) throw std::runtime_error("compress2 failed");
  out.resize(size);
  return out;
}

inline std::string SizeField(std::int32_t size) {
  auto value = static_cast<std::uint32_t>(size);
  std::string field(4, '\0');
  for (int i = 0; i < 4; ++i) field[i] = static_cast<char>(value >> (8 * i));
  return field;
}

// The unscrambled packed stream of content.
inline std::string SizedStream(std::string_view content) {
  return SizeField(static_cast<std::int32_t>(content.size())) + Zlib(content);
}

// Written out from the file layout rather than by calling the code under
// test, so that a wrong scramble cannot cancel itself out in a round trip.
inline std::string Scrambled(std::string stream) {
  if (stream.size() >= 23) {
    for (int i = 0; i < 8; ++i) stream[i] = static_cast<char>(stream[i] ^ stream[8 + 2 * i]);
  }
  return stream;
}

inline std::string PackedFile(const std::string& stream) { return std::string("\x01\x03", 2) + Scrambled(stream); }

// Something like a database: runs of zeros, repeated names, some noise.
inline std::string DatabaseLikeBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  static constexpr std::string_view words[] = {"PROJPROP", "DE_LIST", "SYSID", std::string_view("\0\0\0\0\0\0\0\0", 8),
                                               "KELCOST", "1.25"};
  std::string bytes;
  bytes.reserve(size + 16);
  while (bytes.size() < size) {
    unsigned pick = generator() % 8;
    if (pick < 6) {
      bytes += words[pick];
    } else {
      bytes += static_cast<char>(generator());
    }
  }
  bytes.resize(size);
  return bytes;
}

inline std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace lh::testing
