/*
 * Keeps NAME=VALUE lines as ordered pairs and answers lookups by name. The constructor and
 * add_line both go through set, so a name occurs at most once and the last value given wins.
 * Lookups go through get, a linear search.
 */
#include "platform/sql/connection_params.h"

#include <stdexcept>

namespace lh::sql {

bool equals_no_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

ConnectionParams::ConnectionParams(const std::vector<std::string>& lines) {
  for (const auto& line : lines) add_line(line);
}

void ConnectionParams::add_line(std::string_view line) {
  // Only the first "=" splits, so Password=a=b gives the value a=b; nothing is trimmed.
  auto eq = line.find('=');
  if (eq == std::string_view::npos)
    throw std::invalid_argument("connection parameter line without \"=\": " + std::string(line));
  set(line.substr(0, eq), line.substr(eq + 1));
}

void ConnectionParams::set(std::string_view name, std::string_view value) {
  for (auto& [n, v] : lines_) {
    if (equals_no_case(n, name)) {
      // The line keeps its position and the first spelling of its name.
      v = value;
      return;
    }
  }
  lines_.emplace_back(std::string(name), std::string(value));
}

std::optional<std::string> ConnectionParams::get(std::string_view name) const {
  for (const auto& [n, v] : lines_)
    if (equals_no_case(n, name)) return v;
  return std::nullopt;
}

std::string ConnectionParams::value(std::string_view name, std::string_view fallback) const {
  auto v = get(name);
  return v ? *v : std::string(fallback);
}

bool ConnectionParams::flag(std::string_view name, bool fallback) const {
  auto v = get(name);
  // An empty value counts as absent here, whereas value() returns it as it is.
  if (!v || v->empty()) return fallback;
  for (auto t : {"true", "1", "yes"})
    if (equals_no_case(*v, t)) return true;
  for (auto f : {"false", "0", "no"})
    if (equals_no_case(*v, f)) return false;
  throw std::invalid_argument("connection parameter " + std::string(name) +
                              " is not a truth value: " + *v);
}

}  // namespace lh::sql
