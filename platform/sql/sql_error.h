#pragma once
#include <stdexcept>
#include <string>

namespace lh::sql {

// A failure of the SQL layer: the database's own message (several lines, as
// the engine formats them) plus its error code, 0 when the layer itself failed.
class SqlError : public std::runtime_error {
 public:
  explicit SqlError(const std::string& message, long gdsCode = 0, std::string sqlState = {})
      : std::runtime_error(message), gdsCode_(gdsCode), sqlState_(std::move(sqlState)) {}
  long gdsCode() const { return gdsCode_; }
  const std::string& sqlState() const { return sqlState_; }

 private:
  long gdsCode_;
  std::string sqlState_;
};

}  // namespace lh::sql
