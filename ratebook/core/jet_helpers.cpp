/*
 * Answers yes-or-no questions by plain scans: over the bytes of a text, or over the table and
 * column lists the database returns.
 */
#include "ratebook/core/jet_helpers.h"

#include <cstdint>
#include <limits>

#include "platform/jet/text_codec.h"

namespace lh::ratebook {

bool IsInteger(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  std::int64_t magnitude = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    magnitude = magnitude * 10 + (s[i] - '0');
    // Checked after every digit, so the next multiplication starts from at most 2147483648 and
    // cannot overflow 64 bits. That one value passes here and is settled at the end: "-2147483648"
    // is true, "2147483648" false.
    if (magnitude > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return false;
  }
  return negative || magnitude <= std::numeric_limits<std::int32_t>::max();
}

bool TableExists(const jet::Database& connection, std::string_view sTableName) {
  for (const std::string& name : connection.table_names())
    if (jet::names_equal(name, sTableName)) return true;
  return false;
}

bool FieldExists(const jet::Database& connection, std::string_view sTableName, std::string_view sFieldName) {
  // A missing table answers false before its columns are asked for.
  if (!TableExists(connection, sTableName)) return false;
  for (const jet::Column& c : connection.columns(sTableName))
    if (jet::names_equal(c.name, sFieldName)) return true;
  return false;
}

}  // namespace lh::ratebook
