#pragma once
// A database connection configured by parameter lines, as the data layer's
// InterBase driver was:
//   Database                  file path (or "host/port:path")
//   User_Name, Password       the account (the password is never traced)
//   SQLDialect                1 or 3 (default 3)
//   Interbase TransIsolation  ReadCommited | RepeatableRead | DirtyRead
//   WaitOnLocks               True/False: wait for or fail on lock conflicts
//   CommitRetain              accepted; commits always end the transaction
//   ServerCharSet             connection character set (empty: NONE, bytes unchanged)
//   RoleName                  SQL role
//   Server                    empty: the embedded engine in this process;
//                             "host" or "host/port": a Firebird server
// Other lines of the driver (DriverName, BlobSize, LocaleCode, ...) are kept
// and ignored.
#include <cstdint>
#include <set>
#include <string>

#include "platform/sql/connection_params.h"

namespace Firebird {
class IAttachment;
class ITransaction;
}  // namespace Firebird

namespace lh::sql {

class Query;

enum class TransIsolation : int { ReadCommitted = 0, RepeatableRead = 1, DirtyRead = 2, Custom = 3 };

// The data layer's transaction descriptor.
struct TransactionDesc {
  std::uint32_t transactionId = 0;
  std::uint32_t globalId = 0;
  TransIsolation isolation = TransIsolation::ReadCommitted;
  std::uint32_t customIsolation = 0;
};

class Connection {
 public:
  explicit Connection(std::string name = "IBConnection");
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  ConnectionParams& params() { return params_; }
  const ConnectionParams& params() const { return params_; }

  void open();
  // Creates the database file named by "Database" and stays attached to it.
  void createDatabase(int pageSize = 8192);
  // Closes every query of the connection and rolls back an open transaction.
  void close();
  bool connected() const { return attachment_ != nullptr; }

  void startTransaction(const TransactionDesc& desc);
  // A descriptor whose id is 0 or that of the started one ends the
  // transaction; result sets open in it are closed.
  void commit(const TransactionDesc& desc);
  void rollback(const TransactionDesc& desc);
  bool inTransaction() const { return explicit_ != nullptr; }

  // Runs one statement without a result set in the usual transaction rules.
  std::int64_t executeDirect(const std::string& sql);

  // Used by Query: the attachment (opening it when needed), the explicit
  // transaction or null, and a new implicit one for one statement.
  Firebird::IAttachment* attachment();
  Firebird::ITransaction* explicitTransaction() const { return explicit_; }
  Firebird::ITransaction* startImplicitTransaction();
  int dialect() const { return dialect_; }

 private:
  friend class Query;
  void registerQuery(Query* q) { queries_.insert(q); }
  void unregisterQuery(Query* q) { queries_.erase(q); }
  void attach(bool create, int pageSize);
  std::string attachPath() const;
  Firebird::ITransaction* startTransactionWith(TransIsolation isolation);
  void checkDescriptor(const TransactionDesc& desc, const char* action) const;
  void closeCursorsOf(Firebird::ITransaction* tra);

  std::string name_;
  ConnectionParams params_;
  Firebird::IAttachment* attachment_ = nullptr;
  Firebird::ITransaction* explicit_ = nullptr;
  std::uint32_t explicitId_ = 0;
  int dialect_ = 3;
  TransIsolation isolation_ = TransIsolation::ReadCommitted;
  bool waitOnLocks_ = true;
  std::set<Query*> queries_;
};

}  // namespace lh::sql
