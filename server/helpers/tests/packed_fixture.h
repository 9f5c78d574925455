#pragma once
// Builds packed project files for the tests the way the Windows suite writes
// them: size field, zlib stream, the scramble over the first 8 bytes, and the
// two-byte mark.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace lh::testing {

inline std::string Zlib(std::string_view content, int level = Z_DEFAULT_COMPRESSION) {
  uLongf size = compressBound(content.size());
  std::string out(size, '\0');
  int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(content.data()),
                     content.size(), level);
  EXPECT_EQ(rc, Z_OK);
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

class TempFolder : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "lh_helpers_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Names in the folder other than the ones given.
  std::vector<std::string> Others(std::initializer_list<std::string> expected) const {
    std::vector<std::string> others;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      std::string name = entry.path().filename().string();
      if (std::find(expected.begin(), expected.end(), name) == expected.end()) others.push_back(name);
    }
    return others;
  }

  std::filesystem::path dir_;
};

}  // namespace lh::testing
