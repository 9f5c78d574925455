/*
 * Reads and edits data pages held in memory. The view's constructor checks the whole slot table
 * once, and the other functions rely on that check for their offset arithmetic. The functions that
 * append or replace rows first build a view of the page, then write row bytes, slot entries and
 * header fields, so the row count at byte 12 and the free space at byte 2 stay in step with the
 * rows.
 */
#include "platform/jet/data_page.h"

#include <algorithm>
#include <cstring>

#include "platform/jet/jet_error.h"

namespace lh::jet {

DataPageView::DataPageView(ByteSpan page) : page_(page) {
  if (page.size() != kPageSize || page[0] != static_cast<std::uint8_t>(PageType::Data))
    throw JetError("damaged file: expected a data page");
  count_ = get_u16(page, 12);
  // Checked before the loop, so that raw_offset never reads a slot entry past the end of the page.
  if (kDataHeaderSize + 2 * count_ > kPageSize) throw JetError("damaged file: data page row count out of range");
  std::size_t previous_end = kPageSize;
  for (std::size_t i = 0; i < count_; ++i) {
    std::size_t start = raw_offset(i) & 0x1FFF;
    // Starts may only fall or stay equal from slot to slot; equal starts mean an empty row. This
    // keeps the lengths computed in row() from going negative.
    if (start < kDataHeaderSize + 2 * count_ || start > previous_end)
      throw JetError("damaged file: row " + std::to_string(i) + " of a data page has a bad offset");
    previous_end = start;
  }
}

std::uint32_t DataPageView::owner() const { return get_u32(page_, 4); }

std::uint16_t DataPageView::raw_offset(std::size_t slot) const { return get_u16(page_, kDataHeaderSize + 2 * slot); }

SlotKind DataPageView::kind(std::size_t slot) const {
  // Both bits are compared together, because a deleted slot also has the pointer bit and the moved
  // bit set.
  std::uint16_t f = raw_offset(slot) & kSlotFlags;
  if (f == kSlotDeleted) return SlotKind::Deleted;
  if (f == kSlotPointer) return SlotKind::Pointer;
  if (f == kSlotMoved) return SlotKind::MovedHere;
  return SlotKind::Live;
}

ByteSpan DataPageView::row(std::size_t slot) const {
  if (slot >= count_) throw JetError("damaged file: row " + std::to_string(slot) + " does not exist on its page");
  std::size_t start = raw_offset(slot) & 0x1FFF;
  // A row ends where the slot before it starts. With starts 4000 and 3900, slot 1 is the 100 bytes
  // from 3900 to 3999.
  std::size_t end = slot == 0 ? kPageSize : (raw_offset(slot - 1) & 0x1FFF);
  return page_.subspan(start, end - start);
}

std::size_t DataPageView::free_space() const {
  // The last slot holds the lowest row, whatever its kind, so the bytes of deleted rows still
  // count as occupied.
  std::size_t lowest = count_ == 0 ? kPageSize : (raw_offset(count_ - 1) & 0x1FFF);
  return lowest - (kDataHeaderSize + 2 * count_);
}

void init_data_page(Page& page, std::uint32_t owner) {
  std::fill(page.begin(), page.end(), 0);
  page[0] = static_cast<std::uint8_t>(PageType::Data);
  page[1] = 0x01;
  put_u16(page, 2, static_cast<std::uint16_t>(kPageSize - kDataHeaderSize));
  put_u32(page, 4, owner);
  put_u16(page, 12, 0);
}

bool row_fits(const Page& page, std::size_t length) {
  DataPageView v(page);
  // The extra 2 bytes are for the new slot entry.
  return v.slot_count() < kMaxRowsPerPage && v.free_space() >= length + 2;
}

std::uint8_t append_row(Page& page, ByteSpan row, std::uint16_t flags) {
  DataPageView v(page);
  if (v.slot_count() >= kMaxRowsPerPage || v.free_space() < row.size() + 2)
    throw JetError("row does not fit on the data page");
  std::size_t n = v.slot_count();
  std::size_t lowest = n == 0 ? kPageSize : (v.raw_offset(n - 1) & 0x1FFF);
  std::size_t start = lowest - row.size();
  std::memcpy(page.data() + start, row.data(), row.size());
  put_u16(page, kDataHeaderSize + 2 * n, static_cast<std::uint16_t>(start | flags));
  put_u16(page, 12, static_cast<std::uint16_t>(n + 1));
  // On an empty 4096-byte page a 100-byte row starts at 3996, and 3996 - 16 leaves 3980 bytes
  // free.
  put_u16(page, 2, static_cast<std::uint16_t>(start - (kDataHeaderSize + 2 * (n + 1))));
  return static_cast<std::uint8_t>(n);
}

void replace_row(Page& page, std::size_t slot, ByteSpan row, std::uint16_t flags) {
  DataPageView v(page);
  if (slot >= v.slot_count()) throw JetError("row slot does not exist");
  ByteSpan old = v.row(slot);
  if (old.size() == row.size()) {
    std::size_t start = v.raw_offset(slot) & 0x1FFF;
    std::memmove(page.data() + start, row.data(), row.size());
    set_slot_flags(page, slot, flags);
    return;
  }
  // The sizes are compared first because the unsigned difference would wrap for a shorter row.
  if (row.size() > old.size() && row.size() - old.size() > v.free_space())
    throw JetError("row does not fit on the data page");
  // Repack every row in slot order with the new bytes for `slot`.
  std::size_t n = v.slot_count();
  // The rows are copied out because the view points into the page that is cleared below.
  std::vector<Bytes> rows(n);
  std::vector<std::uint16_t> slot_flags(n);
  for (std::size_t i = 0; i < n; ++i) {
    ByteSpan r = i == slot ? row : v.row(i);
    rows[i].assign(r.begin(), r.end());
    slot_flags[i] = i == slot ? flags : (v.raw_offset(i) & kSlotFlags);
  }
  std::size_t end = kPageSize;
  std::fill(page.begin() + kDataHeaderSize + 2 * n, page.end(), 0);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t start = end - rows[i].size();
    std::memcpy(page.data() + start, rows[i].data(), rows[i].size());
    put_u16(page, kDataHeaderSize + 2 * i, static_cast<std::uint16_t>(start | slot_flags[i]));
    end = start;
  }
  put_u16(page, 2, static_cast<std::uint16_t>(end - (kDataHeaderSize + 2 * n)));
}

void set_slot_flags(Page& page, std::size_t slot, std::uint16_t flags) {
  std::uint16_t raw = get_u16(page, kDataHeaderSize + 2 * slot);
  // Only the flag bits change; the offset and the row bytes stay, so neighbouring rows keep their
  // bounds.
  put_u16(page, kDataHeaderSize + 2 * slot, static_cast<std::uint16_t>((raw & 0x1FFF) | flags));
}

}  // namespace lh::jet
