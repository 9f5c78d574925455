#include "platform/jet/index_update.h"

#include <algorithm>
#include <set>

#include "platform/jet/data_page.h"
#include "platform/jet/index_key.h"
#include "platform/jet/index_pages.h"
#include "platform/jet/index_tree.h"
#include "platform/jet/jet_error.h"
#include "platform/jet/usage_map.h"

namespace lh::jet {

namespace {

// Thrown inside this file for the cases left to a rebuild.
struct NeedsRebuild {};

constexpr std::size_t kMaxDepth = 16;

struct Step {
  std::uint32_t page;
  IndexPage content;
  std::size_t child = 0;  // nodes: the entry followed, or entries.size() for the tail
};

bool before_or_at(const Bytes& entry, ByteSpan bound) {
  return !std::lexicographical_compare(bound.begin(), bound.end(), entry.begin(), entry.end());
}

// The pages from an index's root down to the leaf where `entry` belongs.
std::vector<Step> path_to(const PageReader& pages, const TableDef& t, const RealIndex& index, const Bytes& entry) {
  std::vector<Step> path;
  std::set<std::uint32_t> seen;
  std::uint32_t n = index.first_page;
  for (;;) {
    if (!seen.insert(n).second || path.size() == kMaxDepth) throw JetError("damaged file: index pages form a loop");
    Step s{n, parse_index_page(pages, n, t.page)};
    if (s.content.is_leaf()) {
      path.push_back(std::move(s));
      return path;
    }
    const auto& es = s.content.entries;
    while (s.child < es.size() && !before_or_at(entry, node_entry_bound(es[s.child]))) ++s.child;
    n = s.child < es.size() ? node_entry_child(es[s.child]) : s.content.tail;
    path.push_back(std::move(s));
  }
}

class IndexEditor {
public:
  IndexEditor(Transaction& tx, const TableDef& t, std::size_t real)
      : tx_(tx), t_(t), real_(real), index_(t.real_indexes[real]) {}

  void insert(const Bytes& entry) {
    std::vector<Step> path = descend(entry);
    Step& leaf = path.back();
    auto& es = leaf.content.entries;
    auto pos = std::lower_bound(es.begin(), es.end(), entry);
    if (pos != es.end() && *pos == entry) return;
    std::size_t at = static_cast<std::size_t>(pos - es.begin());
    bool equal_before = neighbour_has_key(leaf, at, -1, entry), equal_after = neighbour_has_key(leaf, at, 0, entry);
    if ((equal_before || equal_after) && index_.unique() && !is_null_key(index_, entry_key(entry)))
      throw JetError("the unique " + index_label(t_, real_) + " already holds this key; the row is not written");
    es.insert(pos, entry);
    write(path, path.size() - 1);
    if (!equal_before && !equal_after) add_keys(+1);
  }

  void remove(const Bytes& entry) {
    std::vector<Step> path = descend(entry);
    Step& leaf = path.back();
    auto& es = leaf.content.entries;
    auto pos = std::lower_bound(es.begin(), es.end(), entry);
    if (pos == es.end() || *pos != entry) throw NeedsRebuild{};  // the index lacked it: make it whole again
    std::size_t at = static_cast<std::size_t>(pos - es.begin());
    bool was_last = at + 1 == es.size();
    bool equal_before = neighbour_has_key(leaf, at, -1, entry), equal_after = neighbour_has_key(leaf, at, +1, entry);
    es.erase(pos);
    if (es.empty() && path.size() > 1) throw NeedsRebuild{};
    write(path, path.size() - 1);
    if (was_last && !es.empty()) raise_bound(path, es.back());
    if (!equal_before && !equal_after) add_keys(-1);
  }

private:
  std::vector<Step> descend(const Bytes& entry) { return path_to(tx_, t_, index_, entry); }

  // Whether the entry next to position `at` of the leaf (offset -1: the one
  // before, 0 or +1: the one after, as positions count before or after an
  // erase) has the key of `entry`; looks into the neighbouring leaf at an edge.
  bool neighbour_has_key(const Step& leaf, std::size_t at, int offset, const Bytes& entry) {
    const auto& es = leaf.content.entries;
    const Bytes* other = nullptr;
    IndexPage beside;
    std::ptrdiff_t i = static_cast<std::ptrdiff_t>(at) + offset;
    if (i >= 0 && i < static_cast<std::ptrdiff_t>(es.size())) {
      other = &es[static_cast<std::size_t>(i)];
    } else {
      std::uint32_t n = i < 0 ? leaf.content.prev : leaf.content.next;
      if (n == 0) return false;
      beside = parse_index_page(tx_, n, t_.page);
      if (beside.entries.empty()) return false;
      other = i < 0 ? &beside.entries.back() : &beside.entries.front();
    }
    return std::ranges::equal(entry_key(*other), entry_key(entry));
  }

