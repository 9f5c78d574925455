#include "platform/jet/index_pages.h"

#include <algorithm>

#include "platform/jet/jet_error.h"

namespace lh::jet {

namespace {

// Bit n of the mask, counted from the lowest bit of its first byte, says that an entry ends n
// bytes after kEntriesStart. The mask's last byte, 0x1DF, lies just before the entries.
constexpr std::size_t kMaskStart = 0x1B;
constexpr std::size_t kEntriesStart = 0x1E0;

// The definition keeps an index's root page and key count; its bytes run
// on over the definition's pages, each continuation page after an 8-byte
// header.
std::pair<std::uint32_t, std::size_t> definition_byte(const TableDef& t, std::size_t offset) {
  if (offset < kPageSize) return {t.page, offset};
  // With 4096-byte pages, offset 4096 is byte 8 of t.pages[1] and offset 8184 is byte 8 of
  // t.pages[2].
  std::size_t rest = offset - kPageSize, per_page = kPageSize - 8;
  std::size_t k = 1 + rest / per_page;
  if (k >= t.pages.size()) throw JetError("damaged file: an index descriptor lies beyond the table definition");
  return {t.pages[k], 8 + rest % per_page};
}

std::uint32_t get_definition_u32(const PageReader& pages, const TableDef& t, std::size_t offset) {
  std::uint32_t v = 0;
  // The page is looked up for each byte because a field may straddle two pages: at offset 4094,
  // its last two bytes are bytes 8 and 9 of the next page.
  for (std::size_t i = 0; i < 4; ++i) {
    auto [page, at] = definition_byte(t, offset + i);
    v |= std::uint32_t{pages.read(page)[at]} << (8 * i);
  }
  return v;
}

void put_definition_u32(Transaction& tx, const TableDef& t, std::size_t offset, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) {
    auto [page, at] = definition_byte(t, offset + i);
    tx.edit_last(page)[at] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

}  // namespace

IndexPage parse_index_page(const PageReader& pages, std::uint32_t n, std::uint32_t table) {
  if (n == 0 || n >= pages.page_count()) throw JetError("damaged file: index page " + std::to_string(n) + " lies outside the file");
  Page p = pages.read(n);
  IndexPage ip;
  if (p[0] != static_cast<std::uint8_t>(PageType::IndexLeaf) && p[0] != static_cast<std::uint8_t>(PageType::IndexNode))
    throw JetError("damaged file: page " + std::to_string(n) + " is not an index page");
  ip.type = static_cast<PageType>(p[0]);
  if (get_u32(p, 4) != table) throw JetError("damaged file: index page " + std::to_string(n) + " belongs to another table");
  ip.prev = get_u32(p, 12);
  ip.next = get_u32(p, 16);
  ip.tail = get_u32(p, 20);
  std::size_t prefix = get_u16(p, 24);
  const std::uint8_t* data = p.data();
  std::size_t start = kEntriesStart;
  // The mask is mostly zero bytes: whole bytes are skipped.
  for (std::size_t byte = 0; byte * 8 <= kIndexEntrySpace; ++byte) {
    std::uint8_t bits = data[kMaskStart + byte];
    // Each round takes the lowest set bit and then clears it, so entry ends come in ascending
    // order.
    for (; bits != 0; bits = static_cast<std::uint8_t>(bits & (bits - 1))) {
      std::size_t bit = byte * 8 + static_cast<std::size_t>(__builtin_ctz(bits));
      // Bit 0 would mean an empty entry, and bits past the entry space lie off the page; skipping
      // them leaves start where it was.
      if (bit == 0 || bit > kIndexEntrySpace) continue;
      std::size_t end = kEntriesStart + bit;
      Bytes e;
      if (!ip.entries.empty()) {
        if (prefix > ip.entries.front().size())
          throw JetError("damaged file: index page " + std::to_string(n) + " has a prefix longer than its first entry");
        e.reserve(prefix + end - start);
        // With a prefix of 4 and mask bits 9 and 14, the second entry is the first 4 bytes of the
        // first entry plus bytes 9 to 13, 9 bytes in all.
        e.assign(ip.entries.front().begin(), ip.entries.front().begin() + static_cast<std::ptrdiff_t>(prefix));
      }
      e.insert(e.end(), data + start, data + end);
      // Every entry ends with a row location, a node's also with a page.
      if (e.size() < (ip.is_leaf() ? 4u : 8u))
        throw JetError("damaged file: index page " + std::to_string(n) + " has an entry too short to name a row");
      ip.entries.push_back(std::move(e));
      start = end;
    }
  }
  return ip;
}

bool fits_index_page(const std::vector<Bytes>& entries) {
  std::size_t used = 0;
  for (const Bytes& e : entries) used += e.size();
  return used <= kIndexEntrySpace;
}

std::vector<std::size_t> index_page_cuts(const std::vector<Bytes>& entries) {
  std::vector<std::size_t> before(entries.size() + 1, 0);  // bytes of the entries before each
  for (std::size_t i = 0; i < entries.size(); ++i) before[i + 1] = before[i] + entries[i].size();
  const std::size_t total = before.back(), n = entries.size();
  for (std::size_t runs = std::max<std::size_t>(2, (total + kIndexEntrySpace - 1) / kIndexEntrySpace); runs <= n; ++runs) {
    std::vector<std::size_t> cuts{0};
    for (std::size_t j = 1; j < runs; ++j) {
      // The cut nearest to j/runs of the bytes that leaves each run an entry.
      std::size_t target = total * j / runs, lo = cuts.back() + 1, hi = n - (runs - j);
      std::size_t at = static_cast<std::size_t>(std::lower_bound(before.begin() + static_cast<std::ptrdiff_t>(lo),
                                                                 before.begin() + static_cast<std::ptrdiff_t>(hi), target) -
                                                before.begin());
      if (at > lo && before[at] >= target && target - before[at - 1] < before[at] - target) --at;
      cuts.push_back(at);
    }
    cuts.push_back(n);
    bool fit = true;
    for (std::size_t r = 0; r + 1 < cuts.size(); ++r) fit = fit && before[cuts[r + 1]] - before[cuts[r]] <= kIndexEntrySpace;
    if (fit) return cuts;
  }
  return {};
}

Page build_index_page(const IndexPage& ip, std::uint32_t table) {
  if (!fits_index_page(ip.entries)) throw JetError("index entries do not fit on one page");
  // The prefix length at byte 24 stays zero from this fill, which matches entries written whole.
  Page p(kPageSize, 0);
  p[0] = static_cast<std::uint8_t>(ip.type);
  p[1] = 0x01;
  put_u32(p, 4, table);
  put_u32(p, 12, ip.prev);
  put_u32(p, 16, ip.next);
  put_u32(p, 20, ip.tail);
  p[26] = ip.is_leaf() ? 0 : 1;
  std::size_t at = 0;
  for (const Bytes& e : ip.entries) {
    std::copy(e.begin(), e.end(), p.begin() + static_cast<std::ptrdiff_t>(kEntriesStart + at));
    at += e.size();
    // The bit is set after at has moved on, so it marks the entry's end: two 9-byte entries set
    // bits 9 and 18.
    p[kMaskStart + at / 8] |= static_cast<std::uint8_t>(1u << (at % 8));
  }
  put_u16(p, 2, static_cast<std::uint16_t>(kIndexEntrySpace - at));
  return p;
}

Bytes node_entry(const Bytes& last_entry, std::uint32_t child) {
  Bytes e = last_entry;
  for (int s = 24; s >= 0; s -= 8) e.push_back(static_cast<std::uint8_t>(child >> s));
  return e;
}

std::uint32_t node_entry_child(const Bytes& e) {
  if (e.size() < 8) throw JetError("damaged file: index node entry too short");
  std::size_t o = e.size() - 4;
  return (std::uint32_t{e[o]} << 24) | (std::uint32_t{e[o + 1]} << 16) | (std::uint32_t{e[o + 2]} << 8) | e[o + 3];
}

ByteSpan node_entry_bound(const Bytes& e) {
  if (e.size() < 8) throw JetError("damaged file: index node entry too short");
  // The span points into e and is valid only as long as e is. It keeps the row location, so it
  // compares with whole leaf entries.
  return ByteSpan(e).first(e.size() - 4);
}

std::string index_label(const TableDef& t, std::size_t real) {
  for (const auto& l : t.indexes)
    if (l.real_index == real) return "index \"" + l.name + "\"";
  return "index " + std::to_string(real);
}

void set_index_root(Transaction& tx, const TableDef& t, const RealIndex& index, std::uint32_t root) {
  // Descriptor and count offsets run through the whole definition, not one page, so access goes
  // through definition_byte's mapping.
  put_definition_u32(tx, t, index.descriptor_offset + 38, root);
}

std::uint32_t index_key_count(const PageReader& pages, const TableDef& t, const RealIndex& index) {
  return get_definition_u32(pages, t, index.count_offset + 4);
}

void set_index_key_count(Transaction& tx, const TableDef& t, const RealIndex& index, std::uint32_t keys) {
  put_definition_u32(tx, t, index.count_offset + 4, keys);
}

}  // namespace lh::jet
