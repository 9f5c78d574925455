#include "platform/jet/index_tree.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/jet/catalog.h"
#include "platform/jet/data_page.h"
#include "platform/jet/index_key.h"
#include "platform/jet/jet_error.h"
#include "platform/jet/row_codec.h"
#include "platform/jet/usage_map.h"

namespace lh::jet {

namespace {

constexpr std::size_t kMaskStart = 0x1B;
constexpr std::size_t kEntriesStart = 0x1E0;
constexpr std::size_t kEntrySpace = kPageSize - kEntriesStart;
constexpr std::size_t kMaxKey = 510;

std::uint32_t get_be32(ByteSpan d, std::size_t off) {
  return (std::uint32_t{d[off]} << 24) | (std::uint32_t{d[off + 1]} << 16) | (std::uint32_t{d[off + 2]} << 8) | d[off + 3];
}

struct IndexPage {
  std::uint8_t type = 0;
  std::uint32_t prev = 0, next = 0, tail = 0;
  std::vector<Bytes> entries;
};

IndexPage parse_index_page(const PageReader& pages, std::uint32_t n, std::uint32_t table) {
  if (n == 0 || n >= pages.page_count()) throw JetError("damaged file: index page " + std::to_string(n) + " lies outside the file");
  Page p = pages.read(n);
  IndexPage ip;
  ip.type = p[0];
  if (ip.type != static_cast<std::uint8_t>(PageType::IndexLeaf) && ip.type != static_cast<std::uint8_t>(PageType::IndexNode))
    throw JetError("damaged file: page " + std::to_string(n) + " is not an index page");
  if (get_u32(p, 4) != table) throw JetError("damaged file: index page " + std::to_string(n) + " belongs to another table");
  ip.prev = get_u32(p, 12);
  ip.next = get_u32(p, 16);
  ip.tail = get_u32(p, 20);
  std::size_t prefix = get_u16(p, 24);
  std::size_t start = kEntriesStart;
  for (std::size_t bit = 1; bit <= kEntrySpace; ++bit) {
    if (!((p[kMaskStart + bit / 8] >> (bit % 8)) & 1)) continue;
    std::size_t end = kEntriesStart + bit;
    Bytes e;
    if (!ip.entries.empty()) {
      if (prefix > ip.entries.front().size()) throw JetError("damaged file: index page " + std::to_string(n) + " has a prefix longer than its first entry");
      e.assign(ip.entries.front().begin(), ip.entries.front().begin() + static_cast<std::ptrdiff_t>(prefix));
    }
    e.insert(e.end(), p.begin() + static_cast<std::ptrdiff_t>(start), p.begin() + static_cast<std::ptrdiff_t>(end));
    ip.entries.push_back(std::move(e));
    start = end;
  }
  return ip;
}

std::uint32_t child_of(const Bytes& node_entry) {
  if (node_entry.size() < 8) throw JetError("damaged file: index node entry too short");
  return get_be32(node_entry, node_entry.size() - 4);
}

Page build_index_page(PageType type, std::uint32_t table, const std::vector<Bytes>& entries, std::uint32_t prev,
                      std::uint32_t next, std::uint32_t tail) {
  Page p(kPageSize, 0);
  p[0] = static_cast<std::uint8_t>(type);
  p[1] = 0x01;
  put_u32(p, 4, table);
  put_u32(p, 12, prev);
  put_u32(p, 16, next);
  put_u32(p, 20, tail);
  p[26] = type == PageType::IndexNode ? 1 : 0;
  std::size_t at = 0;
  for (const Bytes& e : entries) {
    std::copy(e.begin(), e.end(), p.begin() + static_cast<std::ptrdiff_t>(kEntriesStart + at));
    at += e.size();
    p[kMaskStart + at / 8] |= static_cast<std::uint8_t>(1u << (at % 8));
  }
  put_u16(p, 2, static_cast<std::uint16_t>(kEntrySpace - at));
  return p;
}

// Entries cut into page-sized groups, in order.
std::vector<std::vector<Bytes>> pack(const std::vector<Bytes>& entries) {
  std::vector<std::vector<Bytes>> pages(1);
  std::size_t used = 0;
  for (const Bytes& e : entries) {
    if (used + e.size() > kEntrySpace) {
      pages.emplace_back();
      used = 0;
    }
    pages.back().push_back(e);
    used += e.size();
  }
  return pages;
}

std::string index_label(const TableDef& t, std::size_t real) {
  for (const auto& l : t.indexes)
    if (l.real_index == real) return "index \"" + l.name + "\"";
  return "index " + std::to_string(real);
}

void patch_definition(Transaction& tx, const TableDef& t, const RealIndex& index, std::uint32_t root, std::uint32_t keys) {
  if (index.descriptor_offset + 52 > kPageSize || index.count_offset + 12 > kPageSize)
    throw JetError("the index descriptors of this table lie beyond its first definition page; not supported");
  Page& d = tx.edit_last(t.page);
  put_u32(d, index.descriptor_offset + 38, root);
  put_u32(d, index.count_offset + 4, keys);
}

void rebuild_index(Transaction& tx, const TableDef& t, std::size_t real) {
  const RealIndex& index = t.real_indexes[real];
  std::vector<Bytes> entries = expected_index_entries(tx, t, index);
  std::uint32_t keys = 0;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (i == 0 || !std::ranges::equal(entry_key(entries[i]), entry_key(entries[i - 1]))) ++keys;

  auto leaves = pack(entries);
  std::vector<std::uint32_t> old_pages = read_usage_map(tx, index.map);
  Page old_root = tx.read(index.first_page);
  bool alone = old_pages.empty() || (old_pages.size() == 1 && old_pages[0] == index.first_page);
  if (leaves.size() == 1 && old_root[0] == static_cast<std::uint8_t>(PageType::IndexLeaf) && alone) {
    // One leaf before and after: rewrite it where it is.
    tx.edit(index.first_page) = build_index_page(PageType::IndexLeaf, t.page, leaves[0], 0, 0, 0);
    if (old_pages.empty()) usage_map_set(tx, index.map, index.first_page, true);
    patch_definition(tx, t, index, index.first_page, keys);
    return;
  }
  std::vector<Bytes> node;
  std::vector<std::uint32_t> leaf_pages;
  for (std::size_t i = 0; i < leaves.size(); ++i) leaf_pages.push_back(allocate_page(tx));
  for (std::size_t i = 0; i + 1 < leaves.size(); ++i) {
    Bytes e = leaves[i].back();
    for (int s = 24; s >= 0; s -= 8) e.push_back(static_cast<std::uint8_t>(leaf_pages[i] >> s));
    node.push_back(std::move(e));
  }
  std::size_t node_bytes = 0;
  for (const auto& e : node) node_bytes += e.size();
  if (node_bytes > kEntrySpace)
    throw JetError(index_label(t, real) + " would need more than two levels of pages; not supported");
  for (std::size_t i = 0; i < leaves.size(); ++i)
    tx.edit(leaf_pages[i]) = build_index_page(PageType::IndexLeaf, t.page, leaves[i], i ? leaf_pages[i - 1] : 0,
                                             i + 1 < leaves.size() ? leaf_pages[i + 1] : 0, 0);
  std::uint32_t root = leaf_pages.front();
  std::vector<std::uint32_t> new_pages = leaf_pages;
  if (leaves.size() > 1) {
    root = allocate_page(tx);
    tx.edit(root) = build_index_page(PageType::IndexNode, t.page, node, 0, 0, leaf_pages.back());
    new_pages.push_back(root);
  }
  for (std::uint32_t n : new_pages) usage_map_set(tx, index.map, n, true);
  for (std::uint32_t n : old_pages) {
    usage_map_set(tx, index.map, n, false);
    release_page(tx, n);
  }
  patch_definition(tx, t, index, root, keys);
}

}  // namespace

Page empty_index_leaf(std::uint32_t table) { return build_index_page(PageType::IndexLeaf, table, {}, 0, 0, 0); }

std::vector<Bytes> read_index_entries(const PageReader& pages, std::uint32_t table, const RealIndex& index) {
  std::set<std::uint32_t> seen;
  auto visit = [&](std::uint32_t n) {
    if (!seen.insert(n).second) throw JetError("damaged file: index pages form a loop");
    return parse_index_page(pages, n, table);
  };
  IndexPage ip = visit(index.first_page);
  while (ip.type == static_cast<std::uint8_t>(PageType::IndexNode))
    ip = visit(ip.entries.empty() ? ip.tail : child_of(ip.entries.front()));
  std::vector<Bytes> out;
  for (;;) {
    for (auto& e : ip.entries) out.push_back(std::move(e));
    if (ip.next == 0) break;
    ip = visit(ip.next);
    if (ip.type != static_cast<std::uint8_t>(PageType::IndexLeaf)) throw JetError("damaged file: index leaf chain reaches a node page");
  }
  return out;
}

std::vector<Bytes> expected_index_entries(const PageReader& pages, const TableDef& t, const RealIndex& index) {
  if (auto why = unsupported_index_reason(t, index))
    throw JetError("an index of this table cannot be maintained: " + *why);
  // An index names a moved row by its home slot, the one holding the
  // pointer to where the row now lives.
  std::map<RowLocation, RowLocation> home_of;
  for (std::uint32_t n : read_usage_map(pages, t.owned_map)) {
    Page p = pages.read(n);
    if (p[0] != static_cast<std::uint8_t>(PageType::Data) || get_u32(p, 4) != t.page) continue;
    DataPageView v(p);
    for (std::size_t s = 0; s < v.slot_count(); ++s)
      if (v.kind(s) == SlotKind::Pointer && v.row(s).size() >= 4)
        home_of[decode_pointer(get_u32(v.row(s), 0))] = {n, static_cast<std::uint8_t>(s)};
  }
  std::vector<Bytes> entries;
  scan_rows(pages, t, [&](RowLocation at, ByteSpan row) {
    if (auto home = home_of.find(at); home != home_of.end()) at = home->second;
    std::vector<Value> values = decode_row(t, row, pages);
    if (index.ignores_nulls() && all_key_columns_null(t, index, values)) return true;
    Bytes e = index_entry(t, index, values, at);
    if (e.size() - 4 > kMaxKey) throw JetError("an index key is longer than Jet's 510 bytes; not supported");
    entries.push_back(std::move(e));
    return true;
  });
  std::sort(entries.begin(), entries.end());
  if (index.unique())
    for (std::size_t i = 1; i < entries.size(); ++i)
      if (std::ranges::equal(entry_key(entries[i]), entry_key(entries[i - 1])))
        throw JetError("a unique index of this table would hold the same key twice");
  return entries;
}

void rebuild_indexes(Transaction& tx, const TableDef& t) {
  // A refusal of any index throws before the transaction commits, so
  // nothing is written.
  if (t.real_indexes.size() != t.real_index_count) throw JetError("the index descriptors of this table are not understood");
  for (std::size_t i = 0; i < t.real_indexes.size(); ++i) rebuild_index(tx, t, i);
}

}  // namespace lh::jet
