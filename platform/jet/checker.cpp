/*
 * Checks a database file for contradictions and returns them as text, catching damage where it can
 * so that later parts are still examined. The catalog leads to the tables, and each table to its
 * definition, maps, rows and indexes. Along the way pages are claimed for their users in one
 * shared record, which is finally compared with the global usage map, so that comparison has to
 * come last.
 */
#include "platform/jet/checker.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/jet/catalog.h"
#include "platform/jet/index_key.h"
#include "platform/jet/index_tree.h"
#include "platform/jet/jet_error.h"
#include "platform/jet/page_file.h"
#include "platform/jet/row_codec.h"
#include "platform/jet/usage_map.h"

namespace lh::jet {

namespace {

class Checker {
public:
  explicit Checker(const PageFile& pages) : pages_(pages) {}

  std::vector<std::string> run() {
    // Claiming the fixed pages first means a table that later claims one of them is reported as a
    // clash.
    claim(0, "the header");
    claim(1, "the global usage map");
    std::vector<CatalogEntry> catalog;
    try {
      catalog = read_catalog(pages_);
    } catch (const JetError& e) {
      fault(std::string("system catalog: ") + e.what());
      // Without the catalog no table can be found, so there is nothing further to walk.
      return faults_;
    }
    for (const auto& e : catalog)
      if (e.is_table()) check_table(e);
    check_global_map();
    return faults_;
  }

private:
  void fault(std::string text) { faults_.push_back(std::move(text)); }

  // The first owner stays on record. If page 7 belongs to table "A" and "B" claims it, one fault
  // is added and "A" remains; a repeated claim by the same owner is silent.
  void claim(std::uint32_t page, const std::string& owner) {
    auto [it, fresh] = owners_.emplace(page, owner);
    if (!fresh && it->second != owner) fault("page " + std::to_string(page) + " is used by both " + it->second + " and " + owner);
  }

  void claim_map(RowLocation map, const std::string& owner) {
    claim_shared(map.page);
    try {
      Page p = pages_.read(map.page);
      ByteSpan r = DataPageView(p).row(map.slot);
      // A map row starting with 1 lists bitmap pages as 4-byte numbers after that byte, with 0 for
      // an unused place. A 9-byte row thus yields two, at offsets 1 and 5.
      if (!r.empty() && r[0] == 1)
        for (std::size_t i = 1; i + 4 <= r.size(); i += 4)
          if (std::uint32_t bp = get_u32(r, i)) claim(bp, owner + " (usage bitmap)");
    } catch (const JetError& e) {
      fault(owner + ": usage map: " + e.what());
    }
  }

  // Usage-map pages hold the maps of several tables.
  void claim_shared(std::uint32_t page) { owners_.emplace(page, "usage maps"); }

  void check_table(const CatalogEntry& e) {
    std::string who = "table \"" + e.name + "\"";
    TableDef t;
    try {
      t = read_table_def(pages_, e.table_page());
    } catch (const JetError& err) {
      fault(who + ": " + err.what());
      return;
    }
    for (std::uint32_t p : t.pages) claim(p, who);
    claim_map(t.owned_map, who);
    claim_map(t.free_map, who);
    std::vector<std::uint32_t> owned, free;
    try {
      owned = read_usage_map(pages_, t.owned_map);
      free = read_usage_map(pages_, t.free_map);
    } catch (const JetError& err) {
      fault(who + ": " + err.what());
      // The row and index checks below rely on both maps, so the table is given up here.
      return;
    }
    std::set<std::uint32_t> owned_set(owned.begin(), owned.end());
    for (std::uint32_t p : free)
      if (!owned_set.count(p)) fault(who + ": free-space map lists page " + std::to_string(p) + " that the table does not own");
    for (const auto& lv : t.long_value_maps) {
      claim_map(lv.used, who);
      claim_map(lv.free, who);
      try {
        for (std::uint32_t p : read_usage_map(pages_, lv.used)) claim(p, who + " (long values)");
      } catch (const JetError& err) {
        fault(who + ": long-value map: " + err.what());
      }
    }
    std::uint64_t rows = 0;
    std::map<std::uint32_t, int> moved_targets;  // encoded location -> pointers seen (-1: target without pointer yet)
    std::set<std::uint32_t> moved_rows, pointer_targets;
    for (std::uint32_t n : owned) {
      std::string where = who + ", page " + std::to_string(n);
      claim(n, who);
      Page p = pages_.read(n);
      if (p[0] != static_cast<std::uint8_t>(PageType::Data) || get_u32(p, 4) != t.page) {
        fault(where + ": listed in the table's map but not one of its data pages");
        // Rows on such a page stay out of the count, just as scan_rows leaves them out.
        continue;
      }
      try {
        DataPageView v(p);
        // Compares the free space stored at offset 2 with what the view works out from the page.
        if (get_u16(p, 2) != v.free_space())
          fault(where + ": free-space field says " + std::to_string(get_u16(p, 2)) + ", the page has " + std::to_string(v.free_space()));
        for (std::size_t s = 0; s < v.slot_count(); ++s) {
          RowLocation at{n, static_cast<std::uint8_t>(s)};
          SlotKind k = v.kind(s);
          if (k == SlotKind::Deleted) continue;
          if (k == SlotKind::Pointer) {
            // A pointer is not counted as a row; the row it leads to is counted in its own slot,
            // so a moved row adds one, not two.
            ByteSpan r = v.row(s);
            if (r.size() < 4) {
              fault(where + ": overflow pointer in row " + std::to_string(s) + " too short");
              continue;
            }
            RowLocation to = decode_pointer(get_u32(r, 0));
            if (!owned_set.count(to.page)) fault(where + ": row " + std::to_string(s) + " points outside the table");
            // insert reports false when an earlier pointer already led to this location.
            if (!pointer_targets.insert(encode_pointer(to)).second) fault(where + ": two pointers to one moved row");
            continue;
          }
          ++rows;
          // Moved rows and pointer targets share one encoding, page above the low 8 bits and slot
          // in them, so page 5, row 3 is 0x503 in both sets.
          if (k == SlotKind::MovedHere) moved_rows.insert(encode_pointer(at));
          try {
            // The decoded values are dropped; the call is made for the error it throws. Catching
            // it per row lets the remaining rows on the page be checked.
            decode_row(t, v.row(s), pages_);
          } catch (const JetError& err) {
            fault(where + ", row " + std::to_string(s) + ": " + err.what());
          }
        }
      } catch (const JetError& err) {
        fault(where + ": " + err.what());
      }
    }
    // A pointer may come before or after its target in page order, so the two sets are compared
    // only once all pages are read, and in both directions.
    for (std::uint32_t m : moved_rows)
      if (!pointer_targets.count(m))
        fault(who + ": moved row on page " + std::to_string(m >> 8) + " has no pointer to it");
    for (std::uint32_t m : pointer_targets)
      if (!moved_rows.count(m))
        fault(who + ": pointer to page " + std::to_string(m >> 8) + " row " + std::to_string(m & 0xFF) + " finds no moved row");
    if (rows != t.row_count)
      fault(who + ": definition says " + std::to_string(t.row_count) + " rows, the pages hold " + std::to_string(rows));
    for (std::size_t i = 0; i < t.real_indexes.size(); ++i) check_index(t, i, who);
  }

