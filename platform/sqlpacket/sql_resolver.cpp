#include "platform/sqlpacket/sql_resolver.h"

#include "platform/sql/sql_error.h"
#include "platform/sqlpacket/value_conversion.h"

namespace lh::sqlpacket {

namespace {

// Names as stored, quoted, so mixed case and GBK names survive dialect 3.
std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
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
    if (f.origin_table().empty() || (!table.empty() && f.origin_table() != table))
      throw sql::SqlError("cannot tell which table to update from: " + query.sql());
    table = f.origin_table();
    packet::FieldDef def = to_field_def(f);
    fields.push_back(packet::FieldDef::make(f.origin_column(), def.type(), def.size(), def.provider_flags(), def.scale()));
  }
  if (table.empty()) throw sql::SqlError("the provider's query has no fields: " + query.sql());
  return SqlResolver(query.connection(), table, std::move(fields));
}

void SqlResolver::prepare(const packet::DataPacket& delta) { packet::check_delta_fields(delta, fields_, table_); }

bool SqlResolver::in_transaction() { return connection_.in_transaction(); }
void SqlResolver::begin_transaction() { connection_.start_transaction({}); }
void SqlResolver::commit_transaction() { connection_.commit({}); }
void SqlResolver::rollback_transaction() { connection_.rollback({}); }

const std::string& SqlResolver::column_of(const packet::FieldDef& field) const {
  for (const auto& f : fields_)
    if (packet::same_name(f.name(), field.name())) return f.name();
  throw sql::SqlError("table " + table_ + " has no column " + field.name());
}

sql::Query& SqlResolver::statement(const std::string& text) {
  auto& slot = statements_[text];
  if (!slot) {
    slot = std::make_unique<sql::Query>(connection_);
    slot->set_sql(text);
  }
  return *slot;
}

std::int64_t SqlResolver::apply(const packet::UpdateRow& row, packet::UpdateMode mode) {
  std::string text;
  std::vector<std::pair<const packet::FieldDef*, const packet::Value*>> bound;
  auto bind = [&](const packet::FieldChange* c, const packet::Value& v) {
    bound.emplace_back(c->field, &v);
    return ":P" + std::to_string(bound.size());
  };
  auto where_clause = [&] {
    std::string where;
    for (const packet::FieldChange* c : row.where_fields(mode)) {
      where += where.empty() ? " WHERE " : " AND ";
      where += quoted(column_of(*c->field));
      where += c->old_value.is_null() ? " IS NULL" : " = " + bind(c, c->old_value);
    }
    return where;
  };

  switch (row.kind) {
    case packet::UpdateKind::insert: {
      std::string columns, values;
      for (const packet::FieldChange* c : row.set_fields()) {
        columns += (columns.empty() ? "" : ", ") + quoted(column_of(*c->field));
        values += (values.empty() ? "" : ", ") + bind(c, c->current());
      }
      text = "INSERT INTO " + quoted(table_) + " (" + columns + ") VALUES (" + values + ")";
      break;
    }
    case packet::UpdateKind::modify: {
      std::string sets;
      for (const packet::FieldChange* c : row.set_fields()) {
        if (!c->changed()) continue;
        sets += (sets.empty() ? "" : ", ") + quoted(column_of(*c->field)) + " = " + bind(c, c->new_value);
      }
      if (sets.empty()) return 1;  // nothing changed: nothing to write
      text = "UPDATE " + quoted(table_) + " SET " + sets + where_clause();
      break;
    }
    case packet::UpdateKind::remove: text = "DELETE FROM " + quoted(table_) + where_clause(); break;
  }

  sql::Query& q = statement(text);
  for (std::size_t i = 0; i < bound.size(); ++i)
    q.params()[i].set(to_sql_type(bound[i].first->type()), to_sql_value(*bound[i].second));
  try {
    return q.execute();
  } catch (const sql::SqlError& e) {
    throw packet::ResolveError(e.what(), e.gds_code());
  }
}

}  // namespace lh::sqlpacket
