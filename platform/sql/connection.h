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
class SqlError;

// True for the engine's answers on an attachment whose other end has gone
// (the server stopped, restarted or shut the database down).
bool is_lost_connection(const SqlError& e);

enum class TransIsolation : int { ReadCommitted = 0, RepeatableRead = 1, DirtyRead = 2, Custom = 3 };

// The data layer's transaction descriptor.
struct TransactionDesc {
  std::uint32_t transaction_id = 0;
  std::uint32_t global_id = 0;
  TransIsolation isolation = TransIsolation::ReadCommitted;
  std::uint32_t custom_isolation = 0;
};

class Connection {
 public:
  explicit Connection(std::string name = "IBConnection");
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }
  ConnectionParams& params() { return params_; }
  const ConnectionParams& params() const { return params_; }

  void open();
  // Creates the database file named by "Database" and stays attached to it.
  void create_database(int page_size = 8192);
  // Closes every query of the connection and rolls back an open transaction.
  void close();
  bool connected() const { return attachment_ != nullptr; }

  void start_transaction(const TransactionDesc& desc);
  // A descriptor whose id is 0 or that of the started one ends the
  // transaction; result sets open in it are closed.
  void commit(const TransactionDesc& desc);
  void rollback(const TransactionDesc& desc);
  bool in_transaction() const { return explicit_ != nullptr; }

  // Lets go of a lost attachment (every query's statement with it) and
  // attaches again; SqlError saying that the server cannot be reached when
  // that fails too.
  void reattach();

  // Runs one statement without a result set in the usual transaction rules.
  std::int64_t execute_direct(const std::string& sql);

  // Used by Query: the attachment (opening it when needed), the explicit
  // transaction or null, and a new implicit one for one statement.
  Firebird::IAttachment* attachment();
  Firebird::ITransaction* explicit_transaction() const { return explicit_; }
  Firebird::ITransaction* start_implicit_transaction();
  int dialect() const { return dialect_; }

 private:
  friend class Query;
  void register_query(Query* q) { queries_.insert(q); }
  void unregister_query(Query* q) { queries_.erase(q); }
  void attach(bool create, int page_size);
  std::string attach_path() const;
  Firebird::ITransaction* start_transaction_with(TransIsolation isolation);
  void check_descriptor(const TransactionDesc& desc, const char* action) const;
  void close_cursors_of(Firebird::ITransaction* tra);
  // Closes every query's cursor and lets go of its statement: they belong
  // to the attachment.
  void release_statements();

  std::string name_;
  ConnectionParams params_;
  Firebird::IAttachment* attachment_ = nullptr;
  Firebird::ITransaction* explicit_ = nullptr;
  std::uint32_t explicit_id_ = 0;
  bool changed_metadata_ = false;  // the explicit transaction ran a metadata change
  int dialect_ = 3;
  TransIsolation isolation_ = TransIsolation::ReadCommitted;
  bool wait_on_locks_ = true;
  std::set<Query*> queries_;
};

}  // namespace lh::sql
