/*
 * Keeps values that are too big for a table row on pages of their own, reached through a small
 * field that stays in the row. Writing picks the form by size: inside the field, as one row on a
 * page shared with other values, or as a chain with one row on each page. Reading and freeing go
 * by the flag and pointer in that field, and both remember the pointers they have followed so that
 * a looping chain ends. Reading throws on damage, while freeing stops quietly where the chain no
 * longer makes sense.
 */
#include "platform/jet/long_value.h"

#include <set>

#include "platform/jet/data_page.h"
#include "platform/jet/jet_error.h"
#include "platform/jet/usage_map.h"

namespace lh::jet {

namespace {

constexpr std::uint8_t kInline = 0x80;
constexpr std::uint8_t kSingleRow = 0x40;
constexpr std::size_t kMaxSingleRow = 4076;
// Leaves out the 4-byte pointer in front of each chain row, so a full chain row takes 4072 bytes.
constexpr std::size_t kChainChunk = 4068;

// The returned span has to stay valid after the view is gone, so callers keep `page` in a local
// for as long as they use it.
ByteSpan lval_row(const Page& page, RowLocation at) {
  DataPageView v(page);
  if (at.slot >= v.slot_count()) throw JetError("damaged file: long value row missing on page " + std::to_string(at.page));
  return v.row(at.slot);
}

// Page 0 holds the file header, so a pointer to it is damage just like one past the end of the
// file.
void check_pointer(const PageReader& pages, RowLocation at) {
  if (at.page == 0 || at.page >= pages.page_count())
    throw JetError("damaged file: long value points to page " + std::to_string(at.page));
}

}  // namespace

Bytes read_long_value(const PageReader& pages, ByteSpan field) {
  if (field.size() < kLongValueHeader) throw JetError("damaged file: long value field too short");
  std::size_t length = get_u24(field, 0);
  std::uint8_t flag = field[3];
  RowLocation at = decode_pointer(get_u32(field, 4));
  if (flag & kInline) {
    require_range(field, kLongValueHeader, length, "inline long value");
    return Bytes(field.begin() + kLongValueHeader, field.begin() + static_cast<std::ptrdiff_t>(kLongValueHeader + length));
  }
  Bytes out;
  if (flag & kSingleRow) {
    check_pointer(pages, at);
    Page p = pages.read(at.page);
    ByteSpan r = lval_row(p, at);
    // A row longer than the stated length is accepted and its extra bytes are ignored.
    if (r.size() < length) throw JetError("damaged file: long value row shorter than its length");
    return Bytes(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(length));
  }
  if (flag != 0) throw JetError("damaged file: unknown long value kind " + std::to_string(flag));
  std::set<std::uint32_t> seen;
  out.reserve(length);
  // A length of 0 skips the loop, so the pointer is then neither checked nor followed.
  while (out.size() < length) {
    check_pointer(pages, at);
    // The set holds page and slot together, so a chain may use two rows of one page but not the
    // same row twice.
    if (!seen.insert(encode_pointer(at)).second) throw JetError("damaged file: long value chain loops");
    Page p = pages.read(at.page);
    ByteSpan r = lval_row(p, at);
    if (r.size() < 4) throw JetError("damaged file: long value chain row too short");
    std::size_t take = std::min(r.size() - 4, length - out.size());
    out.insert(out.end(), r.begin() + 4, r.begin() + 4 + static_cast<std::ptrdiff_t>(take));
    std::uint32_t next = get_u32(r, 0);
    if (next == 0) break;
    at = decode_pointer(next);
  }
  if (out.size() != length) throw JetError("damaged file: long value chain ends early");
  return out;
}

namespace {

// Null means the column has no usage maps; its values then go to fresh pages that no map lists.
const LongValueMaps* maps_of(const TableDef& t, const Column& c) {
  for (const auto& m : t.long_value_maps)
    if (m.column_number == c.number) return &m;
  return nullptr;
}

// The page starts out in both maps; the chain writer takes it off the free map again once its row
// is in place.
std::uint32_t new_lval_page(Transaction& tx, const LongValueMaps* maps) {
  std::uint32_t n = allocate_page(tx);
  init_data_page(tx.edit(n), kLvalTag);
  if (maps) {
    usage_map_set(tx, maps->used, n, true);
    usage_map_set(tx, maps->free, n, true);
  }
  return n;
}

// The column's newest LVAL page if a row of `length` still fits there.
std::uint32_t page_with_room(Transaction& tx, const LongValueMaps* maps, std::size_t length) {
  if (maps) {
    auto pages = read_usage_map(tx, maps->free);
    if (!pages.empty()) {
      // Just this one page is tried: room on earlier pages of the map is not looked for, and a new
      // page is taken instead.
      std::uint32_t last = pages.back();
      Page p = tx.read(last);
      if (p[0] == static_cast<std::uint8_t>(PageType::Data) && get_u32(p, 4) == kLvalTag && row_fits(p, length)) return last;
    }
  }
  return new_lval_page(tx, maps);
}

}  // namespace

Bytes write_long_value(Transaction& tx, const TableDef& table, const Column& column, const Bytes& data, bool inline_ok) {
  // The field keeps the length in 3 bytes, which sets this limit.
  if (data.size() > 0xFFFFFF) throw JetError("value of column \"" + column.name + "\" is too large");
  Bytes field(kLongValueHeader, 0);
  put_u24(field, 0, static_cast<std::uint32_t>(data.size()));
  if (inline_ok && data.size() <= kMaxInlineLongValue) {
    field[3] = kInline;
    field.insert(field.end(), data.begin(), data.end());
    return field;
  }
  const LongValueMaps* maps = maps_of(table, column);
  if (data.size() <= kMaxSingleRow) {
    std::uint32_t page = page_with_room(tx, maps, data.size());
    std::uint8_t slot = append_row(tx.edit(page), data);
    field[3] = kSingleRow;
    put_u32(field, 4, encode_pointer({page, slot}));
    return field;
  }
  // A chain, one row per page, written so each row knows its successor.
  std::size_t chunks = (data.size() + kChainChunk - 1) / kChainChunk;
  std::vector<std::uint32_t> pages(chunks);
  // All pages are allocated before any row is written, because each row starts with the place of
  // the next one.
  for (auto& p : pages) p = new_lval_page(tx, maps);
  for (std::size_t i = 0; i < chunks; ++i) {
    // For example, 10000 bytes make 3 rows, carrying 4068, 4068 and 1864 bytes.
    std::size_t from = i * kChainChunk, to = std::min(data.size(), from + kChainChunk);
    Bytes row(4, 0);
    // Slot 0 is right because each chain page is new and gets a single row. The last row keeps 0
    // here, which ends the chain when reading.
    if (i + 1 < chunks) put_u32(row, 0, encode_pointer({pages[i + 1], 0}));
    row.insert(row.end(), data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(to));
    append_row(tx.edit(pages[i]), row);
    // Off the free map, the page is no longer offered by page_with_room to a later single-row
    // value.
    if (maps) usage_map_set(tx, maps->free, pages[i], false);
  }
  field[3] = 0;
  put_u32(field, 4, encode_pointer({pages[0], 0}));
  return field;
}

// Rows are flagged deleted, but their pages are not released and the usage maps stay as they are.
void free_long_value(Transaction& tx, ByteSpan field) {
  if (field.size() < kLongValueHeader) return;
  std::uint8_t flag = field[3];
  if (flag & kInline) return;
  RowLocation at = decode_pointer(get_u32(field, 4));
  std::set<std::uint32_t> seen;
  while (at.page != 0 && at.page < tx.page_count() && seen.insert(encode_pointer(at)).second) {
    Page& p = tx.edit(at.page);
    DataPageView v(p);
    if (at.slot >= v.slot_count()) return;
    // A single row has no pointer in front, so its first bytes are data and must not be followed.
    std::uint32_t next = (flag & kSingleRow) ? 0 : get_u32(v.row(at.slot), 0);
    set_slot_flags(p, at.slot, kSlotDeleted);
    if (next == 0) return;
    at = decode_pointer(next);
  }
}

}  // namespace lh::jet
