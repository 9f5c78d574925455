#pragma once
// Bare client-library code on its own attachment: the reference the
// benchmarks measure the SQL layer and the server against.
#include <firebird/Interface.h>

#include <string>

namespace lh::bench {

class BareClient {
 public:
  explicit BareClient(const std::string& path);
  ~BareClient();
  BareClient(const BareClient&) = delete;
  BareClient& operator=(const BareClient&) = delete;

  // Fetches every row of the statement; the row count.
  long fetch_all(const char* sql);
  // Runs one statement without a result set in a transaction of its own.
  void execute(const char* sql);
  // Inserts `rows` rows shaped like the bench table, in one transaction.
  void insert_rows(const std::string& table, int rows);

 private:
  Firebird::ITransaction* start_transaction();

  Firebird::IMaster* master_;
  Firebird::IStatus* raw_;
  Firebird::ThrowStatusWrapper st_;
  Firebird::IAttachment* att_ = nullptr;
};

}  // namespace lh::bench
