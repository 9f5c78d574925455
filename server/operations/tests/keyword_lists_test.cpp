// The keyword lists of the paged searches and the texts built from them.
#include <gtest/gtest.h>

#include "server/operations/statement.h"
#include "server/operations/sub_item_pages.h"

namespace lh::server::operations {
namespace {

using Words = std::vector<std::string>;

// Leading and doubled blanks give empty words, but a single blank at the end gives none. The
// double-byte text stays whole because its bytes are not blanks.
TEST(WordList, SplitsAtEverySingleBlank) {
  struct Case {
    std::string text;
    Words words;
  } cases[] = {
      {"", {}},
      {"ab cd", {"ab", "cd"}},
      {"ab  cd", {"ab", "", "cd"}},
      {" ab", {"", "ab"}},
      {"ab ", {"ab"}},
      {"\xD6\xD0\xB9\xFA ab", {"\xD6\xD0\xB9\xFA", "ab"}},
  };
  for (const auto& c : cases) EXPECT_EQ(word_list(c.text), c.words) << c.text;
}

// The case with a NUL passes its length of 5 explicitly; built from the bare literal, the string
// would already stop before the NUL and the cut would go untested.
TEST(ParsedWordList, ReadsDelimitedTextWithQuotes) {
  struct Case {
    std::string text;
    Words words;
  } cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"a \"b c\"", {"a", "b c"}},
      {" a\t\tb\r\nc ", {"a", "b", "c"}},
      {"\"say \"\"hi\"\"\" x", {"say \"hi\"", "x"}},
      {"\"\" x", {"", "x"}},
      {"\"ab\"cd", {"ab", "cd"}},
      {"ab\"cd ef\"", {"ab\"cd", "ef\""}},    // a quote inside a word is an ordinary byte
      {"\"open to the end", {"open to the end"}},
      {"\xB0\x61 \xD6\xD0", {"\xB0\x61", "\xD6\xD0"}},  // bytes of 128 and above belong to words
      {std::string("a\0b c", 5), {"a"}},  // the text ends at a NUL byte
  };
  for (const auto& c : cases) EXPECT_EQ(parsed_word_list(c.text), c.words) << c.text;
}

// A lone "%" is wrapped to three, of which the first two fold into one and the third stays, giving
// "%%".
TEST(WordPattern, TrimsAndFoldsDoublePercents) {
  struct Case {
    std::string word, pattern;
  } cases[] = {
      {"ab", "%ab%"}, {" ab\t", "%ab%"}, {"", "%"}, {"  ", "%"}, {"%", "%%"}, {"a%%b", "%a%b%"}, {"%a%", "%a%"},
  };
  for (const auto& c : cases) EXPECT_EQ(word_pattern(c.word), c.pattern) << c.word;
}

TEST(BuildWordMatchClause, OneGroupPerWordWithQuotedPatterns) {
  EXPECT_EQ(BuildWordMatchClause(""), "");
  // The quote in the word is doubled in all four literals, while only the two name patterns are in
  // upper case.
  EXPECT_EQ(BuildWordMatchClause("o'k"),
            "(UPPER(a.Name) Like '%O''K%' or a.code Like '%o''k%' or UPPER(a.namejp) like '%O''K%' or a.Unit like "
            "'%o''k%')");
  EXPECT_EQ(BuildWordMatchClause("a \"b c\""),
            "(UPPER(a.Name) Like '%A%' or a.code Like '%a%' or UPPER(a.namejp) like '%A%' or a.Unit like '%a%') and "
            "(UPPER(a.Name) Like '%B C%' or a.code Like '%b c%' or UPPER(a.namejp) like '%B C%' or a.Unit like "
            "'%b c%')");
}

TEST(StatementTexts, FiltersFormatsQuotingAndUpperCase) {
  EXPECT_EQ(AppendWordFilters("A.NAME", {}), "");
  EXPECT_EQ(AppendWordFilters("C.Name", {"x", ""}), " AND UPPER(C.Name) LIKE :Param0 AND UPPER(C.Name) LIKE :Param1");
  // The "%Dy" inside the inserted text is left alone, so the next directive, "%s", takes the empty
  // text and "%d" takes 7.
  EXPECT_EQ(format_sql("a %D b %S c %s %d",
                       {std::int64_t{-5}, std::string_view("x%Dy"), std::string_view(""), std::int64_t{7}}),
            "a -5 b x%Dy c  7");
  EXPECT_THROW(format_sql("%D %D", {std::int64_t{1}}), std::logic_error);
  EXPECT_EQ(quoted_sql(""), "''");
  // Three quotes inside become six, and the enclosing pair makes eight.
  EXPECT_EQ(quoted_sql("it's ''"), "'it''s '''''");
  // The byte 61 after B0 changes to 41, whereas D6 D0 lies outside a to z and stays.
  EXPECT_EQ(upper_ascii("ab-z\xB0\x61\xD6\xD0"), "AB-Z\xB0\x41\xD6\xD0");
}

}  // namespace
}  // namespace lh::server::operations
