/*
 * Checks the six conversions against fixed samples in all three forms, then with long text,
 * malformed input, reuse after an error and concurrent threads. The samples feed one round-trip
 * test; the other tests build their own input. Tests running on the same thread share its cached
 * descriptors, which is what the reuse test depends on. An error case passes only if both the
 * exception's offset and its message give the expected position.
 */
#include "platform/text/encoding.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace lh::text;

namespace {

struct Sample {
  const char* label;
  std::string gbk;
  std::u16string utf16;
  std::string utf8;
};

// GBK bytes come from the GB 2312 / GBK code tables, independent of iconv.
const std::vector<Sample>& samples() {
  // The embedded nul entry needs explicit lengths, since a bare literal would end at the nul: 4
  // GBK bytes, 3 UTF-16 units and 5 UTF-8 bytes.
  static const std::vector<Sample> s = {
      {"empty", "", u"", ""},
      {"ascii", "DBVER>5", u"DBVER>5", "DBVER>5"},
      {"chinese", "\xD6\xD0\xCE\xC4", u"中文", "中文"},
      {"mixed", "(\xC0\xE0\xD0\xCD=1) or x", u"(类型=1) or x", "(类型=1) or x"},
      {"euro single byte", "\x80", u"€", "€"},
      {"ideographic space", "\xA1\xA1", u"\u3000", "\u3000"},
      {"embedded nul", std::string("a\0\xD6\xD0", 4), std::u16string(u"a\0中", 3), std::string("a\0中", 5)},
  };
  return s;
}

}  // namespace

TEST(Encoding, RoundTripsEveryForm) {
  for (const auto& s : samples()) {
    SCOPED_TRACE(s.label);
    EXPECT_EQ(cp936_to_utf16(s.gbk), s.utf16);
    EXPECT_EQ(utf16_to_cp936(s.utf16), s.gbk);
    EXPECT_EQ(utf8_to_utf16(s.utf8), s.utf16);
    EXPECT_EQ(utf16_to_utf8(s.utf16), s.utf8);
    EXPECT_EQ(cp936_to_utf8(s.gbk), s.utf8);
    EXPECT_EQ(utf8_to_cp936(s.utf8), s.gbk);
  }
}

TEST(Encoding, SurrogatePairsSurviveUtf8) {
  const std::u16string smile = u"a\U0001F600b";
  EXPECT_EQ(smile.size(), 4u);
  // The literal is split because the hex escape before it would otherwise take in the b as another
  // digit.
  EXPECT_EQ(utf16_to_utf8(smile), "a\xF0\x9F\x98\x80" "b");
  EXPECT_EQ(utf8_to_utf16("a\xF0\x9F\x98\x80" "b"), smile);
}

TEST(Encoding, LongTextRoundTrips) {
  std::u16string text;
  // Each round adds two characters of two GBK bytes and one ASCII byte, so 10000 rounds make 50000
  // bytes.
  for (int i = 0; i < 10000; ++i) text += u"造价a";
  const std::string gbk = utf16_to_cp936(text);
  EXPECT_EQ(gbk.size(), 50000u);
  EXPECT_EQ(cp936_to_utf16(gbk), text);
  EXPECT_EQ(utf8_to_utf16(utf16_to_utf8(text)), text);
}

// Offsets count bytes for GBK and UTF-8 input but code units for UTF-16, so the emoji after one
// Chinese character is at 1, not 2.
TEST(Encoding, UnconvertibleInputNamesItsOffset) {
  struct Case {
    const char* label;
    std::function<void()> run;
    std::size_t offset;
  };
  const std::vector<Case> cases = {
      {"gbk invalid byte", [] { cp936_to_utf16("ab\xFF" "c"); }, 2},
      {"gbk truncated lead byte", [] { cp936_to_utf16("abc\xD6"); }, 3},
      {"gbk bad trail byte", [] { cp936_to_utf16("\xD6\xD0\xD6\x0A"); }, 2},
      {"gbk to utf8 invalid", [] { cp936_to_utf8("x\xFF"); }, 1},
      {"no cp936 form (emoji)", [] { utf16_to_cp936(u"中\U0001F600"); }, 1},
      {"no cp936 form (hangul)", [] { utf16_to_cp936(u"ab한"); }, 2},
      {"lone low surrogate", [] { utf16_to_utf8(std::u16string(u"ab") + char16_t(0xDC00)); }, 2},
      {"lone high surrogate at end", [] { utf16_to_utf8(std::u16string(u"中") + char16_t(0xD800)); }, 1},
      {"utf8 overlong", [] { utf8_to_utf16("a\xC0\xAF"); }, 1},
      {"utf8 encoded surrogate", [] { utf8_to_utf16("\xED\xA0\x80"); }, 0},
      {"utf8 truncated", [] { utf8_to_utf16("ab\xE4\xB8"); }, 2},
      {"utf8 with no cp936 form", [] { utf8_to_cp936("ok\xF0\x9F\x98\x80"); }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      c.run();
      ADD_FAILURE() << "no error";
    } catch (const EncodingError& e) {
      EXPECT_EQ(e.offset(), c.offset);
      EXPECT_NE(std::string(e.what()).find("offset " + std::to_string(c.offset)), std::string::npos)
          << e.what();
    }
  }
}

TEST(Encoding, ErrorDoesNotPoisonLaterCalls) {
  // The lone lead byte fails on the descriptor that the next call on this thread takes from the
  // cache, so that call has to begin from the initial state.
  EXPECT_THROW(cp936_to_utf16("\xD6"), EncodingError);
  EXPECT_EQ(cp936_to_utf16("\xD6\xD0"), u"中");
}

TEST(Encoding, ThreadsConvertIndependently) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 2000; ++i) {
        // The letter runs from a to h by thread, so text leaking between threads would show as a
        // mismatch.
        const std::u16string s = u"工程" + std::u16string(1, char16_t(u'a' + t)) + u"造价";
        // Each thread counts in its own element, so no lock is needed; the totals are read after
        // the joins.
        if (cp936_to_utf16(utf16_to_cp936(s)) != s) ++failures[t];
        if (utf8_to_utf16(utf16_to_utf8(s)) != s) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}
