#pragma once
#include <stdexcept>
#include <string>

namespace lh::sql {

// A failure of the SQL layer: the database's own message (several lines, as
// the engine formats them) plus its error code, 0 when the layer itself failed.
class SqlError : public std::runtime_error {
 public:
  explicit SqlError(const std::string& message, long gds_code = 0, std::string sql_state = {})
      : std::runtime_error(message), gds_code_(gds_code), sql_state_(std::move(sql_state)) {}
  long gds_code() const { return gds_code_; }
  const std::string& sql_state() const { return sql_state_; }

 private:
  long gds_code_;
  std::string sql_state_;
};

}  // namespace lh::sql
