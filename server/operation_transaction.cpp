/*
 * Starts a transaction, or joins one already open, and ends it by commit, or by rollback if commit
 * was not reached or threw.
 */
#include "server/operation_transaction.h"

namespace lh::server {

OperationTransaction::OperationTransaction(sql::Connection& connection, std::uint32_t transaction_id)
    : connection_(connection) {
  if (!connection_.in_transaction()) {
    desc_.transaction_id = transaction_id;
    desc_.isolation = sql::TransIsolation::ReadCommitted;
    connection_.start_transaction(desc_);
  }
}

OperationTransaction::~OperationTransaction() { rollback(); }

void OperationTransaction::commit() {
  connection_.commit(desc_);
  // Set only after the commit returns, so a commit that throws leaves the destructor to roll back.
  ended_ = true;
}

void OperationTransaction::rollback() noexcept {
  if (ended_) return;
  ended_ = true;
  try {
    if (connection_.in_transaction()) connection_.rollback(desc_);
  } catch (...) {
  }
}

}  // namespace lh::server
