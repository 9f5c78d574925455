#include "platform/jet/database.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>

#include "platform/jet/catalog.h"
#include "platform/jet/ddl.h"
#include "platform/jet/index_update.h"
#include "platform/jet/jet_error.h"
#include "platform/jet/long_value.h"
#include "platform/jet/new_database.h"
#include "platform/jet/page_file.h"
#include "platform/jet/row_codec.h"
#include "platform/jet/table_writer.h"
#include "platform/jet/text_codec.h"
#include "platform/jet/usage_map.h"

namespace lh::jet {

namespace {

// The slot holding the pointer to the moved row at `at`: found through an
// index where the table has one, else by a walk of the table.
RowLocation home_of_moved(const PageReader& pages, const TableDef& t, const std::vector<Value>& values, RowLocation at) {
  if (auto home = home_through_indexes(pages, t, values, at)) return *home;
  return pointer_to(pages, t, at);
}

double now_as_ole_date() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return 25569.0 + static_cast<double>(ms) / 86400000.0;
}

}  // namespace

Database::Database(std::unique_ptr<PageFile> file, HeaderInfo header) : file_(std::move(file)), header_(std::move(header)) {
  file_->set_database_key(header_.database_key);
}
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

const std::string& Database::path() const { return file_->path(); }

Database Database::open(const std::string& path, Access access, const std::string& password) {
  auto file = std::make_unique<PageFile>(path, access == Access::ReadOnly ? PageFile::Mode::ReadOnly : PageFile::Mode::ReadWrite);
  if (file->page_count() < 3) throw JetError("not a Jet database: \"" + path + "\" is too short");
  HeaderInfo h = parse_header(file->read(0));
  if (h.password != password)
    throw JetError(h.password.empty() ? "\"" + path + "\" has no database password" : "wrong database password for \"" + path + "\"");
  Database db(std::move(file), std::move(h));
  read_catalog(*db.file_);  // a file whose catalog does not read is refused at once
  return db;
}

Database Database::create(const std::string& path) {
  double now = now_as_ole_date();
  {
    auto file = std::make_unique<PageFile>(path, PageFile::Mode::CreateNew);
    write_empty_database(*file, now);
  }
  Database db = open(path);
  populate_system_tables(db, now);
  return db;
}

std::vector<std::string> Database::table_names(bool include_system) const {
  std::vector<std::string> out;
  for (const auto& e : read_catalog(*file_))
    if (e.is_table() && (include_system || !e.is_system())) out.push_back(e.name);
  return out;
}

bool Database::has_table(std::string_view name) const { return find_table_entry(read_catalog(*file_), name) != nullptr; }

TableDef Database::table(std::string_view name) const {
  auto cat = read_catalog(*file_);
  const CatalogEntry* e = find_table_entry(cat, name);
  if (!e) throw JetError("no table \"" + std::string(name) + "\" in \"" + path() + "\"");
  return read_table_def(*file_, e->table_page());
}

std::vector<Column> Database::columns(std::string_view t) const { return table(t).columns; }

bool Database::has_column(std::string_view t, std::string_view column) const { return table(t).find_column(column) != nullptr; }

void Database::scan(std::string_view name, const std::function<bool(const Record&)>& visit) const {
  TableDef t = table(name);
  Record r;
  scan_rows(*file_, t, [&](RowLocation at, ByteSpan row) {
    r.location = at;
    r.values = decode_row(t, row, *file_);
    return visit(r);
  });
}

std::vector<Record> Database::read_all(std::string_view name) const {
  std::vector<Record> out;
  scan(name, [&](const Record& r) {
    out.push_back(r);
    return true;
  });
  return out;
}

