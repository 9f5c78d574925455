#pragma once
// A fresh embedded database in a folder of its own, removed afterwards, so
// tests can run in parallel.
#include <filesystem>
#include <string>

#include "platform/sql/connection.h"

namespace lh::sql::testdb {

class TempDatabase {
 public:
  TempDatabase();
  ~TempDatabase();
  const std::filesystem::path& folder() const { return folder_; }
  std::string path() const { return (folder_ / "test.fdb").string(); }
  // Connection settings as the server configures them, on this file.
  void configure(Connection& c) const;
  Connection& connection() { return connection_; }

 private:
  std::filesystem::path folder_;
  Connection connection_;
};

}  // namespace lh::sql::testdb
