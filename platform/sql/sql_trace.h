#pragma once
// The SQL trace: with LEDGERHUB_TRACE_SQL=FILE every statement run is
// appended to FILE as one JSON object a line,
//   {"conn":"conSys","sql":"SELECT ...","params":{"SYSID":2}}
// Texts are converted from the databases' code page 936 to UTF-8. Each line
// goes out in one write on a file opened for appending, so several threads
// and processes may trace into one file.
#include <optional>
#include <string>
#include <string_view>

#include "platform/sql/param.h"

namespace lh::sql {

class SqlTrace {
 public:
  // The trace named by the environment now; none when tracing is off.
  static std::optional<SqlTrace> active();

  const std::string& path() const { return path_; }

  void record(std::string_view connection, std::string_view sql, const ParamList& params) const;

  // One trace line without the newline; exposed for tests of the format.
  static std::string format_line(std::string_view connection, std::string_view sql, const ParamList& params);

 private:
  explicit SqlTrace(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace lh::sql
