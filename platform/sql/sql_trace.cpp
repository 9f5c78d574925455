/*
 * Builds one JSON line from a connection name, a statement and its parameters, and appends it to
 * the trace file. A caller asks active() for a trace and, if there is one, calls record(), which
 * gets its text from format_line(). Text is converted to UTF-8 before it is escaped, because the
 * second byte of a GBK character can equal a backslash.
 */
#include "platform/sql/sql_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/sql/trace_text.h"

namespace lh::sql {

namespace {

void append_json_string(std::string& out, std::string_view utf8) {
  out += '"';
  // Unsigned, because a UTF-8 byte from 0x80 up could be negative as a plain char and pass for a
  // control character.
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void append_json_value(std::string& out, const Value& v) {
  if (is_null(v)) {
    out += "null";
  } else if (auto b = std::get_if<bool>(&v)) {
    out += *b ? "true" : "false";
  } else if (std::holds_alternative<std::int64_t>(v) || std::holds_alternative<Decimal>(v)) {
    // Written without quotes: Decimal{-5, 2} becomes the number -0.05.
    out += to_display_text(v);
  } else if (auto d = std::get_if<double>(&v)) {
    std::string text = to_display_text(v);
    // JSON has no NaN or infinity.
    bool numeric = text.find_first_not_of("0123456789.-+e") == std::string::npos;
    // A spelling such as "inf" fails the test above and goes out as a quoted string.
    if (numeric) out += text;
    else append_json_string(out, text);
    (void)d;
  } else if (auto s = std::get_if<std::string>(&v)) {
    append_json_string(out, trace_text_to_utf8(*s));
  } else {
    append_json_string(out, to_display_text(v));
  }
}

}  // namespace

std::optional<SqlTrace> SqlTrace::active() {
  // Read on every statement so a test may switch files between statements.
  const char* path = std::getenv("LEDGERHUB_TRACE_SQL");
  // An empty variable counts as unset.
  if (!path || !*path) return std::nullopt;
  return SqlTrace(path);
}

std::string SqlTrace::format_line(std::string_view connection, std::string_view sql, const ParamList& params) {
  std::string line = "{\"conn\":";
  append_json_string(line, trace_text_to_utf8(connection));
  line += ",\"sql\":";
  append_json_string(line, trace_text_to_utf8(sql));
  line += ",\"params\":{";
  bool first = true;
  for (const Param& p : params) {
    if (!first) line += ',';
    first = false;
    append_json_string(line, trace_text_to_utf8(p.name()));
    line += ':';
    append_json_value(line, p.value());
  }
  line += "}}";
  return line;
}

void SqlTrace::record(std::string_view connection, std::string_view sql, const ParamList& params) const {
  // The newline is added here so that it goes out in the same write as its line.
  std::string line = format_line(connection, sql, params) + "\n";
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;  // tracing must never break a statement
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

}  // namespace lh::sql
