#pragma once
// The index page format. Leaves (type 4) hold entries in key order and link
// to their neighbours; a node (type 3) holds, for each child but its last,
// the child's last entry followed by the child's page number (4 bytes, most
// significant first), and names its last child as its tail. A page lists
// where its entries end in a bitmask; entries after the first may leave out
// a prefix they share with it.

#include <cstdint>
#include <vector>

#include "platform/jet/page_file.h"
#include "platform/jet/table_def.h"

namespace lh::jet {

constexpr std::size_t kIndexEntrySpace = kPageSize - 0x1E0;

struct IndexPage {
  PageType type = PageType::IndexLeaf;
  std::uint32_t prev = 0, next = 0, tail = 0;
  std::vector<Bytes> entries;  // whole, prefixes restored
  bool is_leaf() const { return type == PageType::IndexLeaf; }
};

// Reads index page `n` of the table defined on page `table`; throws
// JetError when it is not one.
IndexPage parse_index_page(const PageReader& pages, std::uint32_t n, std::uint32_t table);
Page build_index_page(const IndexPage& page, std::uint32_t table);
// Whether the entries fit on one page.
bool fits_index_page(const std::vector<Bytes>& entries);
// Where to cut entries that overflow one page into runs that each fit: as
// few runs as will do, balanced by the bytes they take (entries differ in
// length, so half their count may still overflow). Returns the start of
// each run and, last, entries.size(); empty if nothing fits.
std::vector<std::size_t> index_page_cuts(const std::vector<Bytes>& entries);

// A node's entry for a child: the child's last entry and its page.
Bytes node_entry(const Bytes& last_entry, std::uint32_t child);
std::uint32_t node_entry_child(const Bytes& node_entry);
// The part of a node entry that compares with leaf entries.
ByteSpan node_entry_bound(const Bytes& node_entry);

// "index "Name"" as messages call the real index `real` of `t`.
std::string index_label(const TableDef& t, std::size_t real);
// Records an index's root page and its number of distinct keys in the
// table definition.
void set_index_root(Transaction& tx, const TableDef& t, const RealIndex& index, std::uint32_t root);
std::uint32_t index_key_count(const PageReader& pages, const TableDef& t, const RealIndex& index);
void set_index_key_count(Transaction& tx, const TableDef& t, const RealIndex& index, std::uint32_t keys);

}  // namespace lh::jet
