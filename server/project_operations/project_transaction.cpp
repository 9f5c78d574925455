/*
 * Ties a database transaction to a C++ scope, with ended_ making sure it is not ended twice.
 */
#include "server/project_operations/project_transaction.h"

namespace lh::server {

ProjectTransaction::ProjectTransaction(sql::Connection& connection, std::uint32_t transaction_id)
    : connection_(connection) {
  if (!connection_.in_transaction()) {
    desc_.transaction_id = transaction_id;
    desc_.isolation = sql::TransIsolation::ReadCommitted;
    connection_.start_transaction(desc_);
  }
}

ProjectTransaction::~ProjectTransaction() { rollback(); }

void ProjectTransaction::commit() {
  connection_.commit(desc_);
  // Reached only when the commit succeeded; after one that throws, the destructor still rolls
  // back.
  ended_ = true;
}

void ProjectTransaction::rollback() noexcept {
  if (ended_) return;
  ended_ = true;
  try {
    if (connection_.in_transaction()) connection_.rollback(desc_);
  } catch (...) {
  }
}

}  // namespace lh::server
