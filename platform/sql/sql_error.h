#pragma once
#include <stdexcept>
#include <string>

namespace lh::sql {

// A failure of the SQL layer: the database's own message (several lines, as
// the engine formats them) plus its error code, 0 when the layer itself failed.
class SqlError : public std::runtime_error {
 public:
  explicit SqlError(const std::string& message, long gds_code = 0, std::string sql_state = {})
      : std::runtime_error(message), gdsCode_(gds_code), sqlState_(std::move(sql_state)) {}
  long gds_code() const { return gdsCode_; }
  const std::string& sql_state() const { return sqlState_; }

 private:
  long gdsCode_;
  std::string sqlState_;
};

}  // namespace lh::sql
