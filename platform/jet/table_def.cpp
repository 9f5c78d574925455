/*
 * Converts a table's definition between its on-disk bytes and TableDef, and lays out the columns
 * of a new table. Reading joins the chain of definition pages into one buffer and walks it with a
 * single running position, so each section must be consumed in stored order: header, index counts,
 * column descriptors, column names, index descriptors, index names, long-value maps. Writing first
 * assigns column numbers and offsets, then appends the same sections in the same order and copies
 * them onto one page. A change to an offset or to the order on one side needs the same change on
 * the other.
 */
#include "platform/jet/table_def.h"

#include <algorithm>
#include <set>

#include "platform/jet/jet_error.h"
#include "platform/jet/text_codec.h"

namespace lh::jet {

namespace {

constexpr std::size_t kHeaderSize = 63;
constexpr std::size_t kColumnSize = 25;
constexpr std::size_t kRealIndexEntry = 12;
constexpr std::size_t kRealIndexDesc = 52;
constexpr std::size_t kLogicalIndexDesc = 28;
constexpr std::uint32_t kMagic = 0x0659;
constexpr std::uint32_t kRealIndexMagic = 0x0783;

// Moves `pos` past the name, so successive calls read consecutive names. The length counts bytes,
// not characters: "Code" is stored with length 8 and moves `pos` by 10.
std::string read_name(ByteSpan def, std::size_t& pos) {
  std::size_t len = get_u16(def, pos, "name length");
  require_range(def, pos + 2, len, "name");
  std::string name = decode_text(def.subspan(pos + 2, len));
  pos += 2 + len;
  return name;
}

// A name as the definition stores it: byte length, then UCS-2.
void append_name(Bytes& d, const std::string& name) {
  Bytes text = encode_text(name, false);
  Bytes len(2);
  put_u16(len, 0, static_cast<std::uint16_t>(text.size()));
  d.insert(d.end(), len.begin(), len.end());
  d.insert(d.end(), text.begin(), text.end());
}

}  // namespace

// The result points into `columns`, so it is valid only while that vector is neither changed nor
// destroyed.
const Column* TableDef::find_column(std::string_view name) const {
  for (const auto& c : columns)
    if (names_equal(c.name, name)) return &c;
  return nullptr;
}

// Follows the page chain from `first`, then parses the joined bytes. Damage up to the column names
// throws; damage after them costs only the index or long-value map information.
TableDef read_table_def(const PageReader& pages, std::uint32_t first) {
  TableDef t;
  t.page = first;
  Bytes def;
  // A damaged next pointer could lead back to an earlier page; remembering the visited ones keeps
  // the loop finite.
  std::set<std::uint32_t> seen;
  std::uint32_t next = first;
  const std::uint32_t count = pages.page_count();
  while (next != 0) {
    if (next >= count) throw JetError("damaged file: table definition page " + std::to_string(next) + " beyond the end");
    if (!seen.insert(next).second) throw JetError("damaged file: table definition pages form a loop");
    Page p = pages.read(next);
    if (p[0] != static_cast<std::uint8_t>(PageType::TableDef))
      throw JetError("damaged file: page " + std::to_string(next) + " is not a table definition");
    t.pages.push_back(next);
    // The first page is kept whole, so header offsets are also page offsets. Later pages drop
    // their 8-byte header, so a descriptor or name that crosses a page boundary becomes
    // contiguous.
    if (def.empty()) def.assign(p.begin(), p.end());
    else def.insert(def.end(), p.begin() + 8, p.end());
    next = get_u32(p, 4);
  }
  ByteSpan d(def);
  t.row_count = get_u32(d, 16);
  t.last_autonumber = get_u32(d, 20);
  t.table_type = get_u8(d, 40);
  t.max_columns = get_u16(d, 41);
  t.var_columns = get_u16(d, 43);
  std::size_t ncols = get_u16(d, 45);
  t.index_count = get_u32(d, 47);
  t.real_index_count = get_u32(d, 51);
  t.owned_map = decode_pointer(get_u32(d, 55));
  t.free_map = decode_pointer(get_u32(d, 59));
  // The counts come from the file and size everything below. The cap keeps the products small
  // (1000 real indexes make 52000 descriptor bytes) and bounds the loops.
  if (t.real_index_count > 1000 || t.index_count > 1000) throw JetError("damaged file: index count out of range");

  // Skips one key-count entry per real index: with 2 of them the column descriptors start at 63 +
  // 2 * 12 = 87.
  std::size_t pos = kHeaderSize + kRealIndexEntry * t.real_index_count;
  require_range(d, pos, kColumnSize * ncols, "column descriptors");
  t.columns.resize(ncols);
  for (std::size_t i = 0; i < ncols; ++i, pos += kColumnSize) {
    Column& c = t.columns[i];
    // Types this engine does not know (Access keeps one, 0x11, in
    // MSysAccessObjects) are kept by code and read as raw bytes.
    c.type = static_cast<ColumnType>(d[pos]);
    c.number = get_u16(d, pos + 5);
    c.var_index = get_u16(d, pos + 7);
    // Bytes 11 and 12 serve two purposes: a sort order for Text and Memo, precision and scale for
    // Numeric. Both readings are stored whatever the type, so check the type before using either.
    c.sort_order = get_u16(d, pos + 11);
    c.sort_version = d[pos + 14];
    c.precision = d[pos + 11];
    c.scale = d[pos + 12];
    c.flags = d[pos + 15];
    c.extra_flags = d[pos + 16];
    c.fixed_offset = get_u16(d, pos + 21);
    c.length = get_u16(d, pos + 23);
  }
  // Names are stored in descriptor order, so they must be assigned before the sort below; sorting
  // first would give columns each other's names.
  for (auto& c : t.columns) c.name = read_name(d, pos);
  std::stable_sort(t.columns.begin(), t.columns.end(), [](const Column& a, const Column& b) { return a.number < b.number; });

  // Index descriptors, then the logical indexes' names; what follows them
  // are the long-value maps. Damage here leaves the table readable: its
  // indexes are then unknown, and writing to it is refused.
  try {
    require_range(d, pos, kRealIndexDesc * t.real_index_count + kLogicalIndexDesc * t.index_count, "index descriptors");
    for (std::uint32_t i = 0; i < t.real_index_count; ++i, pos += kRealIndexDesc) {
      RealIndex r;
      // This is an offset into the joined bytes, not into a page. With 4096-byte pages, offset
      // 4100 lies on the second page at 12, because that page's first 8 bytes were dropped.
      r.descriptor_offset = pos;
      r.count_offset = kHeaderSize + kRealIndexEntry * i;
      // Ten slots of 3 bytes, a column number and then a flag byte: slot 2 has its number at 10
      // and its flag at 12. 0xFFFF marks an unused slot.
      for (std::size_t k = 0; k < 10; ++k) {
        std::uint16_t number = get_u16(d, pos + 4 + 3 * k);
        if (number == 0xFFFF) continue;
        r.columns.push_back({number, (d[pos + 6 + 3 * k] & 0x01) != 0});
      }
      r.map = decode_pointer(get_u32(d, pos + 34));
      r.first_page = get_u32(d, pos + 38);
      r.flags = d[pos + 46];
      t.real_indexes.push_back(std::move(r));
    }
    for (std::uint32_t i = 0; i < t.index_count; ++i, pos += kLogicalIndexDesc) {
      LogicalIndex l;
      l.real_index = get_u32(d, pos + 8);
      l.kind = d[pos + 23];
      t.indexes.push_back(std::move(l));
    }
    for (auto& l : t.indexes) l.name = read_name(d, pos);
    auto is_long_value_column = [&](std::uint16_t number) {
      for (const auto& c : t.columns)
        if (c.number == number && is_long_value(c.type)) return true;
      return false;
    };
    // Page 0 and pages past the end of the file cannot hold a usage map.
    auto plausible = [&](RowLocation m) { return m.page != 0 && m.page < count; };
    while (pos + 2 <= d.size()) {
      std::uint16_t col = get_u16(d, pos);
      if (col == 0xFFFF) break;
      LongValueMaps m;
      m.column_number = col;
      m.used = decode_pointer(get_u32(d, pos + 2));
      m.free = decode_pointer(get_u32(d, pos + 6));
      // Entries that do not name a long-value column and real pages mean
      // the index blocks were laid out otherwise than expected: drop them.
      if (!is_long_value_column(col) || !plausible(m.used) || !plausible(m.free))
        throw JetError("long-value maps not understood");
      t.long_value_maps.push_back(m);
      pos += 10;
    }
  } catch (const JetError&) {
    t.long_value_maps.clear();  // not needed for reading
    // Both lists are complete once the map section is reached, so a failure there keeps the
    // indexes. A failure among the descriptors leaves a list short, and then both are dropped,
    // since logical indexes refer to real ones by position.
    if (t.indexes.size() != t.index_count || t.real_indexes.size() != t.real_index_count) {
      t.indexes.clear();
      t.real_indexes.clear();
    }
  }
  return t;
}

const Column* TableDef::column_by_number(std::uint16_t number) const {
  for (const auto& c : columns)
    if (c.number == number) return &c;
  return nullptr;
}

namespace {

// Types stored among the variable columns by default. lay_out_columns overrides this for
// fixed-length Text and Binary and for a GUID marked variable_length.
bool is_variable(ColumnType t) {
  return t == ColumnType::Text || t == ColumnType::Binary || t == ColumnType::Memo || t == ColumnType::OLE;
}

}  // namespace

// Two counters run side by side: `var_at` numbers the variable columns, `fixed_at` is the next
// free byte of the fixed area. For Long, Boolean, Currency, the Long gets offset 0, the Boolean
// takes no room, and the Currency gets offset 4 and moves `fixed_at` to 12.
std::vector<Column> lay_out_columns(const NewTableLayout& layout) {
  std::vector<Column> cols;
  std::uint16_t fixed_at = 0, var_at = 0;
  std::set<std::string> names;
  for (std::size_t i = 0; i < layout.columns.size(); ++i) {
    const ColumnSpec& s = layout.columns[i];
    if (s.name.empty() || utf16_length(s.name) > 64) throw JetError("column name \"" + s.name + "\" is empty or too long");
    for (const auto& c : cols)
      if (names_equal(c.name, s.name)) throw JetError("column \"" + s.name + "\" appears twice");
    Column c;
    c.name = s.name;
    c.type = s.type;
    c.number = static_cast<std::uint16_t>(i);
    c.flags = kColumnNullable;
    if (s.fixed_length && s.type != ColumnType::Text && s.type != ColumnType::Binary)
      throw JetError("only Text and Binary columns can be of fixed length");
    if (s.variable_length && s.type != ColumnType::GUID) throw JetError("only GUID columns can be kept among the variable columns");
    if (s.type == ColumnType::Text) {
      if (s.text_chars < 1 || s.text_chars > 255) throw JetError("Text(" + std::to_string(s.text_chars) + ") of column \"" + s.name + "\": size must be 1 to 255");
      // Length is in bytes at 2 per character, so Text(50) gets 100 and the largest, Text(255),
      // gets 510.
      c.length = static_cast<std::uint16_t>(s.text_chars * 2);
    }
    if (s.type == ColumnType::Text || s.type == ColumnType::Memo) {
      c.sort_order = layout.sort_order;
      if (s.compressed) c.extra_flags = kExtraCompressed;
    }
    if (s.type == ColumnType::Binary) {
      if (s.text_chars < 1 || s.text_chars > 255) throw JetError("Binary size of column \"" + s.name + "\" must be 1 to 255");
      c.length = s.text_chars;
    }
    if ((is_variable(s.type) && !s.fixed_length) || s.variable_length) {
      c.var_index = var_at++;
      // A GUID keeps its length of 16 here too. Text and Binary have theirs from above, while Memo
      // and OLE stay at 0.
      if (s.variable_length) c.length = fixed_size(s.type);
    } else {
      c.flags |= kColumnFixed;
      if (s.type != ColumnType::Text && s.type != ColumnType::Binary) c.length = fixed_size(s.type);
      c.var_index = fixed_at;
      if (s.type != ColumnType::Boolean) {
        c.fixed_offset = fixed_at;
        fixed_at = static_cast<std::uint16_t>(fixed_at + c.length);
      }
      if (s.type == ColumnType::Numeric) {
        if (s.precision < 1 || s.precision > 28 || s.scale > s.precision)
          throw JetError("Numeric(" + std::to_string(s.precision) + ", " + std::to_string(s.scale) + ") of column \"" + s.name + "\" is out of range");
        c.precision = s.precision;
        c.scale = s.scale;
      }
      if (s.autonumber) {
        if (s.type != ColumnType::Long) throw JetError("only Long columns can be AutoNumber");
        c.flags |= kColumnAutoNumber;
      }
    }
    cols.push_back(c);
  }
  if (cols.empty()) throw JetError("a table needs at least one column");
  if (cols.size() > 255) throw JetError("a table has at most 255 columns");
  return cols;
}

// Appends the sections to `d` in the order read_table_def consumes them. The total size and the
// free space are filled in last, when the length is known.
Page build_table_def(const NewTableLayout& layout) {
  std::vector<Column> cols = lay_out_columns(layout);
  Bytes d(kHeaderSize, 0);
  d[0] = static_cast<std::uint8_t>(PageType::TableDef);
  d[1] = 0x01;
  put_u32(d, 12, kMagic);
  d[24] = 0x01;
  d[40] = layout.table_type;
  std::uint16_t vars = 0;
  for (const auto& c : cols) vars = static_cast<std::uint16_t>(vars + (c.fixed() ? 0 : 1));
  put_u16(d, 41, static_cast<std::uint16_t>(cols.size()));
  put_u16(d, 43, vars);
  put_u16(d, 45, static_cast<std::uint16_t>(cols.size()));
  put_u32(d, 55, encode_pointer(layout.owned_map));
  put_u32(d, 59, encode_pointer(layout.free_map));
  const auto& indexes = layout.indexes;
  // Logical descriptors are written from `logical_order`, while the header gives the same count
  // for both kinds of index, so the two lists must be equally long.
  if (layout.logical_order.size() != indexes.size()) throw JetError("index order does not list every index");
  put_u32(d, 47, static_cast<std::uint32_t>(indexes.size()));
  put_u32(d, 51, static_cast<std::uint32_t>(indexes.size()));
  d.resize(d.size() + kRealIndexEntry * indexes.size(), 0);  // key counts, all 0 while empty
  for (const auto& c : cols) {
    Bytes e(kColumnSize, 0);
    e[0] = static_cast<std::uint8_t>(c.type);
    put_u32(e, 1, kMagic);
    put_u16(e, 5, c.number);
    put_u16(e, 7, c.var_index);
    put_u16(e, 9, c.number);
    if (c.type == ColumnType::Numeric) {
      e[11] = c.precision;
      e[12] = c.scale;
    } else if (c.type == ColumnType::Text || c.type == ColumnType::Memo) {
      put_u16(e, 11, c.sort_order);
    }
    e[15] = c.flags;
    e[16] = c.extra_flags;
    put_u16(e, 21, c.fixed_offset);
    put_u16(e, 23, c.length);
    d.insert(d.end(), e.begin(), e.end());
  }
  for (const auto& c : cols) append_name(d, c.name);
  // Index columns are given by name but stored by column number; an unknown name throws.
  auto number_of = [&](const std::string& name) {
    for (const auto& c : cols)
      if (names_equal(c.name, name)) return c.number;
    throw JetError("index column \"" + name + "\" is not a column of the table");
  };
  for (const auto& ix : indexes) {
    if (ix.columns.empty() || ix.columns.size() > 10) throw JetError("index \"" + ix.name + "\" needs 1 to 10 columns");
    Bytes e(kRealIndexDesc, 0);
    put_u32(e, 0, kRealIndexMagic);
    for (std::size_t k = 0; k < 10; ++k) {
      put_u16(e, 4 + 3 * k, k < ix.columns.size() ? number_of(ix.columns[k]) : 0xFFFF);
      e[6 + 3 * k] = k < ix.columns.size() ? 0x01 : 0x00;
    }
    put_u32(e, 34, encode_pointer(ix.map));
    put_u32(e, 38, ix.first_page);
    // Bit 0x80 is set on each index written. read_table_def keeps the byte whole, so compare
    // single bits of RealIndex::flags, not the full value.
    e[46] = static_cast<std::uint8_t>(0x80 | ix.flags);
    d.insert(d.end(), e.begin(), e.end());
  }
  for (std::size_t i : layout.logical_order) {
    Bytes e(kLogicalIndexDesc, 0);
    put_u32(e, 0, kMagic);
    put_u32(e, 4, static_cast<std::uint32_t>(i));
    put_u32(e, 8, static_cast<std::uint32_t>(i));
    put_u32(e, 13, 0xFFFFFFFF);  // no related index
    e[21] = 0x04;  // cascade flags as the Jet engine writes them
    e[22] = 0x04;
    // at() throws on a position outside `indexes`, so the unchecked access for the names below is
    // reached only with valid positions.
    e[23] = indexes.at(i).kind;
    d.insert(d.end(), e.begin(), e.end());
  }
  // Names carry no index number and are matched to descriptors by position, so they must follow
  // `logical_order` too.
  for (std::size_t i : layout.logical_order) append_name(d, indexes[i].name);
  // Counts Memo and OLE columns only, pairing the nth of them with the nth entry of
  // `long_value_maps`.
  std::size_t lv = 0;
  for (const auto& c : cols) {
    if (!is_long_value(c.type)) continue;
    if (lv >= layout.long_value_maps.size()) throw JetError("missing usage maps for long-value column \"" + c.name + "\"");
    Bytes e(10);
    put_u16(e, 0, c.number);
    put_u32(e, 2, encode_pointer(layout.long_value_maps[lv].first));
    put_u32(e, 6, encode_pointer(layout.long_value_maps[lv].second));
    d.insert(d.end(), e.begin(), e.end());
    ++lv;
  }
  // 0xFFFF in place of a column number ends the long-value maps; the reader stops there.
  d.push_back(0xFF);
  d.push_back(0xFF);
  // Must come before the free-space subtraction below, which would wrap around for a larger
  // definition. With a 4096-byte page, 296 bytes of definition leave 3792 free.
  if (d.size() > kPageSize - 8) throw JetError("table definition too large for one page");
  put_u32(d, 8, static_cast<std::uint32_t>(d.size()));
  put_u16(d, 2, static_cast<std::uint16_t>(kPageSize - d.size() - 8));
  // The next-page field at offset 4 was never set and stays 0, which ends the chain at this page
  // when it is read.
  Page p(kPageSize, 0);
  std::copy(d.begin(), d.end(), p.begin());
  return p;
}

std::uint16_t fixed_size(ColumnType t) {
  switch (t) {
    case ColumnType::Boolean: return 1;
    case ColumnType::Byte: return 1;
    case ColumnType::Integer: return 2;
    case ColumnType::Long: return 4;
    case ColumnType::Single: return 4;
    case ColumnType::Currency:
    case ColumnType::Double:
    case ColumnType::DateTime: return 8;
    case ColumnType::GUID: return 16;
    case ColumnType::Numeric: return 17;
    // Text, Binary, Memo, OLE and unknown type codes have no size of their own; for Text and
    // Binary the length comes from the declared size.
    default: return 0;
  }
}

}  // namespace lh::jet