  // Writes page `level` of the path, splitting it when it overflows.
  void write(std::vector<Step>& path, std::size_t level) {
    Step& s = path[level];
    if (fits_index_page(s.content.entries)) {
      tx_.edit(s.page) = build_index_page(s.content, t_.page);
      return;
    }
    // Every run but the last moves to a new page before this one; this page
    // keeps the last run and with it its last entry, so the entry above it
    // stays as it is.
    std::vector<std::size_t> cuts = index_page_cuts(s.content.entries);
    if (cuts.empty()) throw NeedsRebuild{};
    std::vector<Bytes> entries = std::move(s.content.entries);
    std::vector<std::uint32_t> pages;
    for (std::size_t r = 0; r + 2 < cuts.size(); ++r) pages.push_back(allocate_index_page(tx_));
    if (s.content.prev != 0) put_u32(tx_.edit(s.content.prev), 16, pages.front());
    std::vector<Bytes> separators;
    for (std::size_t r = 0; r < pages.size(); ++r) {
      IndexPage run;
      run.type = s.content.type;
      run.prev = r == 0 ? s.content.prev : pages[r - 1];
      run.next = r + 1 < pages.size() ? pages[r + 1] : s.page;
      auto first = entries.begin() + static_cast<std::ptrdiff_t>(cuts[r]);
      auto end = entries.begin() + static_cast<std::ptrdiff_t>(cuts[r + 1]);
      Bytes bound;
      if (s.content.is_leaf()) {
        run.entries.assign(first, end);
        bound = run.entries.back();
      } else {
        // A node run's last entry becomes its tail.
        run.entries.assign(first, end - 1);
        run.tail = node_entry_child(*(end - 1));
        ByteSpan b = node_entry_bound(*(end - 1));
        bound.assign(b.begin(), b.end());
      }
      tx_.edit(pages[r]) = build_index_page(run, t_.page);
      usage_map_set(tx_, index_.map, pages[r], true);
      separators.push_back(node_entry(bound, pages[r]));
    }
    s.content.entries.assign(entries.begin() + static_cast<std::ptrdiff_t>(cuts[cuts.size() - 2]), entries.end());
    s.content.prev = pages.back();
    tx_.edit(s.page) = build_index_page(s.content, t_.page);
    if (level == 0) {
      IndexPage root;
      root.type = PageType::IndexNode;
      root.entries = std::move(separators);
      root.tail = s.page;
      if (!fits_index_page(root.entries)) throw NeedsRebuild{};
      std::uint32_t root_page = allocate_index_page(tx_);
      tx_.edit(root_page) = build_index_page(root, t_.page);
      usage_map_set(tx_, index_.map, root_page, true);
      set_index_root(tx_, t_, index_, root_page);
      return;
    }
    Step& parent = path[level - 1];
    parent.content.entries.insert(parent.content.entries.begin() + static_cast<std::ptrdiff_t>(parent.child),
                                  std::make_move_iterator(separators.begin()), std::make_move_iterator(separators.end()));
    write(path, level - 1);
  }

  // The leaf's last entry is now `last`: the first node above that lists
  // this branch (rather than naming it as its tail) gets the new bound.
  void raise_bound(std::vector<Step>& path, const Bytes& last) {
    for (std::size_t level = path.size() - 1; level-- > 0;) {
      Step& s = path[level];
      if (s.child == s.content.entries.size()) continue;
      Bytes& e = s.content.entries[s.child];
      e = node_entry(last, node_entry_child(e));
      if (!fits_index_page(s.content.entries)) throw NeedsRebuild{};
      tx_.edit(s.page) = build_index_page(s.content, t_.page);
      return;
    }
  }

  void add_keys(int delta) {
    std::uint32_t keys = index_key_count(tx_, t_, index_);
    if (delta < 0 && keys == 0) return;
    set_index_key_count(tx_, t_, index_, keys + static_cast<std::uint32_t>(delta));
  }

