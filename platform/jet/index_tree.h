#pragma once
// Index pages: leaves (type 4) hold entries in key order and link to their
// neighbours; a node (type 3) above them holds the last entry of each child
// but the rightmost one, which it names as its tail. A page lists where its
// entries start in a bitmask; entries may share a prefix with the page's
// first entry.
//
// The engine rebuilds an index from its table's rows after every change to
// that table: fine for the system tables it maintains, whose indexes are a
// page or two.

#include <vector>

#include "platform/jet/page_file.h"
#include "platform/jet/table_def.h"

namespace lh::jet {

// Every entry of an index of the table defined on page `table`, in page
// order; throws JetError on a damaged tree.
std::vector<Bytes> read_index_entries(const PageReader& pages, std::uint32_t table, const RealIndex& index);

// The single, empty leaf of a new index.
Page empty_index_leaf(std::uint32_t table);

// The entries an index of `t` should hold for the rows now in the table,
// sorted; throws JetError if the index cannot be maintained or a unique
// index would hold one key twice.
std::vector<Bytes> expected_index_entries(const PageReader& pages, const TableDef& t, const RealIndex& index);

// Rewrites every index of `t` to match its rows. Throws JetError, before
// anything is written, when one of them cannot be maintained.
void rebuild_indexes(Transaction& tx, const TableDef& t);

}  // namespace lh::jet
