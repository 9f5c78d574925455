/*
 * Checks the two steps that turn a packed stream into its content: undoing the XOR over the first
 * eight bytes, and inflating the zlib data that follows a 4-byte size. Sound streams must give
 * back the exact content, and malformed ones must throw PackedStreamError with a message that
 * tells the cause.
 */
#include "server/helpers/packed_stream.h"

#include <gtest/gtest.h>

#include "server/helpers/tests/packed_fixture.h"

namespace lh {
namespace {

using testing::DatabaseLikeBytes;
using testing::SizedStream;
using testing::SizeField;
using testing::Zlib;

TEST(UnscrambleHeader, XorsTheFirstEightBytesWithEveryOtherByteFromEight) {
  std::string stream;
  for (int i = 0; i < 24; ++i) stream += static_cast<char>(i);
  UnscrambleHeader(stream);
  // i ^ (8 + 2i) for i = 0..7, worked out by hand; bytes 8..23 stay.
  const int expected_head[] = {8, 11, 14, 13, 20, 23, 18, 17};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(stream[i], expected_head[i]) << i;
  for (int i = 8; i < 24; ++i) EXPECT_EQ(stream[i], i) << i;
}

// The last byte used as a mask is at 8 + 2 * 7 = 22, so a stream needs 23 bytes to be scrambled
// and 22 is the longest that must stay as it is.
TEST(UnscrambleHeader, LeavesStreamsOfTwentyTwoBytesOrFewerAlone) {
  for (std::size_t size : {0, 1, 8, 22}) {
    std::string stream(size, '\x5a');
    for (std::size_t i = 0; i < size; ++i) stream[i] = static_cast<char>(0x40 + i);
    std::string before = stream;
    UnscrambleHeader(stream);
    EXPECT_EQ(stream, before) << size;
  }
}

TEST(InflateSizedStream, YieldsExactlyTheSizedContent) {
  // The 3 MiB of zeros deflate to a few KB, which covers output far larger than its input.
  const std::string contents[] = {"", "x", "PROJPROP", DatabaseLikeBytes(100000, 1), std::string(3 << 20, '\0')};
  for (const auto& content : contents) {
    EXPECT_EQ(InflateSizedStream(SizedStream(content)), content) << content.size() << " bytes";
  }
}

struct BadStream {
  const char* name;
  std::string stream;
  // message is a fragment that the error text must contain, not the whole text.
  const char* message;
};

TEST(InflateSizedStream, RefusesEveryMalformedStreamWithAClearMessage) {
  const std::string content = DatabaseLikeBytes(5000, 2);
  const std::string zlib = Zlib(content);
  std::string bad_checksum = SizedStream(content);
  // A zlib stream ends with its checksum, so this flips one bit of the check and leaves the
  // compressed data intact.
  bad_checksum.back() ^= 1;
  std::string gzip_header = zlib;
  gzip_header[0] = '\x1f';
  gzip_header[1] = '\x8b';

  // The content has 5000 bytes, so sizes 5001 and 4999 miss it by one on either side. The streams
  // go in unscrambled, as InflateSizedStream takes them.
  const BadStream cases[] = {
      {"empty", "", "too short to hold its 4-byte size field"},
      {"three bytes", "\x05\x00\x00", "too short"},
      {"negative size", SizeField(-1) + zlib, "negative size (-1)"},
      {"most negative size", SizeField(INT32_MIN) + zlib, "negative size"},
      {"size one too large", SizeField(5001) + zlib, "inflates to only 5000 bytes of the 5001 bytes"},
      {"size one too small", SizeField(4999) + zlib, "inflates to more than the 4999 bytes"},
      {"size zero for content", SizeField(0) + zlib, "more than the 0 bytes"},
      {"trailing garbage", SizedStream(content) + "junk", "4 bytes of trailing data"},
      {"second stream after the first", SizedStream(content) + Zlib("x"), "trailing data"},
      {"cut short", SizedStream(content).substr(0, 4 + zlib.size() - 5), "cut short"},
      {"no zlib data", SizeField(0), "cut short"},
      {"bad checksum", bad_checksum, "damaged"},
      {"gzip wrapper", SizeField(5000) + gzip_header, "damaged"},
      {"not compressed", SizeField(8) + "PROJPROP", "damaged"},
      {"size beyond any inflation", SizeField(INT32_MAX) + zlib, "more than"},
  };
  for (const auto& c : cases) {
    try {
      InflateSizedStream(c.stream);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const PackedStreamError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.name << ": " << error.what();
    }
  }
}

}  // namespace
}  // namespace lh
