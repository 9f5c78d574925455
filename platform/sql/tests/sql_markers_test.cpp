/*
 * Feeds a table of statements to parse_markers() and compares the rewritten text and the list of
 * names with the expected ones, exactly and with case.
 */
#include "platform/sql/sql_markers.h"

#include <gtest/gtest.h>

namespace lh::sql {
namespace {

struct MarkerCase {
  const char* sql;
  const char* engine_text;
  std::vector<std::string> markers;
};

// In 'it''s :A' the doubled quote must not end the literal, or :A would become a marker. A colon
// with no name after it stays as it is, and an unterminated literal runs to the end of the text.
TEST(SqlMarkersTest, ReplacesMarkersOutsideQuotesAndComments) {
  const MarkerCase cases[] = {
      {"SELECT * FROM T WHERE    A = :A and B = :B", "SELECT * FROM T WHERE    A = ? and B = ?", {"A", "B"}},
      {"UPDATE T SET X=:x WHERE ID=:Id_2", "UPDATE T SET X=? WHERE ID=?", {"x", "Id_2"}},
      {"SELECT ':A', \"B:C\" FROM T WHERE X=:X", "SELECT ':A', \"B:C\" FROM T WHERE X=?", {"X"}},
      {"SELECT 'it''s :A' FROM T WHERE X=:X", "SELECT 'it''s :A' FROM T WHERE X=?", {"X"}},
      {"SELECT 1 -- :A\nFROM T WHERE X=:X", "SELECT 1 -- :A\nFROM T WHERE X=?", {"X"}},
      {"SELECT /* :A */ 1 FROM T WHERE X = :X", "SELECT /* :A */ 1 FROM T WHERE X = ?", {"X"}},
      {"SELECT * FROM T WHERE A=:P OR B=:p", "SELECT * FROM T WHERE A=? OR B=?", {"P", "p"}},
      {"SELECT 1 FROM T WHERE X = 1:", "SELECT 1 FROM T WHERE X = 1:", {}},
      {"SELECT 'unterminated :A", "SELECT 'unterminated :A", {}},
  };
  for (const auto& c : cases) {
    ParsedSql parsed = parse_markers(c.sql);
    // The statement is printed on failure to tell which case it was.
    EXPECT_EQ(parsed.engine_text, c.engine_text) << c.sql;
    EXPECT_EQ(parsed.markers, c.markers) << c.sql;
  }
}

}  // namespace
}  // namespace lh::sql
