/*
 * Walks the rows of a table and, on top of that, lists the objects of a database. scan_rows goes
 * from the owned map to pages to slots and hands rows to a callback; read_catalog runs it over the
 * catalog table and turns decoded rows into entries.
 */
#include "platform/jet/catalog.h"

#include "platform/jet/jet_error.h"
#include "platform/jet/row_codec.h"
#include "platform/jet/usage_map.h"

namespace lh::jet {

void scan_rows(const PageReader& pages, const TableDef& table, const std::function<bool(RowLocation, ByteSpan)>& visit) {
  // Row spans point into this buffer, which the next page overwrites or replaces, so visit must
  // copy whatever it wants to keep.
  Page page(kPageSize);
  const auto* file = dynamic_cast<const PageFile*>(&pages);
  for (std::uint32_t n : read_usage_map(pages, table.owned_map)) {
    if (file) file->read_into(n, page.data());
    else page = pages.read(n);
    // Pages in the map that are not this table's data pages are skipped,
    // as mdbtools does; `mdbtool check` reports them.
    if (page[0] != static_cast<std::uint8_t>(PageType::Data) || get_u32(page, 4) != table.page) continue;
    DataPageView v(page);
    for (std::size_t s = 0; s < v.slot_count(); ++s) {
      SlotKind k = v.kind(s);
      // A Pointer slot is passed over because its row turns up in a MovedHere slot; visiting both
      // would return it twice.
      if (k != SlotKind::Live && k != SlotKind::MovedHere) continue;
      // A false from visit ends the whole scan, not just this page.
      if (!visit({n, static_cast<std::uint8_t>(s)}, v.row(s))) return;
    }
  }
}

std::vector<CatalogEntry> read_catalog(const PageReader& pages) {
  if (pages.page_count() <= kCatalogPage) throw JetError("damaged file: no system catalog");
  TableDef t = read_table_def(pages, kCatalogPage);
  const Column* id = t.find_column("Id");
  const Column* name = t.find_column("Name");
  const Column* type = t.find_column("Type");
  const Column* flags = t.find_column("Flags");
  if (!id || !name || !type) throw JetError("damaged file: system catalog lacks Id, Name or Type");
  const Column* parent = t.find_column("ParentId");
  const Column* owner = t.find_column("Owner");
  // The column's position in t.columns is also its position in the decoded row. SIZE_MAX marks an
  // absent optional column, whose entry field then keeps its default.
  auto index_of = [&](const Column* c) { return c ? static_cast<std::size_t>(c - t.columns.data()) : SIZE_MAX; };
  std::size_t iid = index_of(id), iname = index_of(name), itype = index_of(type), iflags = index_of(flags),
              iparent = index_of(parent), iowner = index_of(owner);
  std::vector<CatalogEntry> out;
  auto as_u32 = [](const Value& v) -> std::uint32_t {
    // The cast keeps the low 32 bits, so a stored -2147483648 becomes 0x80000000, the bit
    // is_system tests. Null or a value of another type gives 0.
    auto* i = std::get_if<std::int64_t>(&v);
    return i ? static_cast<std::uint32_t>(*i) : 0;
  };
  scan_rows(pages, t, [&](RowLocation, ByteSpan row) {
    std::vector<Value> v = decode_row(t, row, pages);
    CatalogEntry e;
    e.id = as_u32(v[iid]);
    if (auto* s = std::get_if<std::string>(&v[iname])) e.name = *s;
    if (auto* i = std::get_if<std::int64_t>(&v[itype])) e.type = static_cast<int>(*i);
    if (iflags != SIZE_MAX) e.flags = as_u32(v[iflags]);
    if (iparent != SIZE_MAX) e.parent = as_u32(v[iparent]);
    if (iowner != SIZE_MAX)
      if (auto* b = std::get_if<Bytes>(&v[iowner])) e.owner = *b;
    out.push_back(std::move(e));
    return true;
  });
  return out;
}

}  // namespace lh::jet
