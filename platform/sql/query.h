#pragma once
// A SQL query on a connection. Its text carries ":NAME" parameter markers;
// setting a new text rebuilds the parameter list, keeping the type and value
// of parameters whose names occur again. A statement runs in the connection's
// explicit transaction when one is active, otherwise in an implicit one of
// its own that commits when the statement ends (for a result set: on close).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/field.h"
#include "platform/sql/param.h"
#include "platform/sql/sql_markers.h"
#include "platform/sql/sql_trace.h"

namespace Firebird {
class IStatement;
class IResultSet;
class IMessageMetadata;
}  // namespace Firebird

struct GDS_QUAD_t;

namespace lh::sql {

namespace detail {
class InputBinder;
class Status;
}

class Query {
 public:
  explicit Query(Connection& connection);
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Connection& connection() const;

  // Closes the query and replaces its text.
  void set_sql(std::string text);
  const std::string& sql() const { return sql_; }

  ParamList& params() { return params_; }
  const ParamList& params() const { return params_; }
  Param& param(std::string_view name) { return params_.by_name(name); }

  // Runs a statement that returns rows and stands on the first one. A
  // statement without a result set is an error.
  void open();
  // Runs a statement and returns the number of rows it changed.
  std::int64_t execute();
  // The same without the count, which costs one more call into the engine:
  // for a statement whose count is known, such as an INSERT ... VALUES into
  // a table (one row, or an error).
  void execute_uncounted();
  void close();
  bool active() const { return cursor_ != nullptr; }

  // Each statement looks the SQL trace up in the environment, unless its
  // owner looked it up once for a run of statements (a delta's changes):
  // then `decided` holds the answer and must outlive the query's use of
  // it; null goes back to looking up.
  void follow_trace(const std::optional<SqlTrace>* decided) { decided_trace_ = decided; }

  // Moves to the next row; false (and eof) after the last.
  bool next();
  bool eof() const { return eof_; }

  std::vector<Field>& fields() { return fields_; }
  const std::vector<Field>& fields() const { return fields_; }
  Field* find_field(std::string_view name);
  Field& field_by_name(std::string_view name);
  // The current row's message, as each field's layout() describes it; valid
  // until next().
  const unsigned char* current_row() const { return row_.data(); }

 private:
  friend class Field;
  friend class Connection;
  Value read_blob(const GDS_QUAD_t& id) const;
  void detach_from_connection();
  void unprepare();
  void prepare(Firebird::ITransaction* tra);
  Firebird::ITransaction* begin_statement();
  void end_statement(bool success);
  void describe_fields();
  void trace() const;
  const std::optional<SqlTrace>* decided_trace_ = nullptr;
  void bind_input(Firebird::ITransaction* tra);
  // Each runs the statement once more on a new attachment when the first
  // try found the attachment lost outside a transaction.
  std::int64_t run(bool count_rows);
  std::int64_t run_once(bool count_rows);
  void open_once();
  bool reattach_after(const SqlError& e);

  Connection* connection_;
  std::string sql_;
  ParsedSql parsed_;
  ParamList params_;
  Firebird::IStatement* statement_ = nullptr;
  Firebird::IMessageMetadata* out_meta_ = nullptr;
  std::unique_ptr<detail::InputBinder> binder_;
  // One status for the calls made once per row (fetch, execute): getting a
  // fresh one from the client library each time costs an allocation. Made
  // on first use: a query that is only declared must not start the engine,
  // whose lock folder the installation may still choose.
  detail::Status& row_status();
  std::unique_ptr<detail::Status> status_;
  // The parameter of each marker, found by name once per parameter list.
  std::vector<const Param*> per_marker_;
  std::uint64_t per_marker_generation_ = 0;
  bool per_marker_valid_ = false;
  unsigned statement_flags_ = 0;
  bool changes_metadata_ = false;         // a CREATE, ALTER, DROP, ...
  std::uint64_t prepared_generation_ = 0;  // detail::metadata_generation() at the prepare
  unsigned out_count_ = 0;
  Firebird::IResultSet* cursor_ = nullptr;
  Firebird::ITransaction* implicit_ = nullptr;  // owned while a statement runs
  Firebird::ITransaction* running_ = nullptr;   // the transaction of the open cursor
  std::vector<unsigned char> row_;
  std::vector<Field> fields_;
  bool eof_ = true;
};

}  // namespace lh::sql
