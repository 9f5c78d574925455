#pragma once
// Data pages: a 14-byte header, a table of 2-byte row offsets, and rows
// packed from the end of the page downwards. The two top bits of an offset
// mark the slot: both = deleted, 0x4000 alone = the row moved elsewhere and
// the slot holds a 4-byte pointer, 0x8000 alone = a moved row's new home.

#include <cstdint>
#include <vector>

#include "platform/jet/bytes.h"
#include "platform/jet/page_file.h"
#include "platform/jet/value.h"

namespace lh::jet {

constexpr std::uint16_t kSlotDeleted = 0xC000;
constexpr std::uint16_t kSlotPointer = 0x4000;
constexpr std::uint16_t kSlotMoved = 0x8000;
constexpr std::uint16_t kSlotFlags = 0xC000;
constexpr std::size_t kDataHeaderSize = 14;
constexpr std::size_t kMaxRowsPerPage = 255;
constexpr std::size_t kMaxRowSize = 4060;

enum class SlotKind { Live, Deleted, Pointer, MovedHere };

struct RowLocation {
  std::uint32_t page = 0;
  std::uint8_t slot = 0;
  bool operator==(const RowLocation&) const = default;
  auto operator<=>(const RowLocation&) const = default;
};

// A pointer as stored in moved-row slots, LVAL references and usage-map
// references: row in the low byte, page in the upper three.
inline RowLocation decode_pointer(std::uint32_t v) { return {v >> 8, static_cast<std::uint8_t>(v & 0xFF)}; }
inline std::uint32_t encode_pointer(RowLocation l) { return (l.page << 8) | l.slot; }

// Read view of one data page; throws JetError on a damaged slot table.
class DataPageView {
public:
  explicit DataPageView(ByteSpan page);
  std::uint32_t owner() const;  // TDEF page, or the "LVAL" tag on long-value pages
  std::size_t slot_count() const { return count_; }
  std::uint16_t raw_offset(std::size_t slot) const;
  SlotKind kind(std::size_t slot) const;
  ByteSpan row(std::size_t slot) const;  // the bytes of a slot (any kind)
  std::size_t free_space() const;        // between the slot table and the lowest row

private:
  ByteSpan page_;
  std::size_t count_;
};

constexpr std::uint32_t kLvalTag = 0x4C41564C;  // "LVAL"

void init_data_page(Page& page, std::uint32_t owner);
// Whether a row of `length` bytes (plus its slot) fits on the page.
bool row_fits(const Page& page, std::size_t length);
// Appends a row; returns its slot. The caller checks row_fits first.
std::uint8_t append_row(Page& page, ByteSpan row, std::uint16_t flags = 0);
// Replaces the bytes and flags of one slot, repacking the page when the
// length changes. Slot numbers of the other rows stay as they were, so
// pointers to them remain valid. Throws JetError if it does not fit.
void replace_row(Page& page, std::size_t slot, ByteSpan row, std::uint16_t flags);
void set_slot_flags(Page& page, std::size_t slot, std::uint16_t flags);

}  // namespace lh::jet
