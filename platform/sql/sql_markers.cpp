#include "platform/sql/sql_markers.h"

namespace lh::sql {

namespace {
bool isNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }
bool isNameChar(unsigned char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '$'; }
}  // namespace

ParsedSql parseMarkers(std::string_view sql) {
  ParsedSql out;
  out.engineText.reserve(sql.size());
  std::size_t i = 0;
  auto copyQuoted = [&](char quote) {
    // Copies a literal or quoted identifier; a doubled quote stays inside.
    out.engineText += sql[i++];
    while (i < sql.size()) {
      char c = sql[i++];
      out.engineText += c;
      if (c == quote) {
        if (i < sql.size() && sql[i] == quote) {
          out.engineText += sql[i++];
          continue;
        }
        return;
      }
    }
  };
  while (i < sql.size()) {
    char c = sql[i];
    if (c == '\'' || c == '"') {
      copyQuoted(c);
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      std::size_t end = sql.find('\n', i);
      end = end == std::string_view::npos ? sql.size() : end;
      out.engineText.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      std::size_t end = sql.find("*/", i + 2);
      end = end == std::string_view::npos ? sql.size() : end + 2;
      out.engineText.append(sql.substr(i, end - i));
      i = end;
    } else if (c == ':' && i + 1 < sql.size() && isNameStart(static_cast<unsigned char>(sql[i + 1]))) {
      std::size_t start = ++i;
      while (i < sql.size() && isNameChar(static_cast<unsigned char>(sql[i]))) ++i;
      out.markers.emplace_back(sql.substr(start, i - start));
      out.engineText += '?';
    } else {
      out.engineText += c;
      ++i;
    }
  }
  return out;
}

}  // namespace lh::sql
