#pragma once
// Work that must land on the database whole or not at all: the writing
// statements of one operation, or the deltas of one batch.
#include <cstdint>

#include "platform/sql/connection.h"

namespace lh::server {

// The connection's transaction for one operation: a new one (read committed,
// with the object's identifier) when none is open, otherwise the one already
// open. A failure to start is thrown as it is. Unless committed, it is rolled
// back when it goes out of scope.
class OperationTransaction {
 public:
  OperationTransaction(sql::Connection& connection, std::uint32_t transaction_id);
  ~OperationTransaction();
  OperationTransaction(const OperationTransaction&) = delete;
  OperationTransaction& operator=(const OperationTransaction&) = delete;

  void commit();
  // Rolls back; a failure of the rollback itself is not reported, as the
  // caller is already dealing with the failure that made it roll back.
  void rollback() noexcept;

 private:
  sql::Connection& connection_;
  sql::TransactionDesc desc_;  // identifier 0 ends a transaction that was already open
  bool ended_ = false;
};

}  // namespace lh::server
