#pragma once
// A temporary embedded database with a table shaped like the quota
// sub-items (texts with GBK Chinese, integers, a double, a NUMERIC).
#include <filesystem>
#include <string>

#include "platform/sql/connection.h"

namespace lh::bench {

class BenchDatabase {
 public:
  BenchDatabase();
  ~BenchDatabase();
  sql::Connection& connection() { return connection_; }
  std::string path() const { return (folder_ / "bench.fdb").string(); }
  const std::filesystem::path& folder() const { return folder_; }
  // Creates table `name` with the sub-item columns.
  void create_table(const std::string& name);
  // Fills `name` with `rows` rows in one transaction.
  void fill(const std::string& name, int rows);

 private:
  std::filesystem::path folder_;
  sql::Connection connection_;
};

// Column list and one row's values, shared by every writer of the table.
inline constexpr const char* kColumns = "CODE, NAME, UNIT, NAMEJP, DEXMID, DEZMID, DE999, BASEPRICE, SYSID";

}  // namespace lh::bench
