#pragma once
// The parameter lines of a connection ("Database=...", "SQLDialect=3", ...),
// kept in order; names compare without regard to case as the driver did.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lh::sql {

class ConnectionParams {
 public:
  ConnectionParams() = default;
  // Lines of the form NAME=VALUE; a line without "=" is an error.
  explicit ConnectionParams(const std::vector<std::string>& lines);

  // Sets a value, replacing an existing line of that name.
  void set(std::string_view name, std::string_view value);
  // Adds one "NAME=VALUE" line.
  void add_line(std::string_view line);
  std::optional<std::string> get(std::string_view name) const;
  std::string value(std::string_view name, std::string_view fallback = {}) const;
  // True for "True"/"1"/"Yes", false for "False"/"0"/"No"/empty; otherwise an error.
  bool flag(std::string_view name, bool fallback) const;

  const std::vector<std::pair<std::string, std::string>>& lines() const { return lines_; }

 private:
  std::vector<std::pair<std::string, std::string>> lines_;
};

// ASCII comparison without regard to case, for SQL and parameter names.
bool equals_no_case(std::string_view a, std::string_view b);

}  // namespace lh::sql
