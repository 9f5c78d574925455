/*
 * Carries out the row-level steps of writing to a Jet table, from its definition to the stored
 * bytes. A caller starts with table_for_write, which looks the name up in the catalog and refuses
 * tables whose indexes cannot be maintained; insert_row does not repeat that check. insert_row
 * then encodes the values, asks page_for_row for space, appends the row and adjusts the count, all
 * through one Transaction. pointer_to and live_row work from a row's location back to the slot
 * that points at it, or to its bytes.
 */
#include "platform/jet/table_writer.h"

#include <algorithm>

#include "platform/jet/catalog.h"
#include "platform/jet/index_key.h"
#include "platform/jet/index_pages.h"
#include "platform/jet/jet_error.h"
#include "platform/jet/long_value.h"
#include "platform/jet/text_codec.h"
#include "platform/jet/usage_map.h"

namespace lh::jet {

// Every index of a table written to is kept up to date, so a table is
// written only when each of its indexes can be.
std::optional<std::string> write_refusal_of(const TableDef& t, std::string_view name) {
  const std::string table = "table \"" + std::string(name) + "\"";
  // The header counts must match the descriptors held in the definition, or an index could go
  // stale without being noticed.
  if (t.real_indexes.size() != t.real_index_count || t.indexes.size() != t.index_count)
    return "the indexes of " + table + " are not understood; it is not written to";
  for (std::size_t i = 0; i < t.real_indexes.size(); ++i) {
    const RealIndex& index = t.real_indexes[i];
    if (auto why = unsupported_index_reason(t, index))
      return table + " is not written to: " + index_label(t, i) + " cannot be kept up to date, as " + *why;
  }
  return std::nullopt;
}

std::size_t column_index(const TableDef& t, std::string_view name, std::string_view table) {
  const Column* c = t.find_column(name);
  if (!c) throw JetError("table \"" + std::string(table) + "\" has no column \"" + std::string(name) + "\"");
  // The position is the distance from the first column, so it also indexes a values vector built
  // in column order.
  return static_cast<std::size_t>(c - t.columns.data());
}

// The result points into `cat`, so the vector must outlive it; table_for_write keeps its catalog
// in a local for that reason.
const CatalogEntry* find_table_entry(const std::vector<CatalogEntry>& cat, std::string_view name) {
  for (const auto& e : cat)
    if (e.is_table() && names_equal(e.name, name)) return &e;
  return nullptr;
}

TableDef table_for_write(const PageReader& pages, std::string_view name) {
  auto cat = read_catalog(pages);
  const CatalogEntry* e = find_table_entry(cat, name);
  if (!e) throw JetError("no table \"" + std::string(name) + "\"");
  TableDef t = read_table_def(pages, e->table_page());
  if (auto why = write_refusal_of(t, name)) throw JetError(*why);
  return t;
}

std::uint32_t page_for_row(Transaction& tx, const TableDef& t, std::size_t length, std::uint32_t avoid) {
  auto free = read_usage_map(tx, t.free_map);
  bool last_is_full = false;
  // When the last listed page is `avoid`, no earlier entry is tried: a new page is taken and
  // `avoid` stays in the map.
  if (!free.empty() && free.back() != avoid) {
    std::uint32_t last = free.back();
    Page p = tx.read(last);
    if (p[0] == static_cast<std::uint8_t>(PageType::Data) && get_u32(p, 4) == t.page) {
      if (row_fits(p, length)) return last;
      last_is_full = true;
    }
  }
  // The owned map learns of the new page before the free-space map, so the
  // free-space map never lists a page the table does not own.
  std::uint32_t n = allocate_page(tx);
  init_data_page(tx.edit(n), t.page);
  usage_map_set(tx, t.owned_map, n, true);
  if (last_is_full) usage_map_set(tx, t.free_map, free.back(), false);  // no longer offered
  usage_map_set(tx, t.free_map, n, true);
  return n;
}

void set_row_count(Transaction& tx, const TableDef& t, std::int64_t delta, std::uint32_t autonumber) {
    Page& p = tx.edit_last(t.page);
    std::int64_t count = static_cast<std::int64_t>(get_u32(p, 16)) + delta;
    // The sum is signed 64-bit and clamped, so 0 rows with delta -1 stores 0 instead of wrapping
    // to 4294967295.
    put_u32(p, 16, static_cast<std::uint32_t>(std::max<std::int64_t>(0, count)));
    if (autonumber) put_u32(p, 20, autonumber);
  }

LongValueStore long_store(Transaction& tx, const TableDef& t) {
    // The callback holds references to `tx` and `t`, so it must not outlive either of them.
    return [&tx, &t](const Column& c, const Bytes& data) { return write_long_value(tx, t, c, data, true); };
  }

RowLocation insert_row(Transaction& tx, const TableDef& t, std::string_view table, const NamedValues& named) {
    // Columns the caller does not name stay Null; a column named twice keeps the later value.
    std::vector<Value> values(t.columns.size(), Null{});
    std::vector<bool> given(t.columns.size(), false);
    for (const auto& [name, v] : named) {
      std::size_t i = column_index(t, name, table);
      values[i] = v;
      given[i] = true;
    }
    std::uint32_t autonumber = 0;
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
      // An AutoNumber column given as Null is numbered just like one left out; an explicit value
      // is kept and leaves the stored last number alone.
      if (!t.columns[i].autonumber() || (given[i] && !is_null(values[i]))) continue;
      // Counts on from `t` as it was read, and `t` is not changed here, so each insert needs a
      // definition showing the previous number.
      autonumber = t.last_autonumber + 1;
      values[i] = static_cast<std::int64_t>(autonumber);
    }
    // Encoding comes first because the page search needs the row's final size, and long values are
    // stored through the callback along the way.
    Bytes row = encode_row(t, values, long_store(tx, t));
    std::uint32_t page = page_for_row(tx, t, row.size(), 0);
    std::uint8_t slot = append_row(tx.edit(page), row);
    set_row_count(tx, t, +1, autonumber);
    return {page, slot};
  }

  // The slot holding the overflow pointer to `target`, found through the
  // table's pages (only moved rows need it).
