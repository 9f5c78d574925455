/*
 * Checks the MD5 code against published vectors and against the system's md5sum program, an
 * independent implementation. The file tests share a fixture that makes a fresh temporary folder
 * for each test and removes it afterwards. Random contents are written there and hashed in memory,
 * through the file reader and in pieces, and all the results must agree with md5sum.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "common/file_digest.h"
#include "common/md5.h"

namespace fs = std::filesystem;

namespace {

struct Vector {
  const char* text;
  const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
TEST(Md5Hex, MatchesTheVectorsOfTheRfc) {
  const Vector vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& v : vectors) EXPECT_EQ(lh::Md5Hex(v.text), v.digest) << '"' << v.text << '"';
}

class FileDigest : public testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "lh_md5_XXXXXX").string();
    // mkdtemp replaces the X's in place, so the string holds the real folder name only after this
    // call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Write(const std::string& name, const std::string& bytes) {
    fs::path file = dir_ / name;
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before md5sum or the reader opens it.
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }

  fs::path dir_;
};

// md5sum prints the digest before the file name, so the first 32 characters are enough. If the
// command fails, the result is shorter and the caller's length check stops the test.
std::string Md5sum(const fs::path& file) {
  std::string command = "md5sum '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char digest[33] = {};
  size_t got = fread(digest, 1, 32, pipe);
  ::pclose(pipe);
  return std::string(digest, got);
}

// The caller seeds with the size, so a failing length produces the same bytes on the next run.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// Lengths around the 56-byte padding limit and the 64-byte block, and past
// the file reader's buffer, are where digest code goes wrong.
TEST_F(FileDigest, AgreesWithMd5sumForTextsFilesAndPiecewiseUpdates) {
  const std::size_t sizes[] = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 256 * 1024 + 1, 3 * 1024 * 1024 + 7};
  const std::size_t pieces[] = {1, 7, 63, 64, 100, 4097};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
    fs::path file = Write("data" + std::to_string(size), bytes);
    std::string expected = Md5sum(file);
    ASSERT_EQ(expected.size(), 32u);

    EXPECT_EQ(lh::Md5Hex(bytes), expected);
    EXPECT_EQ(lh::FileMd5Hex(file), expected);
    EXPECT_EQ(lh::Md5ToHex(lh::Md5OfFile(file)), expected);
    // Piecewise hashing is kept to inputs of at most 16388 bytes; the two large sizes only test
    // the whole-buffer and file paths.
    if (size > 4 * 4097) continue;
    for (std::size_t piece : pieces) {
      lh::Md5 md5;
      // substr shortens the last piece to what is left. For size 0 the loop never runs, so Finish
      // is tested without any Update.
      for (std::size_t at = 0; at < size; at += piece) md5.Update(std::string_view(bytes).substr(at, piece));
      EXPECT_EQ(lh::Md5ToHex(md5.Finish()), expected) << "pieces of " << piece;
    }
  }
}

TEST_F(FileDigest, FinishStartsANewMessage) {
  lh::Md5 md5;
  md5.Update("discarded");
  // Only the reset matters here. A byte count or pending bytes left over from the first message
  // would change the digest of "abc".
  md5.Finish();
  md5.Update("abc");
  EXPECT_EQ(lh::Md5ToHex(md5.Finish()), lh::Md5Hex("abc"));
}

TEST_F(FileDigest, UnreadableFilesGiveTheDigestOfNoBytesOrAClearError) {
  // The two paths fail at different points: the missing file at open, the folder at the first
  // read, since Linux lets a folder be opened read-only.
  const fs::path unreadable[] = {dir_ / "missing", dir_};
  for (const auto& file : unreadable) {
    SCOPED_TRACE(file);
    EXPECT_EQ(lh::FileMd5Hex(file), "d41d8cd98f00b204e9800998ecf8427e");
    try {
      lh::Md5OfFile(file);
      ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
      EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos) << error.what();
    }
  }
}

}  // namespace
