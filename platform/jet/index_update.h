#pragma once
// Keeps a table's indexes in step with one row change by editing the index
// pages in place: the leaf that holds (or is to hold) the entry is
// rewritten, split in two when it overflows, and the nodes above it follow.
// Cases an in-place edit does not handle (a leaf left empty, a node entry
// that no longer fits) rebuild that one index from the table's rows.

#include <optional>
#include <vector>

#include "platform/jet/data_page.h"
#include "platform/jet/page_file.h"
#include "platform/jet/table_def.h"

namespace lh::jet {

// A row as its index entries see it: its values in column order and its
// home slot (where an index finds it; for a moved row the slot holding the
// pointer to it).
struct IndexedRow {
  std::vector<Value> values;
  RowLocation home;
};

// The home slot of the moved row now at `moved`, whose values are
// `values`, found through the entries an index holds for its key (cheaper
// than a walk of the table); nullopt when no index tells.
std::optional<RowLocation> home_through_indexes(const PageReader& pages, const TableDef& t, const std::vector<Value>& values,
                                                RowLocation moved);

// `before` is the row before the change (none for an insert), `after` the
// row after it (none for a delete). Throws JetError when a key cannot be
// computed or a unique index would hold a key twice; the transaction is
// then not to be committed.
void update_indexes(Transaction& tx, const TableDef& t, const std::optional<IndexedRow>& before,
                    const std::optional<IndexedRow>& after);

}  // namespace lh::jet
