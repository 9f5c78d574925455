/*
 * Turns each row of a change log into inserts, updates or removals on one Jet table, and records
 * for each an inverse step that a rollback runs. prepare refreshes the table definition before
 * changes are applied. apply then finds the affected rows through matching, which tries the
 * remembered row places first and otherwise scans the table and rebuilds them. remember and forget
 * keep those places in step with the resolver's own changes.
 */
#include "platform/jet/resolver/jet_resolver.h"

#include "platform/jet/jet_error.h"
#include "platform/jet/resolver/jet_fields.h"
#include "platform/jet/row_codec.h"

namespace lh::jet {

JetResolver::JetResolver(Database& db, std::string table) : db_(db), table_(std::move(table)), def_(db.table(table_)) {}

void JetResolver::prepare(const packet::DataPacket& delta) {
  TableDef now = db_.table(table_);
  // Remembered keys refer to columns by position, so they are dropped when the table has another
  // definition page or column count.
  if (now.page != def_.page || now.columns.size() != def_.columns.size()) remembering_ = false;
  def_ = std::move(now);
  packet::check_delta_fields(delta, packet_fields(def_, {}), table_);
}

void JetResolver::begin_transaction() { undo_.clear(); }
void JetResolver::commit_transaction() { undo_.clear(); }

void JetResolver::rollback_transaction() {
  // The undo steps move rows about: the next change scans afresh.
  remembering_ = false;
  remembered_.clear();
  // Last change first, because each step relies on the row place its own change left behind.
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (*it)();
  undo_.clear();
}

namespace {

// A value as text that tells every two different values apart.
std::string value_text(const Value& v) {
  // The leading digit is the variant's index, so the integer 1 and the text "1" give different
  // keys.
  std::string s(1, static_cast<char>('0' + v.index()));
  auto raw = [&](const void* p, std::size_t n) { s.append(static_cast<const char*>(p), n); };
  if (auto* b = std::get_if<bool>(&v)) s += *b ? '1' : '0';
  else if (auto* i = std::get_if<std::int64_t>(&v)) s += std::to_string(*i);
  else if (auto* d = std::get_if<double>(&v)) raw(d, sizeof *d);
  else if (auto* m = std::get_if<Currency>(&v)) s += std::to_string(m->scaled);
  else if (auto* n = std::get_if<Decimal>(&v)) s += to_string(*n);
  else if (auto* t = std::get_if<DateTime>(&v)) raw(&t->days, sizeof t->days);
  else if (auto* text = std::get_if<std::string>(&v)) s += *text;
  else if (auto* bytes = std::get_if<Bytes>(&v)) raw(bytes->data(), bytes->size());
  else if (auto* g = std::get_if<Guid>(&v)) raw(g->bytes.data(), g->bytes.size());
  return s;
}

// The column number and the separators keep neighbouring values apart: "ab", "c" and "a", "bc"
// give different keys.
std::string key_of(const std::vector<std::size_t>& columns, const std::vector<Value>& values) {
  std::string key;
  for (std::size_t c : columns) key += std::to_string(c) + '\x1f' + value_text(values[c]) + '\x1e';
  return key;
}

}  // namespace

std::string JetResolver::remembered_key(const Record& r) const { return key_of(remembered_columns_, r.values); }

void JetResolver::remember(RowLocation at) {
  if (!remembering_) return;
  // The row is read back so that its key comes from the values as stored, not as they were passed
  // in.
  if (auto r = db_.read_row(table_, at)) remembered_[remembered_key(*r)].push_back(r->location);
}

// Needs the record as it was before the change, since its old values lead to the entry.
void JetResolver::forget(const Record& r) {
  if (!remembering_) return;
  auto it = remembered_.find(remembered_key(r));
  if (it == remembered_.end()) return;
  std::erase(it->second, r.location);
  // An empty list must not stay: matching would take it as a complete answer of no rows and skip
  // the scan.
  if (it->second.empty()) remembered_.erase(it);
}

std::vector<Record> JetResolver::matching(const packet::UpdateRow& row, packet::UpdateMode mode) {
  std::vector<std::size_t> columns;
  // Indexed by column position; only the where columns get a value.
  std::vector<Value> wanted(def_.columns.size());
  for (const packet::FieldChange* f : row.where_fields(mode)) {
    const Column* c = def_.find_column(f->field->name());
    if (!c) throw JetError("table \"" + table_ + "\" has no column \"" + f->field->name() + "\"");
    std::size_t i = static_cast<std::size_t>(c - def_.columns.data());
    columns.push_back(i);
    // Without the coercion a double from the packet would not equal a stored Currency, as
    // different variant alternatives compare unequal.
    wanted[i] = coerce_value(*c, from_packet_value(*c, f->old_value));
  }
  auto matches = [&](const Record& r) {
    for (std::size_t i : columns)
      if (!(r.values[i] == wanted[i])) return false;
    return true;
  };
  const std::string key = key_of(columns, wanted);
  // The places can be used only if they were keyed by these same columns.
  if (remembering_ && columns == remembered_columns_) {
    if (auto it = remembered_.find(key); it != remembered_.end()) {
      std::vector<Record> out;
      for (RowLocation at : it->second) {
        auto r = db_.read_row(table_, at);
        // A row that is gone or changed ends the loop early; the list then comes out short and the
        // scan below takes over.
        if (!r || !matches(*r)) break;
        out.push_back(std::move(*r));
      }
      if (out.size() == it->second.size()) return out;
    }
  }
  // A scan finds the rows and remembers where every row lives.
  std::vector<Record> out;
  remembered_.clear();
  remembered_columns_ = columns;
  remembering_ = true;
  db_.scan(table_, [&](const Record& r) {
    remembered_[key_of(columns, r.values)].push_back(r.location);
    if (matches(r)) out.push_back(r);
    return true;
  });
  return out;
}

NamedValues JetResolver::values_to_set(const packet::UpdateRow& row) const {
  NamedValues out;
  for (const packet::FieldChange* f : row.set_fields()) {
    const Column* c = def_.find_column(f->field->name());
    if (!c) throw JetError("table \"" + table_ + "\" has no column \"" + f->field->name() + "\"");
    // A value the client sends for an AutoNumber column is dropped.
    if (c->autonumber()) continue;
    out.emplace_back(c->name, from_packet_value(*c, f->new_value));
  }
  return out;
}

// Unlike values_to_set this includes AutoNumber columns, so undoing a removal supplies the old
// number too.
NamedValues JetResolver::all_values(const Record& r) const {
  NamedValues out;
  for (std::size_t i = 0; i < def_.columns.size(); ++i) out.emplace_back(def_.columns[i].name, r.values[i]);
  return out;
}

std::int64_t JetResolver::apply(const packet::UpdateRow& row, packet::UpdateMode mode) {
  using packet::UpdateKind;
  if (row.kind == UpdateKind::insert) {
    RowLocation at = db_.insert(table_, values_to_set(row));
    remember(at);
    undo_.push_back([this, at] { db_.remove(table_, at); });
    return 1;
  }
  std::vector<Record> rows = matching(row, mode);
  if (row.kind == UpdateKind::remove) {
    for (const Record& r : rows) {
      db_.remove(table_, r.location);
      forget(r);
      // The values are captured by copy, because the step may run long after `rows` is gone.
      undo_.push_back([this, values = all_values(r)] { db_.insert(table_, values); });
    }
  } else {
    NamedValues changes = values_to_set(row);
    for (const Record& r : rows) {
      // An update may move the row, so the undo step uses the place returned here and not the old
      // one.
      RowLocation at = db_.update(table_, r.location, changes);
      // Forgetting comes first: if key and place are unchanged, the opposite order would erase the
      // entry just added.
      forget(r);
      remember(at);
      undo_.push_back([this, at, values = all_values(r)] { db_.update(table_, at, values); });
    }
  }
  // The count of matched rows, 0 if there were none; the caller judges whether that is an error.
  return static_cast<std::int64_t>(rows.size());
}

}  // namespace lh::jet