  // An index's pages are its own, and it holds exactly the entries its
  // rows give (when this engine can compute them).
  void check_index(const TableDef& t, std::size_t i, const std::string& who) {
    const RealIndex& index = t.real_indexes[i];
    std::string where = who + ", index " + std::to_string(i);
    // Faults use the number of the real index unless a logical index refers to it; with several,
    // the last name is used.
    for (const auto& l : t.indexes)
      if (l.real_index == i) where = who + ", index \"" + l.name + "\"";
    claim_map(index.map, where);
    std::vector<Bytes> stored;
    try {
      for (std::uint32_t p : read_usage_map(pages_, index.map)) claim(p, where);
      stored = read_index_entries(pages_, t.page, index);
    } catch (const JetError& err) {
      fault(where + ": " + err.what());
      return;
    }
    // Equal neighbours count as sorted, so duplicate entries pass this test.
    if (!std::is_sorted(stored.begin(), stored.end())) fault(where + ": entries are out of order");
    IndexContents expected;
    try {
      expected = expected_index_contents(pages_, t, index);
    } catch (const JetError&) {
      return;  // keys this engine does not compute: structure checked only
    }
    std::size_t rows_give = expected.entries.size() + expected.unkeyed.size();
    // Equal totals let the matching below run one way only: once every expected entry has used up
    // a stored one, the leftovers number exactly as many as the unkeyed rows.
    if (stored.size() != rows_give) {
      fault(where + ": holds " + std::to_string(stored.size()) + " entries, the rows give " + std::to_string(rows_give));
      return;
    }
    // Rows whose keys are not computed here must still be named once each.
    auto differs = [&](const Bytes& e) {
      fault(where + ": the entry for page " + std::to_string(entry_location(e).page) + ", row " +
            std::to_string(entry_location(e).slot) + " differs from what its row gives");
    };
    // A multiset uses up duplicates one at a time; in a plain set, one stored entry could satisfy
    // two expected ones.
    std::multiset<Bytes> unmatched(stored.begin(), stored.end());
    for (const Bytes& e : expected.entries) {
      auto it = unmatched.find(e);
      // Only the first difference is reported for an index.
      if (it == unmatched.end()) return differs(e);
      unmatched.erase(it);
    }
    std::multiset<RowLocation> unkeyed(expected.unkeyed.begin(), expected.unkeyed.end());
    for (const Bytes& e : unmatched) {
      // The key bytes of these rows are unknown, so a leftover entry is matched by the row
      // location it carries.
      auto it = unkeyed.find(entry_location(e));
      if (it == unkeyed.end()) return differs(e);
      unkeyed.erase(it);
    }
  }

  void check_global_map() {
    try {
      for (const auto& [page, owner] : owners_) {
        // A page past the end gets its own fault and is not looked up in the global map as well.
        if (page >= pages_.page_count()) {
          fault(owner + ": page " + std::to_string(page) + " lies beyond the end of the file");
          continue;
        }
        if (page != 0 && global_map_says_free(pages_, page))
          fault("page " + std::to_string(page) + " (" + owner + ") is in use but the global usage map marks it free");
      }
    } catch (const JetError& err) {
      fault(std::string("global usage map: ") + err.what());
    }
  }

  const PageFile& pages_;
  // Ordered by page number, so the faults of the final comparison come out in page order.
  std::map<std::uint32_t, std::string> owners_;
  std::vector<std::string> faults_;
};

}  // namespace

// A new Checker for each call starts with no claims or faults. An empty result means none of the
// checks found anything to report.
std::vector<std::string> check_database(const Database& db) { return Checker(db.file()).run(); }

}  // namespace lh::jet
