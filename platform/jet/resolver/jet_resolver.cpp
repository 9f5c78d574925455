#include "platform/jet/resolver/jet_resolver.h"

#include "platform/jet/jet_error.h"
#include "platform/jet/resolver/jet_fields.h"
#include "platform/jet/row_codec.h"

namespace lh::jet {

JetResolver::JetResolver(Database& db, std::string table) : db_(db), table_(std::move(table)), def_(db.table(table_)) {}

void JetResolver::prepare(const packet::DataPacket& delta) {
  def_ = db_.table(table_);
  packet::check_delta_fields(delta, packet_fields(def_, {}), table_);
}

void JetResolver::begin_transaction() { undo_.clear(); }
void JetResolver::commit_transaction() { undo_.clear(); }

void JetResolver::rollback_transaction() {
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (*it)();
  undo_.clear();
}

std::vector<Record> JetResolver::matching(const packet::UpdateRow& row, packet::UpdateMode mode) const {
  struct Condition {
    std::size_t column;
    Value value;
  };
  std::vector<Condition> where;
  for (const packet::FieldChange* f : row.where_fields(mode)) {
    const Column* c = def_.find_column(f->field->name());
    if (!c) throw JetError("table \"" + table_ + "\" has no column \"" + f->field->name() + "\"");
    where.push_back({static_cast<std::size_t>(c - def_.columns.data()), coerce_value(*c, from_packet_value(*c, f->old_value))});
  }
  std::vector<Record> out;
  db_.scan(table_, [&](const Record& r) {
    for (const auto& w : where)
      if (!(r.values[w.column] == w.value)) return true;
    out.push_back(r);
    return true;
  });
  return out;
}

NamedValues JetResolver::values_to_set(const packet::UpdateRow& row) const {
  NamedValues out;
  for (const packet::FieldChange* f : row.set_fields()) {
    const Column* c = def_.find_column(f->field->name());
    if (!c) throw JetError("table \"" + table_ + "\" has no column \"" + f->field->name() + "\"");
    if (c->autonumber()) continue;
    out.emplace_back(c->name, from_packet_value(*c, f->new_value));
  }
  return out;
}

NamedValues JetResolver::all_values(const Record& r) const {
  NamedValues out;
  for (std::size_t i = 0; i < def_.columns.size(); ++i) out.emplace_back(def_.columns[i].name, r.values[i]);
  return out;
}

std::int64_t JetResolver::apply(const packet::UpdateRow& row, packet::UpdateMode mode) {
  using packet::UpdateKind;
  if (row.kind == UpdateKind::insert) {
    RowLocation at = db_.insert(table_, values_to_set(row));
    undo_.push_back([this, at] { db_.remove(table_, at); });
    return 1;
  }
  std::vector<Record> rows = matching(row, mode);
  if (row.kind == UpdateKind::remove) {
    for (const Record& r : rows) {
      db_.remove(table_, r.location);
      undo_.push_back([this, values = all_values(r)] { db_.insert(table_, values); });
    }
  } else {
    NamedValues changes = values_to_set(row);
    for (const Record& r : rows) {
      RowLocation at = db_.update(table_, r.location, changes);
      undo_.push_back([this, at, values = all_values(r)] { db_.update(table_, at, values); });
    }
  }
  return static_cast<std::int64_t>(rows.size());
}

}  // namespace lh::jet
