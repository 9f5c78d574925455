/*
 * Lays out an empty database, fills its system tables and adds new tables to an existing one.
 * write_empty_database builds the fixed first pages in memory, with empty system tables and
 * indexes, and writes them together. populate_system_tables then needs that file opened as a
 * Database; it inserts the catalog and access rows and commits them itself. create_table_in works
 * in the caller's transaction and leaves the commit to the caller. It takes the parent, owner and
 * access groups of a new table from rows of the kind populate_system_tables writes.
 */
#include "platform/jet/new_database.h"

#include "platform/jet/catalog.h"
#include "platform/jet/header_page.h"
#include "platform/jet/index_tree.h"
#include "platform/jet/jet_error.h"
#include "platform/jet/table_writer.h"
#include "platform/jet/text_codec.h"
#include "platform/jet/usage_map.h"

namespace lh::jet {

namespace {

// The usage maps of all the system tables share this one page.
constexpr std::uint32_t kMapsPage = 6;
// Pages 0 to 13 are taken: the header, the global map on 1, table definitions on 2 to 5, the maps
// on 6 and index leaves on 7 to 13.
constexpr std::uint32_t kFirstFreePage = 14;
constexpr std::uint32_t kFullAccess = 1048575;

// `size` is given for the Text and Binary columns below; the other types leave it 0.
ColumnSpec col(const char* name, ColumnType type, std::uint16_t size = 0) {
  ColumnSpec c;
  c.name = name;
  c.type = type;
  c.text_chars = size;
  return c;
}

// `page` holds the table definition and also serves as the table's Id in the catalog.
// `logical_order` lists positions in `indexes`, naming each index once.
struct SystemTable {
  const char* name;
  std::uint32_t page;
  std::vector<ColumnSpec> columns;
  std::vector<IndexSpec> indexes;  // each on the empty leaf page it names
  std::vector<std::size_t> logical_order;
};

IndexSpec index(const char* name, std::vector<std::string> columns, std::uint8_t flags, std::uint32_t leaf,
                std::uint8_t kind = 0) {
  IndexSpec i;
  i.name = name;
  i.columns = std::move(columns);
  i.flags = flags;
  i.kind = kind;
  i.first_page = leaf;
  return i;
}

// The system tables as the Jet engine creates them, with their indexes on
// pages 7 to 13 (names sorted within each table, as the engine lists them).
std::vector<SystemTable> system_tables() {
  using T = ColumnType;
  return {
      {"MSysObjects", 2,
       {col("Id", T::Long), col("ParentId", T::Long), col("Name", T::Text, 255), col("Type", T::Integer),
        col("DateCreate", T::DateTime), col("DateUpdate", T::DateTime), col("Owner", T::Binary, 255),
        col("Flags", T::Long), col("Database", T::Memo), col("Connect", T::Memo), col("ForeignName", T::Text, 255),
        col("RmtInfoShort", T::Binary, 255), col("RmtInfoLong", T::OLE), col("Lv", T::OLE), col("LvProp", T::OLE),
        col("LvModule", T::OLE), col("LvExtra", T::OLE)},
       {index("ParentIdName", {"ParentId", "Name"}, kIndexUnique, 7), index("Id", {"Id"}, kIndexUnique, 8, 1)},
       {1, 0}},
      {"MSysACEs", 3,
       {col("ObjectId", T::Long), col("SID", T::Binary, 255), col("ACM", T::Long), col("FInheritable", T::Boolean)},
       {index("ObjectId", {"ObjectId"}, kIndexRequired, 9)},
       {0}},
      {"MSysQueries", 4,
       {col("Attribute", T::Byte), col("Expression", T::Memo), col("Flag", T::Integer), col("LvExtra", T::OLE),
        col("Name1", T::Text, 255), col("Name2", T::Text, 255), col("ObjectId", T::Long), col("Order", T::Binary, 255)},
       {index("ObjectIdAttribute", {"ObjectId", "Attribute", "Order"}, kIndexUnique, 10, 1)},
       {0}},
      {"MSysRelationships", 5,
       {col("ccolumn", T::Long), col("grbit", T::Long), col("icolumn", T::Long), col("szColumn", T::Text, 255),
        col("szObject", T::Text, 255), col("szReferencedColumn", T::Text, 255), col("szReferencedObject", T::Text, 255),
        col("szRelationship", T::Text, 255)},
       {index("szRelationship", {"szRelationship"}, kIndexIgnoreNulls, 11),
        index("szObject", {"szObject"}, kIndexIgnoreNulls, 12),
        index("szReferencedObject", {"szReferencedObject"}, kIndexIgnoreNulls, 13)},
       {1, 2, 0}},
  };
}

std::size_t long_value_columns(const std::vector<ColumnSpec>& cols) {
  std::size_t n = 0;
  for (const auto& c : cols) n += is_long_value(c.type) ? 1 : 0;
  return n;
}

// An inline usage map holding one page.
Bytes map_of_one_page(std::uint32_t page) {
  // The row holds a starting page and, from byte 5, one bit per page from there on. For page 7 the
  // start is 7 and the lowest bit of byte 5 stands for page 7 itself.
  Bytes r(kMapRowLength, 0);
  put_u32(r, 1, page);
  r[5] = 0x01;
  return r;
}

// Appends the map rows of one table to a usage-map page and returns the layout.
NewTableLayout layout_with_maps(Page& maps, std::uint32_t maps_page, std::uint8_t table_type, const std::vector<ColumnSpec>& cols,
                                std::vector<IndexSpec> indexes = {}, std::vector<std::size_t> logical_order = {}) {
  // The rows go in as owned map, free map, one per index, then two per long value column.
  // MSysObjects, with 2 indexes and 7 Memo or OLE columns, thus takes 2 + 2 + 14 = 18 rows. `maps`
  // must already be set up as a data page, and each index must have its `first_page`, since its
  // map starts out holding that leaf.
  NewTableLayout l;
  l.table_type = table_type;
  l.columns = cols;
  Bytes row = empty_reference_map();
  auto add = [&](const Bytes& r) { return RowLocation{maps_page, append_row(maps, r)}; };
  l.owned_map = add(row);
  l.free_map = add(row);
  for (auto& i : indexes) i.map = add(map_of_one_page(i.first_page));
  for (std::size_t i = 0; i < long_value_columns(cols); ++i) {
    // Added in a statement of its own so that its row comes before its partner's; the order in
    // which call arguments are evaluated is not fixed.
    RowLocation used = add(row);
    l.long_value_maps.emplace_back(used, add(row));
  }
  l.indexes = std::move(indexes);
  l.logical_order = std::move(logical_order);
  return l;
}

}  // namespace

void write_empty_database(PageFile& file, double now) {
  Page header = build_header(kCodePageGeneral, kSortGeneral, now);
  Page global(kPageSize);
  init_data_page(global, 1);
  append_row(global, build_global_map(kFirstFreePage));
  append_row(global, Bytes(kMapRowLength, 0));
  Page maps(kPageSize);
  init_data_page(maps, 0);
  std::vector<std::pair<std::uint32_t, Page>> pages;
  for (const auto& t : system_tables()) {
    pages.emplace_back(t.page, build_table_def(layout_with_maps(maps, kMapsPage, 'S', t.columns, t.indexes, t.logical_order)));
    for (const auto& i : t.indexes) pages.emplace_back(i.first_page, empty_index_leaf(t.page));
  }
  // `order` keeps pointers into `pages`, so it is filled once `pages` has stopped growing; a later
  // addition could move the elements.
  std::vector<std::pair<std::uint32_t, const Page*>> order{{0, &header}};
  for (auto& [n, p] : pages) order.emplace_back(n, &p);
  order.emplace_back(kMapsPage, &maps);
  order.emplace_back(1, &global);
  file.write_change(order, false);
}

void populate_system_tables(Database& db, double now) {
  Transaction tx(db.file());
  TableDef objects = read_table_def(tx, kCatalogPage);
  const Bytes engine_owner = {0x65, 0x89}, db_owner = {0x64, 0x8B};
  // Inserts one catalog row, then reads the definition again so that the next insert starts from
  // its current state. The flag goes through a signed 32-bit type because a Long column is signed:
  // a value with the top bit set is stored as negative.
  auto object = [&](std::int64_t id, std::int64_t parent, const char* name, std::int64_t type, const Bytes& owner) {
    insert_row(tx, objects, "MSysObjects",
               {{"Id", id}, {"ParentId", parent}, {"Name", std::string(name)}, {"Type", type},
                {"DateCreate", DateTime{now}}, {"DateUpdate", DateTime{now}}, {"Owner", owner},
                {"Flags", static_cast<std::int64_t>(static_cast<std::int32_t>(kSystemFlag))}});
    objects = read_table_def(tx, kCatalogPage);
  };
  object(0x0F000001, 0x0F000000, "Tables", 3, engine_owner);
  object(0x0F000002, 0x0F000000, "Databases", 3, engine_owner);
  object(0x0F000003, 0x0F000000, "Relationships", 3, engine_owner);
  object(0x10000000, 0x0F000002, "MSysDb", 2, db_owner);
  // These Ids, 2 to 5, are the tables' definition pages; create_table_in numbers its tables the
  // same way.
  for (const auto& t : system_tables()) object(t.page, kTablesContainerId, t.name, 1, engine_owner);

  // The access entries the Jet engine gives the system objects: the admin
  // and user groups' rights on each table and container.
  TableDef aces = read_table_def(tx, 3);
  struct Ace {
    std::int64_t object;
    std::uint8_t sid0, sid1;
    std::int64_t acm;
    bool inherit;
  };
  // `object` is the Id of a catalog row inserted above. The three rows for 0x0F000001, the Tables
  // container, matter later too: create_table_in gives a new table one access row for each SID
  // found there.
  const Ace entries[] = {
      {2, 0x64, 0x8B, 393216, false},          {3, 0x64, 0x8B, 393216, false},
      {4, 0x64, 0x8B, 393216, false},          {5, 0x64, 0x8B, 917504, false},
      {0x0F000001, 0x65, 0x8E, 983294, true},  {0x0F000001, 0x64, 0x8B, 393217, false},
      {0x0F000003, 0x65, 0x8E, 983294, true},  {0x0F000003, 0x64, 0x8B, 393217, false},
      {0x0F000002, 0x64, 0x8B, 393216, false}, {0x10000000, 0x64, 0x8B, 393230, false},
      {0x10000000, 0x65, 0x8B, 14, false},     {4, 0x65, 0x8B, 20, false},
      {5, 0x65, 0x8B, 20, false},              {2, 0x65, 0x8B, 20, false},
      {0x0F000001, 0x65, 0x8B, 1048319, true}, {0x0F000003, 0x65, 0x8B, 1048575, true},
  };
  for (const auto& a : entries) {
    insert_row(tx, aces, "MSysACEs",
               {{"ObjectId", a.object}, {"SID", Bytes{a.sid0, a.sid1}}, {"ACM", a.acm}, {"FInheritable", a.inherit}});
    aces = read_table_def(tx, 3);
  }
  // Fills the empty leaves laid out by write_empty_database, once all rows are in. The other two
  // system tables get no rows, so their leaves stay as they are.
  rebuild_indexes(tx, read_table_def(tx, kCatalogPage));
  rebuild_indexes(tx, read_table_def(tx, 3));
  tx.commit(true);
}

// Some checks throw after pages have been allocated, so the transaction must not be committed when
// this throws. `indexes` is taken by value because the leaf pages are filled in here.
void create_table_in(Transaction& tx, std::string_view name, const std::vector<ColumnSpec>& columns, double now,
                     std::vector<IndexSpec> indexes) {
  std::string n(name);
  if (n.empty() || utf16_length(n) > 64) throw JetError("table name \"" + n + "\" is empty or longer than 64 characters");
  auto catalog = read_catalog(tx);
  for (const auto& e : catalog)
    if (names_equal(e.name, n)) throw JetError("table \"" + n + "\" already exists");
  TableDef objects = read_table_def(tx, kCatalogPage);

  // Allocated first because each index leaf records the page of its table's definition. The
  // definition itself is built last, when the leaves and map rows it points to are known.
  std::uint32_t tdef = allocate_page(tx);
  std::uint32_t maps_page = allocate_page(tx);
  Page& maps = tx.edit(maps_page);
  init_data_page(maps, 0);
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    for (std::size_t k = 0; k < i; ++k)
      if (names_equal(indexes[k].name, indexes[i].name)) throw JetError("index \"" + indexes[i].name + "\" appears twice");
    if (indexes[i].name.empty() || utf16_length(indexes[i].name) > 64)
      throw JetError("index name \"" + indexes[i].name + "\" is empty or longer than 64 characters");
    indexes[i].first_page = allocate_page(tx);
    tx.edit(indexes[i].first_page) = empty_index_leaf(tdef);
    order.push_back(i);
  }
  NewTableLayout layout = layout_with_maps(maps, maps_page, 'N', columns, std::move(indexes), std::move(order));
  tx.edit_last(tdef) = build_table_def(layout);
  // An index is made only if its rows can be written.
  if (auto why = write_refusal_of(read_table_def(tx, tdef), n)) throw JetError(*why);

