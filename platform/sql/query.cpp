/*
 * Takes a statement from text to result: the markers are parsed, the statement is prepared on
 * first use, parameters are bound, and it runs in the explicit transaction or in an implicit one
 * of its own. open() leaves a cursor whose rows next() fetches into one shared buffer that the
 * fields read. execute() finishes the statement and its implicit transaction before it returns.
 * Both pair begin_statement() with end_statement(), and both try once more after a lost
 * attachment. A prepared statement is kept between runs until the text or the metadata generation
 * changes.
 */
#include "platform/sql/query.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include "platform/sql/firebird_status.h"
#include "platform/sql/metadata_generation.h"
#include "platform/sql/param_binding.h"
#include "platform/sql/sql_trace.h"

namespace lh::sql {

using detail::Status;

namespace {

// Integer storage with a negative scale holds a decimal: SQL_LONG with scale -2 stores 12.34 as
// 1234 and maps to ftFMTBcd, while scale 0 maps to ftInteger. Blob sub-type 1 is text.
FieldType map_type(unsigned sql_type, int sub_type, int scale) {
  switch (sql_type) {
    case SQL_TEXT:
    case SQL_VARYING: return FieldType::ftString;
    case SQL_SHORT: return scale < 0 ? FieldType::ftFMTBcd : FieldType::ftSmallint;
    case SQL_LONG: return scale < 0 ? FieldType::ftFMTBcd : FieldType::ftInteger;
    case SQL_INT64: return scale < 0 ? FieldType::ftFMTBcd : FieldType::ftLargeint;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return FieldType::ftFloat;
    case SQL_TYPE_DATE: return FieldType::ftDate;
    case SQL_TYPE_TIME: return FieldType::ftTime;
    case SQL_TIMESTAMP: return FieldType::ftTimeStamp;
    case SQL_BLOB: return sub_type == 1 ? FieldType::ftMemo : FieldType::ftBlob;
    case SQL_BOOLEAN: return FieldType::ftBoolean;
    default: return FieldType::ftUnknown;
  }
}

// The digits the storage type stands for, not those declared: a NUMERIC(5,2) kept in a SQL_LONG
// gives 9.
int precision_of(unsigned sql_type) {
  switch (sql_type) {
    case SQL_SHORT: return 4;
    case SQL_LONG: return 9;
    case SQL_INT64: return 18;
    default: return 0;
  }
}

}  // namespace

Query::Query(Connection& connection)
    : connection_(&connection), binder_(std::make_unique<detail::InputBinder>()) {
  connection.register_query(this);
}

// Nothing may leave a destructor, so a commit that fails here goes unreported. Call close() first
// where that error matters.
Query::~Query() {
  try {
    close();
    unprepare();
  } catch (...) {
  }
  if (connection_) connection_->unregister_query(this);
}

detail::Status& Query::row_status() {
  if (!status_) status_ = std::make_unique<Status>();
  return *status_;
}

Connection& Query::connection() const {
  if (!connection_) throw SqlError("the query's connection no longer exists");
  return *connection_;
}

// Afterwards connection() throws, active() is false and the destructor skips unregistering. The
// text and the parameters stay.
void Query::detach_from_connection() {
  binder_->reset();
  cursor_ = nullptr;
  statement_ = nullptr;
  out_meta_ = nullptr;
  implicit_ = running_ = nullptr;
  connection_ = nullptr;
}

// The old statement must go before the text changes, since prepare() reuses a non-null statement_
// without comparing texts. Nothing is prepared here, so an SQL error shows only when the statement
// runs.
void Query::set_sql(std::string text) {
  close();
  unprepare();
  sql_ = std::move(text);
  parsed_ = parse_markers(sql_);
  params_.rebuild(parsed_.markers);
  per_marker_valid_ = false;
}

void Query::unprepare() {
  fields_.clear();
  binder_->reset();
  if (out_meta_) out_meta_->release();
  out_meta_ = nullptr;
  if (statement_) {
    Status status;
    try {
      // A successful free() also gives up the interface, so release() is called only when it
      // fails.
      status.call([&](auto* st) { statement_->free(st); });
    } catch (const SqlError&) {
      statement_->release();
    }
    statement_ = nullptr;
  }
}

void Query::prepare(Firebird::ITransaction* tra) {
  if (statement_) {
    if (prepared_generation_ == detail::metadata_generation()) return;
    unprepare();  // a table may have other columns now
  }
  if (sql_.empty()) throw SqlError("the query has no SQL text");
  Connection& conn = connection();
  Status status;
  // Read before the prepare: a change committed meanwhile prepares it again.
  prepared_generation_ = detail::metadata_generation();
  statement_ = status.call([&](auto* st) {
    return conn.attachment()->prepare(st, tra, 0, parsed_.engine_text.c_str(), conn.dialect(),
                                      Firebird::IStatement::PREPARE_PREFETCH_METADATA);
  });
  status.call([&](auto* st) {
    out_meta_ = statement_->getOutputMetadata(st);
    out_count_ = out_meta_->getCount(st);
    statement_flags_ = statement_->getFlags(st);
    changes_metadata_ = statement_->getType(st) == isc_info_sql_stmt_ddl;
  });
  binder_->describe(statement_);
}

void Query::bind_input(Firebird::ITransaction* tra) {
  if (!per_marker_valid_ || per_marker_generation_ != params_.generation()) {
    // Stays false until the list is complete, so a by_name() that throws halfway cannot leave a
    // partial list in use. A name that occurs twice gives two entries pointing to the same
    // parameter.
    per_marker_valid_ = false;
    per_marker_.clear();
    for (const auto& name : parsed_.markers) per_marker_.push_back(&params_.by_name(name));
    per_marker_generation_ = params_.generation();
    per_marker_valid_ = true;
  }
  binder_->bind(connection_->attachment(), tra, per_marker_);
}

// implicit_ stays null when an explicit transaction is active; end_statement() relies on that to
// leave the caller's transaction alone.
Firebird::ITransaction* Query::begin_statement() {
  Connection& conn = connection();
  if (Firebird::ITransaction* tra = conn.explicit_transaction()) return tra;
  implicit_ = conn.start_implicit_transaction();
  return implicit_;
}

void Query::end_statement(bool success) {
  if (!implicit_) return;
  Status status;
  Firebird::ITransaction* tra = implicit_;
  // Cleared before the call, so a second end_statement() does nothing even if this one throws.
  implicit_ = nullptr;
  try {
    status.call([&](auto* st) { success ? tra->commit(st) : tra->rollback(st); });
  } catch (const SqlError&) {
    // A failed rollback is not reported, as the caller is already handling an earlier error. A
    // failed commit is rolled back, or released if that fails too, and then the commit's own error
    // is rethrown.
    if (!success) {
      tra->release();
      return;
    }
    try {
      status.call([&](auto* st) { tra->rollback(st); });
    } catch (const SqlError&) {
      tra->release();
    }
    throw;
  }
}

// Runs before the cursor opens, because it sizes row_, the buffer next() fetches into. It replaces
// every Field, so pointers and references into fields_ do not outlast another open().
void Query::describe_fields() {
  Status status;
  unsigned count = status.call([&](auto* st) { return out_meta_->getCount(st); });
  fields_.assign(count, Field{});
  status.call([&](auto* st) {
    for (unsigned i = 0; i < count; ++i) {
      Field& f = fields_[i];
      f.owner_ = this;
      // Points to the vector, not its data, so the assign() at the end may reallocate the buffer.
      f.row_ = &row_;
      f.index_ = i;
      // The low bit of an engine type only says that the column is nullable: 449 is SQL_VARYING
      // (448) with that bit set. Without the mask the comparisons and map_type() would miss such
      // types.
      f.sql_type_ = out_meta_->getType(st, i) & ~1u;
      f.layout_ = Field::layout_of(f.sql_type_);
      f.sql_sub_type_ = out_meta_->getSubType(st, i);
      f.sql_scale_ = out_meta_->getScale(st, i);
      f.offset_ = out_meta_->getOffset(st, i);
      f.null_offset_ = out_meta_->getNullOffset(st, i);
      f.name_ = out_meta_->getAlias(st, i);
      f.origin_table_ = out_meta_->getRelation(st, i);
      f.origin_column_ = out_meta_->getField(st, i);
      f.required_ = !out_meta_->isNullable(st, i);
      f.type_ = map_type(f.sql_type_, f.sql_sub_type_, f.sql_scale_);
      unsigned length = out_meta_->getLength(st, i);
      if (f.sql_type_ == SQL_TEXT || f.sql_type_ == SQL_VARYING) f.size_ = static_cast<int>(length);
      if (f.type_ == FieldType::ftFMTBcd) {
        // For decimals the size is the number of decimal places: scale -2 gives 2.
        f.size_ = -f.sql_scale_;
        f.precision_ = precision_of(f.sql_type_);
      }
    }
    row_.assign(out_meta_->getMessageLength(st), 0);
  });
}

// A null decided_trace_ means look it up now; a pointer to an empty optional means tracing was
// decided to be off.
void Query::trace() const {
  if (decided_trace_) {
    if (*decided_trace_) (*decided_trace_)->record(connection_->name(), sql_, params_);
  } else if (auto t = SqlTrace::active()) {
    t->record(connection_->name(), sql_, params_);
  }
}

bool Query::reattach_after(const SqlError& e) {
  // Outside a transaction nothing of the statement was committed before
  // the failure (its implicit transaction commits only after it), so it may
  // run again on a new attachment. Inside one, the caller's work is lost
  // with the attachment and the failure is the caller's to handle.
  Connection& conn = connection();
  if (conn.in_transaction() || !is_lost_connection(e)) return false;
  conn.reattach();
  return true;
}

void Query::open() {
  if (active()) return;
  try {
    open_once();
  } catch (const SqlError& e) {
    if (!reattach_after(e)) throw;
    // Outside the try, so a second failure goes to the caller and there is no third attempt.
    open_once();
  }
}

void Query::open_once() {
  Firebird::ITransaction* tra = begin_statement();
  Status status;
  try {
    prepare(tra);
    trace();
    if (!(statement_flags_ & Firebird::IStatement::FLAG_HAS_CURSOR))
      throw SqlError("the statement returns no result set: " + sql_);
    bind_input(tra);
    describe_fields();
    cursor_ = status.call(
        [&](auto* st) { return statement_->openCursor(st, tra, binder_->metadata(), binder_->buffer(), out_meta_, 0); });
    running_ = tra;
    eof_ = false;
    // Fetches the first row. An empty result leaves eof() true while active() is also true, so the
    // query still needs close() to end its transaction.
    next();
  } catch (...) {
    // The cursor is set when the first fetch is what failed. It has to go before end_statement()
    // rolls the implicit transaction back.
    if (cursor_) {
      cursor_->release();
      cursor_ = nullptr;
    }
    running_ = nullptr;
    eof_ = true;
    end_statement(false);
    throw;
  }
}

bool Query::next() {
  if (!cursor_ || eof_) return false;
  int result = row_status().call([&](auto* st) { return cursor_->fetchNext(st, row_.data()); });
  if (result != Firebird::IStatus::RESULT_OK) eof_ = true;
  return !eof_;
}

void Query::close() {
  if (!cursor_) return;
  Status status;
  Firebird::IResultSet* cursor = cursor_;
  // The members are reset first, so the query counts as closed even if a call below throws. The
  // cursor closes before its transaction ends, and a failed close turns the commit into a
  // rollback.
  cursor_ = nullptr;
  running_ = nullptr;
  eof_ = true;
  bool ok = true;
  try {
    status.call([&](auto* st) { cursor->close(st); });
  } catch (const SqlError&) {
    cursor->release();
    ok = false;
  }
  try {
    end_statement(ok);
  } catch (const SqlError& e) {
    // The rows were read; a result set whose attachment went away since
    // has nothing left to commit, and the next statement attaches again.
    if (!is_lost_connection(e)) throw;
  }
}

std::int64_t Query::execute() { return run(true); }

void Query::execute_uncounted() { run(false); }

std::int64_t Query::run(bool count_rows) {
  try {
    return run_once(count_rows);
  } catch (const SqlError& e) {
    if (!reattach_after(e)) throw;
    return run_once(count_rows);
  }
}

std::int64_t Query::run_once(bool count_rows) {
  // An open cursor may own implicit_, which begin_statement() would overwrite; closing first ends
  // that transaction.
  if (cursor_) close();
  Firebird::ITransaction* tra = begin_statement();
  Status& status = row_status();
  std::int64_t affected = 0;
  try {
    prepare(tra);
    trace();
    bind_input(tra);
    Firebird::IMessageMetadata* in_meta = binder_->metadata();
    unsigned char* in = binder_->buffer();
    // A statement with a cursor is opened and closed without fetching a row, and the result is 0.
    if (statement_flags_ & Firebird::IStatement::FLAG_HAS_CURSOR) {
      status.call([&](auto* st) {
        Firebird::IResultSet* rs = statement_->openCursor(st, tra, in_meta, in, nullptr, 0);
        try {
          rs->close(st);
        } catch (...) {
          rs->release();
          throw;
        }
      });
    } else {
      std::vector<unsigned char> out;
      // A statement without a cursor can still return values, as INSERT ... RETURNING does. The
      // engine needs a buffer for them, but they are dropped here.
      if (out_count_) out.assign(status.call([&](auto* st) { return out_meta_->getMessageLength(st); }), 0);
      status.call([&](auto* st) {
        statement_->execute(st, tra, in_meta, in, out_count_ ? out_meta_ : nullptr, out_count_ ? out.data() : nullptr);
      });
      if (count_rows)
        affected = static_cast<std::int64_t>(status.call([&](auto* st) { return statement_->getAffectedRecords(st); }));
    }
  } catch (...) {
    end_statement(false);
    throw;
  }
  // Outside the try, so a failed commit does not reach the handler and end the statement twice.
  // Metadata is marked as changed only after this succeeds.
  end_statement(true);
  if (changes_metadata_) {
    // Inside a transaction the change counts from its commit.
    if (connection_->in_transaction()) connection_->changed_metadata_ = true;
    else detail::metadata_changed();
  }
  return affected;
}

// Blobs are read in the cursor's transaction, so a field's blob must be fetched before close().
Value Query::read_blob(const ISC_QUAD& id) const {
  if (!running_) throw SqlError("blob read outside an open result set");
  Status status;
  std::string bytes;
  Firebird::IBlob* blob = nullptr;
  ISC_QUAD copy = id;
  try {
    status.call([&](auto* st) {
      blob = connection_->attachment()->openBlob(st, running_, &copy, 0, nullptr);
      char buffer[65535];
      for (;;) {
        unsigned got = 0;
        int r = blob->getSegment(st, sizeof buffer, buffer, &got);
        // RESULT_SEGMENT means the buffer took only part of a segment, so both results carry data;
        // any other result ends the loop.
        if (r == Firebird::IStatus::RESULT_OK || r == Firebird::IStatus::RESULT_SEGMENT)
          bytes.append(buffer, got);
        else
          break;
      }
      blob->close(st);
    });
  } catch (...) {
    if (blob) blob->release();
    throw;
  }
  return bytes;
}

// Ignores case, and the first match wins when two columns share a name. The pointer lasts until
// the fields are rebuilt or cleared.
Field* Query::find_field(std::string_view name) {
  for (auto& f : fields_)
    if (equals_no_case(f.name(), name)) return &f;
  return nullptr;
}

Field& Query::field_by_name(std::string_view name) {
  if (Field* f = find_field(name)) return *f;
  throw SqlError("field \"" + std::string(name) + "\" not found");
}

}  // namespace lh::sql
