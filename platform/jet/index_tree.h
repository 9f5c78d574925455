#pragma once
// Whole indexes: reading every entry, the entries a table's rows give, and
// rebuilding an index from its rows (pages in index_pages.h). Single row
// changes update an index in place (index_update.h); a rebuild is for new
// tables' catalog rows and for changes an in-place update does not handle.

#include <string>
#include <vector>

#include "platform/jet/page_file.h"
#include "platform/jet/table_def.h"

namespace lh::jet {

// Every entry of an index of the table defined on page `table`, in page
// order; throws JetError on a damaged tree.
std::vector<Bytes> read_index_entries(const PageReader& pages, std::uint32_t table, const RealIndex& index);

// The single, empty leaf of a new index.
Page empty_index_leaf(std::uint32_t table);

// What an index of `t` should hold for the rows now in the table: the
// entries of the rows whose keys this engine computes, sorted, and the home
// slots of the rows whose keys it does not (a character without known
// weight). Throws JetError if the index's keys are not computed at all.
struct IndexContents {
  std::vector<Bytes> entries;
  std::vector<RowLocation> unkeyed;
  std::string first_failure;  // why the first unkeyed row has no key
};
IndexContents expected_index_contents(const PageReader& pages, const TableDef& t, const RealIndex& index);

// The entries an index of `t` should hold for the rows now in the table,
// sorted; throws JetError if the index cannot be maintained, a row's key
// cannot be computed or a unique index would hold one key twice.
std::vector<Bytes> expected_index_entries(const PageReader& pages, const TableDef& t, const RealIndex& index);

// Rewrites real index `real` of `t` on new pages to match its rows; throws
// JetError if it cannot be maintained.
void rebuild_index(Transaction& tx, const TableDef& t, std::size_t real);
// Rewrites every index of `t` to match its rows. Throws JetError, before
// anything is written, when one of them cannot be maintained.
void rebuild_indexes(Transaction& tx, const TableDef& t);

}  // namespace lh::jet