  // Fallbacks for a catalog that lacks the Tables container or an owner for MSysDb.
  std::uint32_t parent = kTablesContainerId;
  Bytes owner = {0xA6, 0x33};
  for (const auto& e : catalog) {
    if (e.type == 3 && e.name == "Tables") parent = e.id;
    if (e.name == "MSysDb" && !e.owner.empty()) owner = e.owner;
  }
  insert_row(tx, objects, "MSysObjects",
             {{"Id", static_cast<std::int64_t>(tdef)}, {"ParentId", static_cast<std::int64_t>(parent)},
              {"Name", n}, {"Type", std::int64_t{1}}, {"DateCreate", DateTime{now}}, {"DateUpdate", DateTime{now}},
              {"Owner", owner}, {"Flags", std::int64_t{0}}});

  rebuild_indexes(tx, read_table_def(tx, kCatalogPage));

  // Full rights for every group that has rights on the Tables container.
  const CatalogEntry* aces_entry = find_table_entry(catalog, "MSysACEs");
  // Without an MSysACEs table the new table simply gets no access rows.
  if (!aces_entry) return;
  TableDef aces = read_table_def(tx, aces_entry->table_page());
  std::size_t iobj = column_index(aces, "ObjectId", "MSysACEs"), isid = column_index(aces, "SID", "MSysACEs");
  // Collected first and inserted after the scan, so the scan does not run over rows being added.
  std::vector<Bytes> sids;
  scan_rows(tx, aces, [&](RowLocation, ByteSpan row) {
    auto v = decode_row(aces, row, tx);
    auto* id = std::get_if<std::int64_t>(&v[iobj]);
    auto* sid = std::get_if<Bytes>(&v[isid]);
    // The stored Id is signed and may come back negative; the cast makes it comparable with the
    // unsigned `parent`, as -1 becomes 0xFFFFFFFF.
    if (id && sid && static_cast<std::uint32_t>(*id) == parent) sids.push_back(*sid);
    return true;
  });
  for (const auto& sid : sids) {
    insert_row(tx, aces, "MSysACEs",
               {{"ObjectId", static_cast<std::int64_t>(tdef)}, {"SID", sid}, {"ACM", static_cast<std::int64_t>(kFullAccess)},
                {"FInheritable", false}});
    aces = read_table_def(tx, aces_entry->table_page());
  }
  // `aces` was read again after the last insert, so it is current here.
  if (!sids.empty()) rebuild_indexes(tx, aces);
}

}  // namespace lh::jet
