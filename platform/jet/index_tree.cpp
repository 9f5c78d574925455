/*
 * Reads whole index trees, works out the entries a table's rows should give, and rebuilds a tree
 * from them. A rebuild computes and checks the sorted entries before it touches a page, packs them
 * into leaves and stacks node levels on top until a level has one page, the root. All changes stay
 * in the caller's transaction. The TableDef passed in is not updated, so read it again afterwards,
 * as the root may have moved.
 */
#include "platform/jet/index_tree.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/jet/catalog.h"
#include "platform/jet/data_page.h"
#include "platform/jet/index_key.h"
#include "platform/jet/index_pages.h"
#include "platform/jet/jet_error.h"
#include "platform/jet/row_codec.h"
#include "platform/jet/usage_map.h"

namespace lh::jet {

namespace {

// Entries cut into page-sized groups, in order.
std::vector<std::vector<Bytes>> pack(const std::vector<Bytes>& entries) {
  // Starting with one group gives an index without entries its single empty leaf. Sizes are
  // counted whole, although a page may leave out shared prefixes, so a group can take less room
  // than reckoned.
  std::vector<std::vector<Bytes>> pages(1);
  std::size_t used = 0;
  for (const Bytes& e : entries) {
    if (used + e.size() > kIndexEntrySpace) {
      pages.emplace_back();
      used = 0;
    }
    pages.back().push_back(e);
    used += e.size();
  }
  return pages;
}

// Each entry is compared just with the one before it, so the input must be sorted: keys A, A, B
// count as 2.
std::uint32_t distinct_keys(const std::vector<Bytes>& entries) {
  std::uint32_t keys = 0;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (i == 0 || !std::ranges::equal(entry_key(entries[i]), entry_key(entries[i - 1]))) ++keys;
  return keys;
}

// One page of a level being built: its number, content and last entry.
struct Built {
  std::uint32_t page;
  IndexPage content;
  Bytes last;
};

// Pages of one level, linked to their neighbours.
void link(std::vector<Built>& level) {
  for (std::size_t i = 0; i < level.size(); ++i) {
    level[i].content.prev = i ? level[i - 1].page : 0;
    level[i].content.next = i + 1 < level.size() ? level[i + 1].page : 0;
  }
}

// The nodes above `children`: each lists its children but the last, which
// is its tail.
std::vector<Built> node_level(Transaction& tx, const std::vector<Built>& children) {
  // The newest child is held as the open node's tail and becomes an entry when the next child
  // arrives: A, B, C leave entries for A and B, and tail C. If that entry does not fit, the old
  // child stays the tail and the new one opens another node, possibly with no entries at all.
  std::vector<Built> nodes;
  std::size_t used = 0;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const Built& c = children[i];
    if (!nodes.empty()) {
      Built& open = nodes.back();
      Bytes previous = node_entry(open.last, open.content.tail);
      if (used + previous.size() <= kIndexEntrySpace) {
        used += previous.size();
        open.content.entries.push_back(std::move(previous));
        open.content.tail = c.page;
        open.last = c.last;
        continue;
      }
    }
    Built n{allocate_index_page(tx), {}, c.last};
    n.content.type = PageType::IndexNode;
    n.content.tail = c.page;
    nodes.push_back(std::move(n));
    used = 0;
  }
  link(nodes);
  return nodes;
}

}  // namespace

Page empty_index_leaf(std::uint32_t table) { return build_index_page(IndexPage{}, table); }

std::vector<Bytes> read_index_entries(const PageReader& pages, std::uint32_t table, const RealIndex& index) {
  std::set<std::uint32_t> seen;
  auto visit = [&](std::uint32_t n) {
    if (!seen.insert(n).second) throw JetError("damaged file: index pages form a loop");
    return parse_index_page(pages, n, table);
  };
  // Go down by the first child to the leftmost leaf; a node without entries has just its tail to
  // follow.
  IndexPage ip = visit(index.first_page);
  while (!ip.is_leaf()) ip = visit(ip.entries.empty() ? ip.tail : node_entry_child(ip.entries.front()));
  std::vector<Bytes> out;
  for (;;) {
    for (auto& e : ip.entries) out.push_back(std::move(e));
    if (ip.next == 0) break;
    ip = visit(ip.next);
    if (!ip.is_leaf()) throw JetError("damaged file: index leaf chain reaches a node page");
  }
  return out;
}