std::optional<Record> Database::read_row(std::string_view name, RowLocation at) const {
  TableDef t = table(name);
  for (int hop = 0; hop < 2; ++hop) {
    if (at.page == 0 || at.page >= file_->page_count()) return std::nullopt;
    Page p = file_->read(at.page);
    if (p[0] != static_cast<std::uint8_t>(PageType::Data) || get_u32(p, 4) != t.page) return std::nullopt;
    DataPageView v(p);
    if (at.slot >= v.slot_count()) return std::nullopt;
    SlotKind k = v.kind(at.slot);
    if (k == SlotKind::Deleted) return std::nullopt;
    if (k == SlotKind::Pointer) {
      if (v.row(at.slot).size() < 4) return std::nullopt;
      at = decode_pointer(get_u32(v.row(at.slot), 0));
      continue;
    }
    return Record{at, decode_row(t, v.row(at.slot), *file_)};
  }
  return std::nullopt;
}

std::vector<Record> Database::find(std::string_view name, std::string_view column, const Value& value) const {
  TableDef t = table(name);
  std::size_t i = column_index(t, column, name);
  const Column& c = t.columns[i];
  // Text longer than the column cannot be stored, so it matches nothing.
  if ((c.type == ColumnType::Text) && std::holds_alternative<std::string>(value) &&
      utf16_length(std::get<std::string>(value)) > c.max_chars())
    return {};
  Value wanted = coerce_value(c, value);
  std::vector<Record> out;
  scan(name, [&](const Record& r) {
    if (r.values[i] == wanted) out.push_back(r);
    return true;
  });
  return out;
}

std::optional<std::string> Database::write_refusal(std::string_view name) const {
  TableDef t = table(name);
  if (auto why = file_->write_refusal()) return why;
  return write_refusal_of(t, name);
}

RowLocation Database::insert(std::string_view name, const NamedValues& values) {
  Transaction tx(*file_);
  TableDef t = table_for_write(tx, name);
  RowLocation at = insert_row(tx, t, name, values);
  if (!t.real_indexes.empty()) update_indexes(tx, t, std::nullopt, IndexedRow{decode_row(t, live_row(tx, t, at).bytes, tx), at});
  tx.commit(sync_);
  return at;
}