  Transaction& tx_;
  const TableDef& t_;
  std::size_t real_;
  const RealIndex& index_;
};

// The entry the index holds for a row: computed from its values, or, when
// a key cannot be computed (a character without known weight that an
// older writer put there), found by the row's place.
std::optional<Bytes> stored_entry(const PageReader& pages, const TableDef& t, const RealIndex& index, const IndexedRow& row) {
  try {
    return row_index_entry(t, index, row.values, row.home);
  } catch (const JetError&) {
    for (auto& e : read_index_entries(pages, t.page, index))
      if (entry_location(e) == row.home) return e;
    return std::nullopt;
  }
}

}  // namespace

namespace {

// The row `moved` is the target of the overflow pointer in `home`.
bool points_to(const PageReader& pages, const TableDef& t, RowLocation home, RowLocation moved) {
  if (home.page == 0 || home.page >= pages.page_count()) return false;
  Page p = pages.read(home.page);
  if (p[0] != static_cast<std::uint8_t>(PageType::Data) || get_u32(p, 4) != t.page) return false;
  DataPageView v(p);
  return home.slot < v.slot_count() && v.kind(home.slot) == SlotKind::Pointer && v.row(home.slot).size() >= 4 &&
         decode_pointer(get_u32(v.row(home.slot), 0)) == moved;
}

// Looks among one index's entries of the row's key, on the leaf the key
// starts on and those after it.
std::optional<RowLocation> home_in_index(const PageReader& pages, const TableDef& t, const RealIndex& index,
                                         const std::vector<Value>& values, RowLocation moved) {
  std::optional<Bytes> lowest;
  try {
    lowest = row_index_entry(t, index, values, RowLocation{0, 0});
  } catch (const JetError&) {
    return std::nullopt;
  }
  if (!lowest) return std::nullopt;
  ByteSpan key = entry_key(*lowest);
  IndexPage leaf = std::move(path_to(pages, t, index, *lowest).back().content);
  auto at = std::lower_bound(leaf.entries.begin(), leaf.entries.end(), *lowest);
  std::set<std::uint32_t> seen;
  for (;;) {
    for (; at != leaf.entries.end(); ++at) {
      if (!std::ranges::equal(entry_key(*at), key)) return std::nullopt;
      if (points_to(pages, t, entry_location(*at), moved)) return entry_location(*at);
    }
    if (leaf.next == 0 || !seen.insert(leaf.next).second) return std::nullopt;
    leaf = parse_index_page(pages, leaf.next, t.page);
    at = leaf.entries.begin();
  }
}

}  // namespace

std::optional<RowLocation> home_through_indexes(const PageReader& pages, const TableDef& t, const std::vector<Value>& values,
                                                RowLocation moved) {
  for (const RealIndex& index : t.real_indexes)
    if (auto home = home_in_index(pages, t, index, values, moved)) return home;
  return std::nullopt;
}

void update_indexes(Transaction& tx, const TableDef& t, const std::optional<IndexedRow>& before,
                    const std::optional<IndexedRow>& after) {
  if (t.real_indexes.size() != t.real_index_count) throw JetError("the index descriptors of this table are not understood");
  for (std::size_t i = 0; i < t.real_indexes.size(); ++i) {
    const RealIndex& index = t.real_indexes[i];
    if (auto why = unsupported_index_reason(t, index)) throw JetError(index_label(t, i) + " cannot be maintained: " + *why);
    if (after && index.required())
      for (const auto& ic : index.columns)
        if (const Column* c = t.column_by_number(ic.number); c && is_null(after->values.at(static_cast<std::size_t>(c - t.columns.data()))))
          throw JetError(index_label(t, i) + " needs a value in column \"" + c->name + "\"; the row is not written");
    std::optional<Bytes> old_entry = before ? stored_entry(tx, t, index, *before) : std::nullopt;
    std::optional<Bytes> new_entry = after ? row_index_entry(t, index, after->values, after->home) : std::nullopt;
    if (old_entry == new_entry) continue;
    // Each index is edited from the definition as it now stands: an
    // earlier split may have moved its root.
    TableDef now = read_table_def(tx, t.page);
    IndexEditor editor(tx, now, i);
    try {
      if (old_entry) editor.remove(*old_entry);
      if (new_entry) editor.insert(*new_entry);
    } catch (const NeedsRebuild&) {
      rebuild_index(tx, read_table_def(tx, t.page), i);
    }
  }
}

}  // namespace lh::jet