IndexContents expected_index_contents(const PageReader& pages, const TableDef& t, const RealIndex& index) {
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
  IndexContents out;
  scan_rows(pages, t, [&](RowLocation at, ByteSpan row) {
    if (auto home = home_of.find(at); home != home_of.end()) at = home->second;
    std::vector<Value> values = decode_row(t, row, pages);
    // A key that cannot be computed is noted and the scan goes on. A row that yields no entry goes
    // into neither list.
    try {
      if (auto e = row_index_entry(t, index, values, at)) out.entries.push_back(std::move(*e));
    } catch (const JetError& e) {
      if (out.unkeyed.empty()) out.first_failure = e.what();
      out.unkeyed.push_back(at);
    }
    return true;
  });
  // Rows arrive in scan order; sorting brings equal keys together, which the duplicate check and
  // distinct_keys rely on.
  std::sort(out.entries.begin(), out.entries.end());
  return out;
}

std::vector<Bytes> expected_index_entries(const PageReader& pages, const TableDef& t, const RealIndex& index) {
  // In sorted entries a repeated key shows up between neighbours. Null keys may repeat even in a
  // unique index.
  IndexContents c = expected_index_contents(pages, t, index);
  if (!c.unkeyed.empty()) throw JetError(c.first_failure);
  if (index.unique())
    for (std::size_t i = 1; i < c.entries.size(); ++i)
      if (std::ranges::equal(entry_key(c.entries[i]), entry_key(c.entries[i - 1])) && !is_null_key(index, entry_key(c.entries[i])))
        throw JetError("a unique index of this table would hold the same key twice");
  return std::move(c.entries);
}

void rebuild_index(Transaction& tx, const TableDef& t, std::size_t real) {
  const RealIndex& index = t.real_indexes.at(real);
  std::vector<Bytes> entries = expected_index_entries(tx, t, index);
  auto groups = pack(entries);
  std::vector<std::uint32_t> old_pages = read_usage_map(tx, index.map);
  Page old_root = tx.read(index.first_page);
  // Rewriting in place would strand further pages of the index, so its map may list no page but
  // the root. An empty map also passes, and the root is then added to it.
  bool alone = old_pages.empty() || (old_pages.size() == 1 && old_pages[0] == index.first_page);
  if (groups.size() == 1 && old_root[0] == static_cast<std::uint8_t>(PageType::IndexLeaf) && alone) {
    // One leaf before and after: rewrite it where it is.
    IndexPage leaf;
    leaf.entries = std::move(groups[0]);
    tx.edit(index.first_page) = build_index_page(leaf, t.page);
    if (old_pages.empty()) usage_map_set(tx, index.map, index.first_page, true);
  } else {
    std::vector<Built> level;
    for (auto& g : groups) {
      // `last` is copied here because the next line moves the group away.
      Built b{allocate_index_page(tx), {}, g.empty() ? Bytes{} : g.back()};
      b.content.entries = std::move(g);
      level.push_back(std::move(b));
    }
    link(level);
    std::vector<std::uint32_t> new_pages;
    for (;;) {
      for (const Built& b : level) {
        tx.edit(b.page) = build_index_page(b.content, t.page);
        new_pages.push_back(b.page);
      }
      if (level.size() == 1) break;
      level = node_level(tx, level);
    }
    for (std::uint32_t n : new_pages) usage_map_set(tx, index.map, n, true);
    // `old_pages` was read before the new pages were marked, so this gives up just the former
    // tree.
    for (std::uint32_t n : old_pages) {
      usage_map_set(tx, index.map, n, false);
      release_page(tx, n);
    }
    set_index_root(tx, t, index, level.front().page);
  }
  set_index_key_count(tx, t, index, distinct_keys(entries));
}

void rebuild_indexes(Transaction& tx, const TableDef& t) {
  // A refusal of any index throws before the transaction commits, so
  // nothing is written.
  if (t.real_indexes.size() != t.real_index_count) throw JetError("the index descriptors of this table are not understood");
  // Each index is rebuilt once from its own root, so roots moved for earlier ones do no harm to
  // `t` here.
  for (std::size_t i = 0; i < t.real_indexes.size(); ++i) rebuild_index(tx, t, i);
}

}  // namespace lh::jet
