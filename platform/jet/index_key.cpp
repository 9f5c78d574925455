/*
 * Encodes a table row as the byte string an index sorts it by, so that comparing entries byte by
 * byte gives the index order. row_index_entry wraps index_entry, adding the rule for all-NULL rows
 * and the length limit; index_entry encodes the key columns in index order and then appends the
 * row location. unsupported_index_reason looks at column definitions alone, so an index it accepts
 * can still fail on one row's text.
 */
#include "platform/jet/index_key.h"

#include <cstring>

#include "platform/jet/header_page.h"
#include "platform/jet/jet_error.h"
#include "platform/jet/text_codec.h"
#include "platform/jet/text_index_key.h"

namespace lh::jet {

namespace {

constexpr std::uint8_t kValueFlag = 0x7F;
constexpr std::uint8_t kNullFlag = 0x00;

const Column& key_column(const TableDef& t, const IndexColumn& ic) {
  const Column* c = t.column_by_number(ic.number);
  if (!c) throw JetError("damaged file: an index names column " + std::to_string(ic.number) + ", which the table lacks");
  return *c;
}

// Integers sort as big-endian bytes once the sign bit is flipped.
void append_integer(Bytes& out, std::int64_t v, std::size_t size, bool is_signed) {
  std::uint64_t u = static_cast<std::uint64_t>(v);
  // Only the low size bytes are written, so the sign extension of a negative value drops out. As a
  // 2-byte signed value, -1 becomes 7F FF, 0 becomes 80 00 and 1 becomes 80 01. Byte is unsigned
  // and skips the flip, so 200 stays C8.
  if (is_signed) u ^= std::uint64_t{1} << (8 * size - 1);
  for (std::size_t i = size; i-- > 0;) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

// Floating-point values (Single, Double, Date/Time) sort as their
// big-endian IEEE bytes with the sign bit flipped when not negative, and
// all bits flipped when negative.
void append_floating(Bytes& out, std::uint64_t bits, std::size_t size) {
  const std::uint64_t sign = std::uint64_t{1} << (8 * size - 1);
  // A larger magnitude has larger bits, which is the wrong way round below zero, hence the full
  // inversion there. As Doubles, -2.0 starts 3F FF, -1.0 starts 40 0F and 1.0 starts BF F0.
  bits = (bits & sign) ? ~bits : bits ^ sign;
  for (std::size_t i = size; i-- > 0;) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

std::uint64_t double_bits(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

std::uint64_t single_bits(double d) {
  float f = static_cast<float>(d);
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

}  // namespace

std::optional<std::string> unsupported_index_reason(const TableDef& t, const RealIndex& index) {
  for (const auto& ic : index.columns) {
    const Column* c = t.column_by_number(ic.number);
    if (!c) return "it names a column the table lacks";
    switch (c->type) {
      case ColumnType::Byte:
      case ColumnType::Integer:
      case ColumnType::Long:
      case ColumnType::Currency:
      case ColumnType::Single:
      case ColumnType::Double:
      case ColumnType::DateTime: break;
      case ColumnType::Text:
        if (c->sort_order != kSortGeneral || c->sort_version != 0)
          return "its text column \"" + c->name + "\" sorts by order " + std::to_string(c->sort_order) +
                 ", whose keys this engine does not write";
        break;
      default: return "its column \"" + c->name + "\" is of a type whose keys this engine does not write";
    }
  }
  return std::nullopt;
}

bool all_key_columns_null(const TableDef& t, const RealIndex& index, const std::vector<Value>& row) {
  for (const auto& ic : index.columns) {
    const Column& c = key_column(t, ic);
    // Values are found by the column's position in t.columns, not by ic.number; the subtraction
    // needs key_column to return a reference into that vector, not a copy.
    if (!is_null(row.at(static_cast<std::size_t>(&c - t.columns.data())))) return false;
  }
  return true;
}

Bytes index_entry(const TableDef& t, const RealIndex& index, const std::vector<Value>& row, RowLocation at) {
  Bytes out;
  for (const auto& ic : index.columns) {
    const Column& c = key_column(t, ic);
    const Value& v = row.at(static_cast<std::size_t>(&c - t.columns.data()));
    std::size_t start = out.size();
    if (is_null(v)) {
      // The flag is inverted here because continue skips the inversion at the end of the loop.
      // NULL thus sorts before values when ascending (00 against 7F) and after them when
      // descending (FF against 80).
      out.push_back(ic.ascending ? kNullFlag : static_cast<std::uint8_t>(~kNullFlag));
      continue;
    }
    out.push_back(kValueFlag);
    const auto* number = std::get_if<std::int64_t>(&v);
    const auto* text = std::get_if<std::string>(&v);
    const auto* money = std::get_if<Currency>(&v);
    const auto* real = std::get_if<double>(&v);
    const auto* date = std::get_if<DateTime>(&v);
    auto wrong_type = [&] { return JetError("column \"" + c.name + "\" holds a value of another type than the column's"); };
    switch (c.type) {
      case ColumnType::Byte:
      case ColumnType::Integer:
      case ColumnType::Long:
        if (!number) throw wrong_type();
        append_integer(out, *number, c.type == ColumnType::Byte ? 1 : c.type == ColumnType::Integer ? 2 : 4,
                       c.type != ColumnType::Byte);
        break;
      case ColumnType::Currency:
        if (!money) throw wrong_type();
        append_integer(out, money->scaled, 8, true);
        break;
      case ColumnType::Single:
      case ColumnType::Double:
        if (!real) throw wrong_type();
        if (c.type == ColumnType::Single) append_floating(out, single_bits(*real), 4);
        else append_floating(out, double_bits(*real), 8);
        break;
      case ColumnType::DateTime:
        if (!date) throw wrong_type();
        append_floating(out, double_bits(date->days), 8);
        break;
      case ColumnType::Text: {
        if (!text) throw wrong_type();
        auto key = general_text_key(utf8_to_utf16(*text));
        if (!key)
          throw JetError("the text \"" + *text + "\" of column \"" + c.name +
                         "\" has a character whose Jet sort weight is not known, so it cannot be indexed");
        out.insert(out.end(), key->begin(), key->end());
        break;
      }
      default: throw JetError("column \"" + c.name + "\" has a type whose index keys this engine does not write");
    }
    if (!ic.ascending) {
      // Starting at start covers this column's flag and value but no earlier column. A Long 5 is
      // 7F 80 00 00 05 ascending and 80 7F FF FF FA descending.
      for (std::size_t i = start; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(~out[i]);
      if (c.type == ColumnType::Text) out.push_back(0x00);  // descending text ends with a plain terminator
    }
  }
  // The location makes entries with equal keys distinct and orders them by page and slot. Page
  // 0x123, slot 4 is written 00 01 23 04.
  out.push_back(static_cast<std::uint8_t>(at.page >> 16));
  out.push_back(static_cast<std::uint8_t>(at.page >> 8));
  out.push_back(static_cast<std::uint8_t>(at.page));
  out.push_back(at.slot);
  return out;
}

bool is_null_key(const RealIndex& index, ByteSpan key) {
  // A NULL column gives exactly one byte, so an all-NULL key is as long as the column count and
  // byte i belongs to column i. With two columns, the second descending, it is 00 FF.
  if (key.size() != index.columns.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i)
    if (key[i] != (index.columns[i].ascending ? kNullFlag : static_cast<std::uint8_t>(~kNullFlag))) return false;
  return true;
}

std::optional<Bytes> row_index_entry(const TableDef& t, const RealIndex& index, const std::vector<Value>& row, RowLocation at) {
  if (index.ignores_nulls() && all_key_columns_null(t, index, row)) return std::nullopt;
  Bytes e = index_entry(t, index, row, at);
  // The 4 location bytes do not count towards the limit: a 514-byte entry passes and a 515-byte
  // one throws.
  if (e.size() - 4 > kMaxIndexKey) throw JetError("an index key is longer than Jet's 510 bytes; not supported");
  return e;
}

}  // namespace lh::jet
