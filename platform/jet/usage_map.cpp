#include "platform/jet/usage_map.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "platform/jet/jet_error.h"

namespace lh::jet {

namespace {

// The five-byte minimum covers the type byte and the four bytes after it, so callers can read the
// start page without a check of their own.
ByteSpan map_row(const Page& page, RowLocation map) {
  DataPageView v(page);
  if (map.slot >= v.slot_count())
    throw JetError("damaged file: usage map row " + std::to_string(map.slot) + " missing on page " + std::to_string(map.page));
  ByteSpan r = v.row(map.slot);
  if (r.size() < 5) throw JetError("damaged file: usage map row too short on page " + std::to_string(map.page));
  return r;
}

// Gives the row's offset for writing into an editable page. The slot is not checked here, so
// map_row has to come first.
std::size_t row_start(const Page& page, RowLocation map) { return DataPageView(page).raw_offset(map.slot) & 0x1FFF; }

// Calls f(page) for each set bit from bit `from` on, while f returns true.
template <class F>
void visit_set_bits(ByteSpan bitmap, std::uint32_t first, std::size_t from, F&& f) {
  for (std::size_t i = from / 8; i < bitmap.size(); ++i) {
    // Bitmap pages are mostly zeros: eight bytes at a time pass over them.
    if (i % 8 == 0 && i + 8 <= bitmap.size()) {
      std::uint64_t word;
      std::memcpy(&word, bitmap.data() + i, 8);
      if (word == 0) {
        i += 7;
        continue;
      }
    }
    std::uint8_t b = bitmap[i];
    if (i == from / 8) b = static_cast<std::uint8_t>(b & (0xFFu << (from % 8)));
    while (b) {
      int bit = __builtin_ctz(b);
      if (!f(first + static_cast<std::uint32_t>(i * 8 + bit))) return;
      b = static_cast<std::uint8_t>(b & (b - 1));
    }
  }
}

template <class F>
void for_each_bit(ByteSpan bitmap, std::uint32_t first, F&& f) {
  visit_set_bits(bitmap, first, 0, [&](std::uint32_t n) {
    f(n);
    return true;
  });
}

void check_bitmap_page(const Page& p, std::uint32_t number) {
  if (p[0] != static_cast<std::uint8_t>(PageType::UsageBitmap))
    throw JetError("damaged file: page " + std::to_string(number) + " should be a usage bitmap page");
}

}  // namespace

std::vector<std::uint32_t> read_usage_map(const PageReader& pages, RowLocation map) {
  Page page = pages.read(map.page);
  ByteSpan r = map_row(page, map);
  std::vector<std::uint32_t> out;
  const std::uint32_t limit = pages.page_count();
  // Bits beyond the end of the file are left out; build_global_map, for one, sets such bits.
  auto keep = [&](std::uint32_t n) {
    if (n < limit) out.push_back(n);
  };
  if (r[0] == 0) {
    for_each_bit(r.subspan(5), get_u32(r, 1), keep);
  } else if (r[0] == 1) {
    std::size_t pointers = (r.size() - 1) / 4;
    for (std::size_t i = 0; i < pointers; ++i) {
      std::uint32_t bp = get_u32(r, 1 + 4 * i);
      // A zero pointer means no page of that range is in the map.
      if (bp == 0) continue;
      if (bp >= limit) throw JetError("damaged file: usage bitmap page " + std::to_string(bp) + " beyond the end");
      Page b = pages.read(bp);
      check_bitmap_page(b, bp);
      // The bits start after four header bytes, and the pointer's index alone fixes which pages
      // they stand for.
      for_each_bit(ByteSpan(b).subspan(4), static_cast<std::uint32_t>(i) * kPagesPerBitmapPage, keep);
    }
  } else {
    throw JetError("damaged file: unknown usage map type " + std::to_string(r[0]));
  }
  return out;
}

// Answers for one page without listing the whole map. An unknown map type gives false here, where
// read_usage_map throws.
bool usage_map_contains(const PageReader& pages, RowLocation map, std::uint32_t n) {
  Page page = pages.read(map.page);
  ByteSpan r = map_row(page, map);
  if (r[0] == 0) {
    std::uint32_t start = get_u32(r, 1);
    if (n < start) return false;
    std::uint64_t bit = n - start;
    if (bit >= (r.size() - 5) * 8) return false;
    return (r[5 + bit / 8] >> (bit % 8)) & 1;
  }
  std::size_t index = n / kPagesPerBitmapPage;
  if (r[0] != 1 || 1 + 4 * index + 4 > r.size()) return false;
  std::uint32_t bp = get_u32(r, 1 + 4 * index);
  if (bp == 0) return false;
  Page b = pages.read(bp);
  check_bitmap_page(b, bp);
  std::uint32_t bit = n % kPagesPerBitmapPage;
  return (b[4 + bit / 8] >> (bit % 8)) & 1;
}

// All pointers start at zero; usage_map_set allocates a bitmap page when a range first gets a
// member.
Bytes empty_reference_map() {
  Bytes r(kMapRowLength, 0);
  r[0] = 1;
  return r;
}

namespace {

// Rewrites an inline map as a reference map of the same length.
void promote_to_reference(Transaction& tx, RowLocation map) {
  Page snapshot = tx.read(map.page);
  ByteSpan r = map_row(snapshot, map);
  if (r.size() < kMapRowLength)
    throw JetError("usage map on page " + std::to_string(map.page) + " is too short to grow");
  // The members must be collected before the row is overwritten, since that wipes the inline bits.
  std::vector<std::uint32_t> held;
  for_each_bit(r.subspan(5), get_u32(r, 1), [&](std::uint32_t n) { held.push_back(n); });
  std::size_t len = r.size();
  // Keeping the old length lets the row be replaced in place, without moving other rows.
  Bytes fresh(len, 0);
  fresh[0] = 1;
  Page& page = tx.edit(map.page);
  std::copy(fresh.begin(), fresh.end(), page.begin() + static_cast<std::ptrdiff_t>(row_start(page, map)));
  // The row now has type 1, so these calls take the pointer route and do not come back here.
  for (std::uint32_t n : held) usage_map_set(tx, map, n, true);
}

}  // namespace

void usage_map_set(Transaction& tx, RowLocation map, std::uint32_t n, bool present) {
  Page current = tx.read(map.page);
  ByteSpan r = map_row(current, map);
  if (r[0] == 0) {
    std::uint32_t start = get_u32(r, 1);
    std::uint64_t bits = (r.size() - 5) * 8;
    // The order matters: n - start is unsigned and would wrap for a page before start.
    if (n >= start && n - start < bits) {
      Page& page = tx.edit(map.page);
      std::size_t at = row_start(page, map) + 5 + (n - start) / 8;
      std::uint8_t mask = static_cast<std::uint8_t>(1u << ((n - start) % 8));
      page[at] = present ? (page[at] | mask) : (page[at] & ~mask);
      return;
    }
    // A page outside the inline range is already absent, so clearing it changes nothing.
    if (!present) return;
    promote_to_reference(tx, map);
    usage_map_set(tx, map, n, true);
    return;
  }
  if (r[0] != 1) throw JetError("damaged file: unknown usage map type " + std::to_string(r[0]));
  std::size_t index = n / kPagesPerBitmapPage;
  if (1 + 4 * index + 4 > r.size()) throw JetError("usage map cannot describe page " + std::to_string(n));
  std::uint32_t bp = get_u32(r, 1 + 4 * index);
  if (bp == 0) {
    // Besides having nothing to clear, this ends a recursion: allocate_page clears a bit in a type
    // 1 global map through this function, which must not allocate again.
    if (!present) return;
    bp = allocate_page(tx);
    Page& b = tx.edit(bp);
    // Has to be set before check_bitmap_page looks at the page below.
    b[0] = static_cast<std::uint8_t>(PageType::UsageBitmap);
    b[1] = 0x01;
    Page& page = tx.edit(map.page);
    // The row's offset is looked up after allocate_page, which may have replaced the global map's
    // row on its page.
    put_u32(page, row_start(page, map) + 1 + 4 * index, bp);
  }
  Page& b = tx.edit(bp);
  check_bitmap_page(b, bp);
  std::uint32_t bit = n % kPagesPerBitmapPage;
  std::uint8_t mask = static_cast<std::uint8_t>(1u << (bit % 8));
  b[4 + bit / 8] = present ? (b[4 + bit / 8] | mask) : (b[4 + bit / 8] & ~mask);
}

namespace {
constexpr RowLocation kGlobalMap{1, 0};

// Sets page n's bit (set = free) in the inline global map starting at `start`.
void set_inline_global_bit(Transaction& tx, std::uint32_t n, std::uint32_t start, bool free) {
  // The range is not checked here: n must have a bit in the row, counted from start.
  Page& page = tx.edit(kGlobalMap.page);
  std::size_t at = row_start(page, kGlobalMap) + 5 + (n - start) / 8;
  auto mask = static_cast<std::uint8_t>(1u << ((n - start) % 8));
  page[at] = free ? (page[at] | mask) : (page[at] & ~mask);
}

// Bitmap bytes for a file of n pages: at least 64, in steps of 32.
std::size_t global_bitmap_bytes(std::uint32_t pages) {
  // 1000 pages need 125 bytes, rounded up to 128; 100 pages need 13 and get the minimum of 64.
  std::size_t bytes = (pages + 7) / 8;
  return std::max<std::size_t>(64, (bytes + 31) / 32 * 32);
}
}  // namespace

bool global_map_says_free(const PageReader& pages, std::uint32_t n) {
  Page p = pages.read(kGlobalMap.page);
  ByteSpan r = map_row(p, kGlobalMap);
  if (r[0] != 0) return usage_map_contains(pages, kGlobalMap, n);
  std::uint32_t start = get_u32(r, 1);
  // Pages the inline map cannot describe count as free.
  if (n < start || n - start >= (r.size() - 5) * 8) return true;
  return (r[5 + (n - start) / 8] >> ((n - start) % 8)) & 1;
}

Bytes build_global_map(std::uint32_t page_count) {
  std::size_t bytes = global_bitmap_bytes(page_count);
  Bytes r(5 + bytes, 0);
  // Bits past the last page are marked free: for 1000 pages, bits 1000 to 1023 of the 128 bytes.
  // The type byte and start page stay zero.
  for (std::size_t bit = page_count; bit < bytes * 8; ++bit) r[5 + bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
  return r;
}

std::uint32_t allocate_page(Transaction& tx) {
  std::uint32_t n = tx.allocate();
  Page current = tx.read(kGlobalMap.page);
  ByteSpan r = map_row(current, kGlobalMap);
  if (r[0] != 0) {
    usage_map_set(tx, kGlobalMap, n, false);
    return n;
  }
  std::uint32_t start = get_u32(r, 1);
  std::size_t have = r.size() - 5;
  if (n >= start && n - start >= have * 8) {
    // Grow the global map row so the new page is not taken for free space.
    std::size_t want = global_bitmap_bytes(n - start + 1);
    Bytes grown(r.begin(), r.end());
    // Old bits are kept and the added ones all say free; the new page's bit is cleared further
    // down. With start 0 and 64 bytes, page 512 is the first to need this, and the bitmap grows to
    // 96 bytes.
    grown.resize(5 + want, 0xFF);
    if (DataPageView(current).free_space() >= want - have) {
      replace_row(tx.edit(kGlobalMap.page), kGlobalMap.slot, grown, 0);
    } else {
      return n;  // the map is as large as its page allows; pages past it count as free
    }
  }
  set_inline_global_bit(tx, n, start, false);
  return n;
}

namespace {

// The first page inside the file from `from` on that the global map as
// committed marks free and that the transaction has not taken since.
std::optional<std::uint32_t> free_page_to_reuse(const Transaction& tx, std::uint32_t from) {
  if (from >= tx.base_count()) return std::nullopt;
  Page committed = tx.committed(kGlobalMap.page);
  ByteSpan r = map_row(committed, kGlobalMap);
  // The map as the transaction has it, read once: a large rebuild takes
  // many pages, each of which would otherwise be looked up again.
  Page now_page = tx.read(kGlobalMap.page);
  ByteSpan now = map_row(now_page, kGlobalMap);
  std::map<std::uint32_t, Page> now_bitmaps;
  auto still_free = [&](std::uint32_t n) {
    if (now[0] == 0) {
      std::uint32_t start = get_u32(now, 1);
      return n < start || n - start >= (now.size() - 5) * 8 || ((now[5 + (n - start) / 8] >> ((n - start) % 8)) & 1);
    }
    std::size_t index = n / kPagesPerBitmapPage;
    if (1 + 4 * index + 4 > now.size()) return true;
    std::uint32_t bp = get_u32(now, 1 + 4 * index);
    if (bp == 0) return true;
    auto it = now_bitmaps.find(bp);
    if (it == now_bitmaps.end()) it = now_bitmaps.emplace(bp, tx.read(bp)).first;
    std::uint32_t bit = n % kPagesPerBitmapPage;
    return ((it->second[4 + bit / 8] >> (bit % 8)) & 1) != 0;
  };
  std::optional<std::uint32_t> found;
  bool past_end = false;
  // Bits come in ascending order: the scan ends at the first page found or
  // at the end of the file.
  auto consider = [&](std::uint32_t n) {
    if (n >= tx.base_count()) past_end = true;
    else if (n > kGlobalMap.page && still_free(n)) found = n;
    return !found && !past_end;
  };
  if (r[0] == 0) {
    std::uint32_t start = get_u32(r, 1);
    visit_set_bits(r.subspan(5), start, from > start ? from - start : 0, consider);
  } else if (r[0] == 1) {
    for (std::size_t i = from / kPagesPerBitmapPage; !found && !past_end && 1 + 4 * i + 4 <= r.size(); ++i) {
      std::uint32_t bp = get_u32(r, 1 + 4 * i);
      if (bp == 0 || bp >= tx.base_count()) continue;
      Page b = tx.committed(bp);
      check_bitmap_page(b, bp);
      std::uint32_t first = static_cast<std::uint32_t>(i) * kPagesPerBitmapPage;
      visit_set_bits(ByteSpan(b).subspan(4), first, from > first ? from - first : 0, consider);
    }
  }
  return found;
}

}  // namespace

// Each search resumes where the last one stopped, so a change that takes
// many pages scans the map once rather than once per page. That gives the
// same page as a scan from the start because every page behind the
// stopping point that the committed map marks free has been taken by this
// change: taking a page only clears its bit, and release_page moves the
// start back when it sets one again. (The only other bits a change sets are
// those a grown map row adds, all past the committed map's range.)
std::uint32_t allocate_index_page(Transaction& tx) {
  std::optional<std::uint32_t> n = free_page_to_reuse(tx, tx.reuse_search_start());
  tx.set_reuse_search_start(n ? *n + 1 : tx.base_count());
  if (!n) return allocate_page(tx);
  Page current = tx.read(kGlobalMap.page);
  ByteSpan r = map_row(current, kGlobalMap);
  if (r[0] != 0) usage_map_set(tx, kGlobalMap, *n, false);
  else set_inline_global_bit(tx, *n, get_u32(r, 1), false);
  tx.edit(*n).assign(kPageSize, 0);
  return *n;
}

void release_page(Transaction& tx, std::uint32_t n) {
  if (global_map_says_free(tx, n)) return;  // also every page past an inline map's range
  // A page this change took from the free ones is free to take again.
  tx.set_reuse_search_start(std::min(tx.reuse_search_start(), n));
  Page current = tx.read(kGlobalMap.page);
  ByteSpan r = map_row(current, kGlobalMap);
  if (r[0] != 0) usage_map_set(tx, kGlobalMap, n, true);
  else set_inline_global_bit(tx, n, get_u32(r, 1), true);
}

}  // namespace lh::jet