RowLocation pointer_to(const PageReader& pages, const TableDef& t, RowLocation target) {
    for (std::uint32_t n : read_usage_map(pages, t.owned_map)) {
      Page p = pages.read(n);
      if (p[0] != static_cast<std::uint8_t>(PageType::Data) || get_u32(p, 4) != t.page) continue;
      DataPageView v(p);
      for (std::size_t s = 0; s < v.slot_count(); ++s) {
        if (v.kind(s) != SlotKind::Pointer) continue;
        // The view refers to the local page `p`, and a pointer needs four bytes, so shorter rows
        // are passed over.
        ByteSpan r = v.row(s);
        if (r.size() >= 4 && decode_pointer(get_u32(r, 0)) == target) return {n, static_cast<std::uint8_t>(s)};
      }
    }
    throw JetError("damaged file: moved row on page " + std::to_string(target.page) + " has no pointer to it");
  }


LiveRow live_row(const PageReader& pages, const TableDef& t, RowLocation at) {
    if (at.page >= pages.page_count()) throw JetError("no row at page " + std::to_string(at.page));
    Page p = pages.read(at.page);
    if (p[0] != static_cast<std::uint8_t>(PageType::Data) || get_u32(p, 4) != t.page)
      throw JetError("page " + std::to_string(at.page) + " holds no rows of this table");
    DataPageView v(p);
    if (at.slot >= v.slot_count()) throw JetError("no row " + std::to_string(at.slot) + " on page " + std::to_string(at.page));
    SlotKind k = v.kind(at.slot);
    if (k != SlotKind::Live && k != SlotKind::MovedHere)
      throw JetError("row " + std::to_string(at.slot) + " on page " + std::to_string(at.page) + " is deleted or moved");
    ByteSpan r = v.row(at.slot);
    // The bytes are copied out because `p` ends with this call.
    return {Bytes(r.begin(), r.end()), k};
  }

}  // namespace lh::jet
