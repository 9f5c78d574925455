#include "server/helpers/split_to_lines.h"

#include <gtest/gtest.h>

namespace lh {
namespace {

struct SplitCase {
  std::string text;
  std::string separator;
  std::vector<std::string> pieces;
};

TEST(SplitToLines, SplitsAtTheSeparatorLikeAStringListGivenTheText) {
  using V = std::vector<std::string>;
  const SplitCase cases[] = {
      // Keyword texts split at single blanks.
      {"road base", " ", V{"road", "base"}},
      {"road  base", " ", V{"road", "", "base"}},
      {" road", " ", V{"", "road"}},
      {"road ", " ", V{"road"}},
      {"road  ", " ", V{"road", ""}},
      {" ", " ", V{""}},
      {"", " ", V{}},
      // Letters compare without regard to case, in both directions.
      {"oneANDtwoAndthree", "and", V{"one", "two", "three"}},
      {"oneandtwo", "AND", V{"one", "two"}},
      {"abc", "abcd", V{"abc"}},
      // Line breaks in the text split as well; an empty separator only there.
      {"a\r\nb\nc\rd", "|", V{"a", "b", "c", "d"}},
      {"a\n\rb", "|", V{"a", "", "b"}},
      {"a b", "", V{"a b"}},
      // Never inside a double-byte character: 0xB0 0x61 is one GBK character.
      {"\xb0\x61" "a\xb0\x61", "A", V{"\xb0\x61", "\xb0\x61"}},
      {"\xc2\xb7\xbb\xf9 \xb2\xe3", " ", V{"\xc2\xb7\xbb\xf9", "\xb2\xe3"}},
      {std::string("a\0b c", 5), " ", V{std::string("a\0b", 3), "c"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitToLines(c.text, c.separator), c.pieces) << '"' << c.text << "\" at \"" << c.separator << '"';
  }
}

}  // namespace
}  // namespace lh
