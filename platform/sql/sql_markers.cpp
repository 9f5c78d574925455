/*
 * A single pass from left to right that sorts the text into quoted stretches, comments, markers
 * and the rest. Everything but the markers is copied byte for byte. Each marker becomes one
 * question mark and its name joins the list, so the n-th question mark that replaced a marker
 * belongs to the n-th name.
 */
#include "platform/sql/sql_markers.h"

namespace lh::sql {

namespace {
// Bytes from 0x80 up count as letters, so a name may contain non-ASCII bytes.
bool is_name_start(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }
bool is_name_char(unsigned char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '$'; }
}  // namespace

ParsedSql parse_markers(std::string_view sql) {
  ParsedSql out;
  out.engine_text.reserve(sql.size());
  std::size_t i = 0;
  auto copy_quoted = [&](char quote) {
    // Copies a literal or quoted identifier; a doubled quote stays inside.
    out.engine_text += sql[i++];
    while (i < sql.size()) {
      char c = sql[i++];
      out.engine_text += c;
      if (c == quote) {
        if (i < sql.size() && sql[i] == quote) {
          out.engine_text += sql[i++];
          continue;
        }
        return;
      }
    }
  };
  while (i < sql.size()) {
    char c = sql[i];
    if (c == '\'' || c == '"') {
      copy_quoted(c);
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      std::size_t end = sql.find('\n', i);
      // Without a newline the comment runs to the end of the text.
      end = end == std::string_view::npos ? sql.size() : end;
      out.engine_text.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      std::size_t end = sql.find("*/", i + 2);
      end = end == std::string_view::npos ? sql.size() : end + 2;
      out.engine_text.append(sql.substr(i, end - i));
      i = end;
    } else if (c == ':' && i + 1 < sql.size() && is_name_start(static_cast<unsigned char>(sql[i + 1]))) {
      std::size_t start = ++i;
      while (i < sql.size() && is_name_char(static_cast<unsigned char>(sql[i]))) ++i;
      // Spelling and repeats are kept: "A=:P OR B=:p" yields two entries, P and p.
      out.markers.emplace_back(sql.substr(start, i - start));
      out.engine_text += '?';
    } else {
      out.engine_text += c;
      ++i;
    }
  }
  return out;
}

}  // namespace lh::sql
