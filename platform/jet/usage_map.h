#pragma once
// Usage maps: which pages belong to a table (or are free in the file).
// A map is a row on a data page, either inline (type 0: start page and a
// bitmap) or by reference (type 1: pointers to bitmap pages of type 0x05,
// each covering 32 736 pages). The global map, row 0 of page 1, is inline
// and marks FREE pages; table maps mark the pages they hold.

#include <cstdint>
#include <vector>

#include "platform/jet/data_page.h"
#include "platform/jet/page_file.h"

namespace lh::jet {

constexpr std::uint32_t kPagesPerBitmapPage = (kPageSize - 4) * 8;
constexpr std::size_t kMapRowLength = 69;  // type byte + 17 pointers, or type byte + start + 64 bitmap bytes

// Pages a map holds, in ascending order. Throws JetError on a damaged map.
std::vector<std::uint32_t> read_usage_map(const PageReader& pages, RowLocation map);
bool usage_map_contains(const PageReader& pages, RowLocation map, std::uint32_t page);

// Adds or removes one page. An inline map that cannot describe the page is
// turned into a reference map in place.
void usage_map_set(Transaction& tx, RowLocation map, std::uint32_t page, bool present);

// A fresh reference map row with no bitmap pages yet.
Bytes empty_reference_map();

// Pages the global map marks free (bits beyond its range count as free).
bool global_map_says_free(const PageReader& pages, std::uint32_t page);
// A new page at the end of the file, marked used in the global map.
std::uint32_t allocate_page(Transaction& tx);
// A page for an index: one the global map marked free when the transaction
// began (pages freed by the same change are still referred to until it is
// committed), zeroed and marked used; else a new page. Only index pages are
// taken from the free ones: no reader but this engine and Access follows
// them, so a free page's old content never shows in another reader.
std::uint32_t allocate_index_page(Transaction& tx);
// Marks a page no longer in use as free in the global map, where
// allocate_index_page finds it again.
void release_page(Transaction& tx, std::uint32_t page);
// The global map row for a new file of `page_count` pages.
Bytes build_global_map(std::uint32_t page_count);

}  // namespace lh::jet
