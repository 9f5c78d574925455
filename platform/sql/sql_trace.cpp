#include "platform/sql/sql_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/sql/trace_text.h"

namespace lh::sql {

namespace {

void appendJsonString(std::string& out, std::string_view utf8) {
  out += '"';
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

void appendJsonValue(std::string& out, const Value& v) {
  if (isNull(v)) {
    out += "null";
  } else if (auto b = std::get_if<bool>(&v)) {
    out += *b ? "true" : "false";
  } else if (std::holds_alternative<std::int64_t>(v) || std::holds_alternative<Decimal>(v)) {
    out += toDisplayText(v);
  } else if (auto d = std::get_if<double>(&v)) {
    std::string text = toDisplayText(v);
    // JSON has no NaN or infinity.
    bool numeric = text.find_first_not_of("0123456789.-+e") == std::string::npos;
    if (numeric) out += text;
    else appendJsonString(out, text);
    (void)d;
  } else if (auto s = std::get_if<std::string>(&v)) {
    appendJsonString(out, traceTextToUtf8(*s));
  } else {
    appendJsonString(out, toDisplayText(v));
  }
}

}  // namespace

std::optional<SqlTrace> SqlTrace::active() {
  // Read on every statement so a test may switch files between statements.
  const char* path = std::getenv("LEDGERHUB_TRACE_SQL");
  if (!path || !*path) return std::nullopt;
  return SqlTrace(path);
}

std::string SqlTrace::formatLine(std::string_view connection, std::string_view sql, const ParamList& params) {
  std::string line = "{\"conn\":";
  appendJsonString(line, traceTextToUtf8(connection));
  line += ",\"sql\":";
  appendJsonString(line, traceTextToUtf8(sql));
  line += ",\"params\":{";
  bool first = true;
  for (const Param& p : params) {
    if (!first) line += ',';
    first = false;
    appendJsonString(line, traceTextToUtf8(p.name()));
    line += ':';
    appendJsonValue(line, p.value());
  }
  line += "}}";
  return line;
}

void SqlTrace::record(std::string_view connection, std::string_view sql, const ParamList& params) const {
  std::string line = formatLine(connection, sql, params) + "\n";
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;  // tracing must never break a statement
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

}  // namespace lh::sql
