#include "platform/sqlpacket/sql_resolver.h"

#include "platform/sql/sql_error.h"
#include "platform/sqlpacket/value_conversion.h"

namespace lh::sqlpacket {

namespace {

// Names as stored, quoted, so mixed case and GBK names survive dialect 3.
std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    // A quote inside a name is doubled, so a"b becomes "a""b" and does not end the identifier
    // early.
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

}  // namespace

SqlResolver::SqlResolver(sql::Connection& connection, std::string table, std::vector<packet::FieldDef> fields)
    : connection_(connection), table_(std::move(table)), fields_(std::move(fields)) {}

SqlResolver SqlResolver::for_query(sql::Query& query) {
  if (!query.active()) throw sql::SqlError("the provider's query is not open: " + query.sql());
  std::string table;
  std::vector<packet::FieldDef> fields;
  for (const sql::Field& f : query.fields()) {
    // A field without an origin table, such as an expression, and fields from different tables are
    // both refused, because the target would be ambiguous. The first field sets the table that
    // later ones are compared with.
    if (f.origin_table().empty() || (!table.empty() && f.origin_table() != table))
      throw sql::SqlError("cannot tell which table to update from: " + query.sql());
    table = f.origin_table();
    packet::FieldDef def = to_field_def(f);
    // The definition is rebuilt under the column's own name, so an aliased field still names the
    // real column in the statements.
    fields.push_back(packet::FieldDef::make(f.origin_column(), def.type(), def.size(), def.provider_flags(), def.scale()));
  }
  if (table.empty()) throw sql::SqlError("the provider's query has no fields: " + query.sql());
  return SqlResolver(query.connection(), table, std::move(fields));
}

void SqlResolver::prepare(const packet::DataPacket& delta) {
  packet::check_delta_fields(delta, fields_, table_);
  // One delta is applied in one go, with no chance for the environment to
  // change between its statements.
  *trace_ = sql::SqlTrace::active();
  if (!trace_decided_)
    for (auto& [shape, statement] : statements_) statement->follow_trace(trace_.get());
  trace_decided_ = true;
}

bool SqlResolver::in_transaction() { return connection_.in_transaction(); }
void SqlResolver::begin_transaction() { connection_.start_transaction({}); }
void SqlResolver::commit_transaction() { connection_.commit({}); }
void SqlResolver::rollback_transaction() { connection_.rollback({}); }

const std::string& SqlResolver::column_of(const packet::FieldDef& field) const {
  // Returns the table's spelling, not the delta's, since the database matches quoted names
  // exactly.
  for (const auto& f : fields_)
    if (packet::same_name(f.name(), field.name())) return f.name();
  throw sql::SqlError("table " + table_ + " has no column " + field.name());
}

namespace {

// Sets a statement parameter from a packet value; texts reuse the
// parameter's buffer.
void set_param(sql::Param& param, const packet::FieldDef& field, const packet::Value& value) {
  const sql::FieldType type = to_sql_type(field.type());
  switch (value.kind()) {
    case packet::ValueKind::text: return param.set_text(type, value.as_text());
    case packet::ValueKind::bytes: return param.set_text(type, value.as_bytes());
    case packet::ValueKind::integer: return param.set_plain(type, value.as_integer());
    case packet::ValueKind::floating: return param.set_plain(type, value.as_floating());
    default: return param.set(type, to_sql_value(value));
  }
}

}  // namespace

std::int64_t SqlResolver::apply(const packet::UpdateRow& row, packet::UpdateMode mode) {
  // The statement's shape: its kind, the fields it writes and the fields
  // that locate the row (with whether the old value is null). Rows of one
  // shape share one statement, so its text is built and prepared once.
  std::vector<const packet::FieldChange*>& sets = sets_;
  std::vector<const packet::FieldChange*>& wheres = wheres_;
  sets.clear();
  wheres.clear();
  if (row.kind != packet::UpdateKind::remove) {
    row.set_fields(sets);
    if (row.kind == packet::UpdateKind::modify && sets.empty()) return 1;  // nothing changed: nothing to write
  }
  if (row.kind != packet::UpdateKind::insert) row.where_fields(mode, wheres);

  // Written into a string sized once: it is made for every row.
  shape_.resize(2 + 3 * (sets.size() + wheres.size()));
  char* out = shape_.data();
  *out++ = static_cast<char>(row.kind);
  auto add = [&](const packet::FieldChange* c, bool null) {
    const std::size_t index = static_cast<std::size_t>(c - row.fields.data());
    *out++ = static_cast<char>(index & 0xFF);
    *out++ = static_cast<char>(index >> 8);
    *out++ = null ? 'n' : 'v';
  };
  for (const packet::FieldChange* c : sets) add(c, false);
  *out++ = '|';
  for (const packet::FieldChange* c : wheres) add(c, c->old_value.is_null());

  // A delta's changes mostly come in runs of one shape: the last statement
  // is found without hashing the shape.
  if (!last_statement_ || shape_ != last_shape_) {
    auto& slot = statements_[shape_];
    if (!slot) {
      slot = prepare_statement(row.kind, sets, wheres);
      if (trace_decided_) slot->follow_trace(trace_.get());
    }
    last_statement_ = slot.get();
    last_shape_ = shape_;
  }
  sql::Query& q = *last_statement_;

  std::size_t n = 0;
  for (const packet::FieldChange* c : sets)
    set_param(q.params()[n++], *c->field, c->new_value);
  for (const packet::FieldChange* c : wheres)
    if (!c->old_value.is_null()) set_param(q.params()[n++], *c->field, c->old_value);
  try {
    // The engine counts a successful INSERT ... VALUES as one row, even
    // through a view whose trigger writes nothing; asking would cost a call.
    if (row.kind == packet::UpdateKind::insert) {
      q.execute_uncounted();
      return 1;
    }
    return q.execute();
  } catch (const sql::SqlError& e) {
    throw packet::ResolveError(e.what(), e.gds_code());
  }
}

// Markers are numbered in the order they are written. A changed NAME with the keys CODE and SYSID
// gives UPDATE "DE_LIST" SET "NAME" = :P1 WHERE "CODE" = :P2 AND "SYSID" = :P3; if the old SYSID
// were null, the last term would be "SYSID" IS NULL and there would be no :P3.
std::unique_ptr<sql::Query> SqlResolver::prepare_statement(packet::UpdateKind kind,
                                                           const std::vector<const packet::FieldChange*>& sets,
                                                           const std::vector<const packet::FieldChange*>& wheres) const {
  std::size_t markers = 0;
  auto marker = [&] { return ":P" + std::to_string(++markers); };
  std::string text;
  switch (kind) {
    case packet::UpdateKind::insert: {
      std::string columns, values;
      for (const packet::FieldChange* c : sets) {
        columns += (columns.empty() ? "" : ", ") + quoted(column_of(*c->field));
        values += (values.empty() ? "" : ", ") + marker();
      }
      text = "INSERT INTO " + quoted(table_) + " (" + columns + ") VALUES (" + values + ")";
      break;
    }
    case packet::UpdateKind::modify: {
      std::string assignments;
      for (const packet::FieldChange* c : sets)
        assignments += (assignments.empty() ? "" : ", ") + quoted(column_of(*c->field)) + " = " + marker();
      text = "UPDATE " + quoted(table_) + " SET " + assignments;
      break;
    }
    case packet::UpdateKind::remove: text = "DELETE FROM " + quoted(table_); break;
  }
  std::string where;
  for (const packet::FieldChange* c : wheres) {
    where += where.empty() ? " WHERE " : " AND ";
    where += quoted(column_of(*c->field));
    where += c->old_value.is_null() ? " IS NULL" : " = " + marker();
  }
  auto q = std::make_unique<sql::Query>(connection_);
  q->set_sql(text + where);
  return q;
}

}  // namespace lh::sqlpacket