RowLocation Database::update(std::string_view name, RowLocation at, const NamedValues& changes) {
  Transaction tx(*file_);
  TableDef t = table_for_write(tx, name);
  auto old = live_row(tx, t, at);
  std::vector<Value> values = decode_row(t, old.bytes, tx);
  // Indexes name a moved row by its home slot, which an update keeps.
  std::optional<IndexedRow> before;
  if (!t.real_indexes.empty()) before = IndexedRow{values, old.kind == SlotKind::MovedHere ? home_of_moved(tx, t, values, at) : at};
  std::vector<bool> changed(t.columns.size(), false);
  for (const auto& [col, v] : changes) {
    std::size_t i = column_index(t, col, name);
    values[i] = v;
    changed[i] = true;
  }
  // Long values that did not change keep their stored field; changed ones
  // are stored anew, and their old LVAL rows are freed once the row no
  // longer needs them (after it is written, in page order too).
  std::vector<Bytes> replaced;
  LongValueStore store = [&](const Column& c, const Bytes& data) {
    std::size_t i = static_cast<std::size_t>(&c - t.columns.data());
    ByteSpan old_field = raw_field(t, old.bytes, c);
    if (!changed[i] && !old_field.empty()) return Bytes(old_field.begin(), old_field.end());
    if (!old_field.empty()) replaced.emplace_back(old_field.begin(), old_field.end());
    return write_long_value(tx, t, c, data, true);
  };
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    if (!changed[i] || !is_null(values[i]) || !is_long_value(t.columns[i].type)) continue;
    ByteSpan old_field = raw_field(t, old.bytes, t.columns[i]);
    if (!old_field.empty()) replaced.emplace_back(old_field.begin(), old_field.end());
  }
  Bytes row = encode_row(t, values, store);
  auto finish = [&] {
    for (const Bytes& f : replaced) free_long_value(tx, f);
    if (before) update_indexes(tx, t, before, IndexedRow{decode_row(t, row, tx), before->home});
    tx.commit(sync_);
  };
  std::uint16_t flags = old.kind == SlotKind::MovedHere ? kSlotMoved : 0;
  Page current = tx.read(at.page);
  if (row.size() <= old.bytes.size()) {
    Bytes padded = encode_row(t, values, [&](const Column& c, const Bytes&) {
      return Bytes(raw_field(t, row, c).begin(), raw_field(t, row, c).end());
    }, old.bytes.size());
    replace_row(tx.edit(at.page), at.slot, padded, flags);
    finish();
    return at;
  }
  if (row.size() - old.bytes.size() <= DataPageView(current).free_space()) {
    replace_row(tx.edit(at.page), at.slot, row, flags);
    finish();
    return at;
  }
  // The row no longer fits its page: store it elsewhere as a moved row and
  // leave a pointer in the original slot. Written so that a crash in
  // between leaves the row readable: the new copy first, then the old copy
  // of an already moved row is deleted, then the pointer is set.
  std::uint32_t page = page_for_row(tx, t, row.size(), at.page);
  std::uint8_t slot = append_row(tx.edit(page), row, kSlotMoved);
  RowLocation moved{page, slot};
  Bytes pointer(4);
  put_u32(pointer, 0, encode_pointer(moved));
  if (old.kind == SlotKind::MovedHere) {
    RowLocation origin = before ? before->home : pointer_to(tx, t, at);
    set_slot_flags(tx.edit(at.page), at.slot, kSlotDeleted);
    replace_row(tx.edit(origin.page), origin.slot, pointer, kSlotPointer);
  } else {
    if (old.bytes.size() < 4 && DataPageView(current).free_space() < 4 - old.bytes.size())
      throw JetError("row too short to leave a pointer and its page is full");
    replace_row(tx.edit(at.page), at.slot, pointer, kSlotPointer);
  }
  finish();
  return moved;
}

void Database::remove(std::string_view name, RowLocation at) {
  Transaction tx(*file_);
  TableDef t = table_for_write(tx, name);
  auto old = live_row(tx, t, at);
  // A moved row: its data first, then the pointer, so a crash in between
  // leaves a pointer to a deleted row, which every reader skips. Its long
  // values are freed after the row, so a torn delete never leaves a live
  // row whose memo is gone.
  // The row's values for its index entries, read while its long values live.
  std::optional<IndexedRow> before;
  if (!t.real_indexes.empty()) before = IndexedRow{decode_row(t, old.bytes, tx), at};
  std::optional<RowLocation> origin;
  if (old.kind == SlotKind::MovedHere) origin = before ? home_of_moved(tx, t, before->values, at) : pointer_to(tx, t, at);
  if (before && origin) before->home = *origin;
  set_slot_flags(tx.edit(at.page), at.slot, kSlotDeleted);
  if (origin) set_slot_flags(tx.edit(origin->page), origin->slot, kSlotDeleted);
  for (const auto& c : t.columns) {
    if (!is_long_value(c.type)) continue;
    ByteSpan f = raw_field(t, old.bytes, c);
    if (!f.empty()) free_long_value(tx, f);
  }
  set_row_count(tx, t, -1, 0);
  if (before) update_indexes(tx, t, before, std::nullopt);
  tx.commit(sync_);
}

void Database::create_table(std::string_view name, const std::vector<ColumnSpec>& specs, const std::vector<IndexSpec>& indexes) {
  Transaction tx(*file_);
  create_table_in(tx, name, specs, now_as_ole_date(), indexes);
  tx.commit(sync_);
}

void Database::execute(std::string_view sql) {
  Statement s = parse_statement(sql);
  if (auto* ct = std::get_if<CreateTable>(&s)) create_table(ct->name, ct->columns, ct->indexes);
}

}  // namespace lh::jet
