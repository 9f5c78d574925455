/*
 * Turns parameter lines into a Firebird attachment and runs transactions on it. Opening reads the
 * settings, builds the attach buffer and stores the attachment; transactions start on that, either
 * the one explicit transaction kept here or implicit ones handed to the caller. Queries register
 * in a shared set, which closing, reattaching and ending a transaction walk first, so that cursors
 * and statements go before what they depend on.
 */
#include "platform/sql/connection.h"

#include <ibase.h>

#include <vector>

#include "platform/sql/engine_setup.h"
#include "platform/sql/firebird_status.h"
#include "platform/sql/metadata_generation.h"
#include "platform/sql/query.h"

namespace lh::sql {

using detail::Status;

namespace {

// Unknown text throws, so a mistyped level stops the attach instead of silently running at another
// one.
TransIsolation parse_isolation(const std::string& text) {
  if (text.empty() || equals_no_case(text, "ReadCommited") || equals_no_case(text, "ReadCommitted"))
    return TransIsolation::ReadCommitted;
  if (equals_no_case(text, "RepeatableRead")) return TransIsolation::RepeatableRead;
  if (equals_no_case(text, "DirtyRead")) return TransIsolation::DirtyRead;
  throw SqlError("unknown transaction isolation \"" + text + "\"");
}

int parse_dialect(const std::string& text) {
  if (text.empty() || text == "3") return 3;
  if (text == "1") return 1;
  throw SqlError("unsupported SQL dialect \"" + text + "\"");
}

// Releases an interface that a failed close/commit/detach left alive.
template <class I>
void release_quietly(I*& iface) {
  // Firebird frees the interface itself when a commit, rollback or detach succeeds, so this is for
  // handles where that did not happen. Clearing the caller's pointer makes a second call harmless.
  if (iface) iface->release();
  iface = nullptr;
}

}  // namespace

// Goes by the engine's code, not the message, and counts a shutdown as lost along with network
// failures. start_transaction reattaches only on these codes.
bool is_lost_connection(const SqlError& e) {
  switch (e.gds_code()) {
    case isc_network_error:
    case isc_net_read_err:
    case isc_net_write_err:
    case isc_lost_db_connection:
    case isc_conn_lost:
    case isc_att_shutdown:
    case isc_shutdown:
      return true;
    default:
      return false;
  }
}

Connection::Connection(std::string name) : name_(std::move(name)) {}

// An exception leaving a destructor would end the process, so errors from close stop here. Queries
// can outlive the connection and are told to detach last.
Connection::~Connection() {
  try {
    close();
  } catch (...) {
  }
  for (Query* q : queries_) q->detach_from_connection();
}

// Server "db1/3050" with Database "/data/a.fdb" gives "db1/3050:/data/a.fdb"; with no server the
// Database text is used as it stands.
std::string Connection::attach_path() const {
  std::string database = params_.value("Database");
  if (database.empty()) throw SqlError("connection " + name_ + ": no database named");
  std::string server = params_.value("Server");
  return server.empty() ? database : server + ":" + database;
}

// Does nothing while attached, so changed parameters take effect only at the next attach.
void Connection::open() {
  if (!connected()) attach(false, 0);
}

void Connection::create_database(int page_size) {
  close();
  attach(true, page_size);
}

void Connection::attach(bool create, int page_size) {
  // Settings are parsed before any engine call, so a bad value throws with no attachment made.
  dialect_ = parse_dialect(params_.value("SQLDialect"));
  isolation_ = parse_isolation(params_.value("Interbase TransIsolation"));
  wait_on_locks_ = params_.flag("WaitOnLocks", true);
  params_.flag("CommitRetain", false);  // validated only
  std::string path = attach_path();
  bool embedded = params_.value("Server").empty();
  if (embedded) check_engine_lock_folder();

  Status status;
  Firebird::IXpbBuilder* dpb = nullptr;
  try {
    status.call([&](auto* st) {
      dpb = detail::util()->getXpbBuilder(st, Firebird::IXpbBuilder::DPB, nullptr, 0);
      if (auto user = params_.value("User_Name"); !user.empty()) dpb->insertString(st, isc_dpb_user_name, user.c_str());
      if (auto pwd = params_.value("Password"); !pwd.empty()) dpb->insertString(st, isc_dpb_password, pwd.c_str());
      if (auto role = params_.value("RoleName"); !role.empty()) dpb->insertString(st, isc_dpb_sql_role_name, role.c_str());
      if (auto cs = params_.value("ServerCharSet"); !cs.empty()) dpb->insertString(st, isc_dpb_lc_ctype, cs.c_str());
      dpb->insertInt(st, isc_dpb_sql_dialect, dialect_);
      // File names are UTF-8 whatever the process locale, so Chinese
      // project file names open.
      dpb->insertTag(st, isc_dpb_utf8_filename);
      // Keeps a local path from reaching out over TCP in embedded mode.
      if (embedded) dpb->insertString(st, isc_dpb_config, "Providers=Engine12");
      // Page size and the database's own dialect belong to the new file, so they are sent only on
      // creation.
      if (create) {
        dpb->insertInt(st, isc_dpb_page_size, page_size);
        dpb->insertInt(st, isc_dpb_set_db_sql_dialect, dialect_);
      }
      // The dispatcher comes with a reference that has to be released whether attaching succeeds
      // or throws.
      Firebird::IProvider* provider = detail::master()->getDispatcher();
      try {
        unsigned length = dpb->getBufferLength(st);
        const unsigned char* buffer = dpb->getBuffer(st);
        attachment_ = create ? provider->createDatabase(st, path.c_str(), length, buffer)
                             : provider->attachDatabase(st, path.c_str(), length, buffer);
      } catch (...) {
        provider->release();
        throw;
      }
      provider->release();
    });
  } catch (const SqlError& e) {
    if (dpb) dpb->dispose();
    // The new error keeps the engine's codes, so is_lost_connection still works on it.
    throw SqlError((create ? "cannot create database " : "cannot open database ") + path + ": " + e.what(),
                   e.gds_code(), e.sql_state());
  }
  dpb->dispose();
}

void Connection::release_statements() {
  for (Query* q : queries_) {
    q->close();
    q->unprepare();
  }
}

// The transaction ends before the detach because the engine refuses to detach while one is active.
// An engine error at either step drops the handle and goes on, so the connection can be opened
// again.
void Connection::close() {
  release_statements();
  Status status;
  changed_metadata_ = false;  // rolled back with the transaction
  if (explicit_) {
    try {
      status.call([&](auto* st) { explicit_->rollback(st); });
      explicit_ = nullptr;
    } catch (const SqlError&) {
      release_quietly(explicit_);
    }
  }
  if (attachment_) {
    try {
      status.call([&](auto* st) { attachment_->detach(st); });
      attachment_ = nullptr;
    } catch (const SqlError&) {
      release_quietly(attachment_);
    }
  }
}

Firebird::IAttachment* Connection::attachment() {
  open();
  return attachment_;
}

// No detach is tried, as the other end is taken to be gone. The explicit transaction is not
// touched, so call this only outside one.
void Connection::reattach() {
  release_statements();
  release_quietly(attachment_);
  try {
    attach(false, 0);
  } catch (const SqlError& e) {
    const std::string server = params_.value("Server");
    throw SqlError(server.empty() ? "与数据库的连接已断开，重新打开数据库失败：" + std::string(e.what())
                                  : "与数据库的连接已断开，无法连接数据库服务器 " + server + "，请确认服务器已启动：" +
                                        e.what(),
                   e.gds_code(), e.sql_state());
  }
}

Firebird::ITransaction* Connection::start_transaction_with(TransIsolation isolation) {
  open();  // attaching reads the lock-wait setting the TPB needs
  Status status;
  Firebird::IXpbBuilder* tpb = nullptr;
  Firebird::ITransaction* tra = nullptr;
  try {
    status.call([&](auto* st) {
      // The builder writes isc_tpb_version3 itself.
      tpb = detail::util()->getXpbBuilder(st, Firebird::IXpbBuilder::TPB, nullptr, 0);
      if (isolation == TransIsolation::RepeatableRead) {
        tpb->insertTag(st, isc_tpb_concurrency);
      } else {
        // Firebird has no dirty reads; read committed is the nearest level.
        tpb->insertTag(st, isc_tpb_read_committed);
        // With rec_version a reader gets the latest committed version of a row, even while another
        // transaction holds a newer uncommitted one.
        tpb->insertTag(st, isc_tpb_rec_version);
      }
      tpb->insertTag(st, isc_tpb_write);
      tpb->insertTag(st, wait_on_locks_ ? isc_tpb_wait : isc_tpb_nowait);
      tra = attachment()->startTransaction(st, tpb->getBufferLength(st), tpb->getBuffer(st));
    });
  } catch (...) {
    if (tpb) tpb->dispose();
    throw;
  }
  tpb->dispose();
  return tra;
}

// The result is not stored here, so in_transaction stays false and the caller has to end it.
Firebird::ITransaction* Connection::start_implicit_transaction() { return start_transaction_with(isolation_); }

void Connection::start_transaction(const TransactionDesc& desc) {
  if (explicit_) throw SqlError("connection " + name_ + " is already in a transaction");
  open();
  // A statement outside a transaction can be run again on a new attachment
  // when the old one turns out to be lost; a statement inside one cannot,
  // so the attachment is checked here, before the transaction holds work.
  Status status;
  try {
    status.call([&](auto* st) { attachment_->ping(st); });
  } catch (const SqlError& e) {
    if (!is_lost_connection(e)) throw;
    reattach();
  }
  // Only Custom takes the level from the parameters. A default descriptor names ReadCommitted and
  // gets it even on a connection set to RepeatableRead.
  TransIsolation isolation = desc.isolation == TransIsolation::Custom ? isolation_ : desc.isolation;
  explicit_ = start_transaction_with(isolation);
  explicit_id_ = desc.transaction_id;
}

// With transaction 7 active, descriptors 0 and 7 pass and 5 throws.
void Connection::check_descriptor(const TransactionDesc& desc, const char* action) const {
  if (!explicit_) throw SqlError(std::string("cannot ") + action + ": connection " + name_ + " has no active transaction");
  if (desc.transaction_id != 0 && desc.transaction_id != explicit_id_)
    throw SqlError(std::string("cannot ") + action + ": transaction " + std::to_string(desc.transaction_id) +
                   " is not the active one");
}

void Connection::close_cursors_of(Firebird::ITransaction* tra) {
  for (Query* q : queries_)
    if (q->running_ == tra) q->close();
}

void Connection::commit(const TransactionDesc& desc) {
  check_descriptor(desc, "commit");
  close_cursors_of(explicit_);  // the engine ends a transaction's cursors with it
  Status status;
  // If this throws, explicit_ and the metadata flag keep their values, so rollback can still end
  // the transaction.
  status.call([&](auto* st) { explicit_->commit(st); });
  explicit_ = nullptr;
  if (changed_metadata_) detail::metadata_changed();
  changed_metadata_ = false;
}

void Connection::rollback(const TransactionDesc& desc) {
  check_descriptor(desc, "roll back");
  changed_metadata_ = false;
  close_cursors_of(explicit_);
  Status status;
  try {
    status.call([&](auto* st) { explicit_->rollback(st); });
    explicit_ = nullptr;
  } catch (...) {
    // Unlike a failed commit, a failed rollback also ends the transaction here: the handle is
    // dropped and the error passed on.
    release_quietly(explicit_);
    throw;
  }
}

std::int64_t Connection::execute_direct(const std::string& sql) {
  Query query(*this);
  query.set_sql(sql);
  return query.execute();
}

}  // namespace lh::sql
