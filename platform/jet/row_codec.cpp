/*
 * Converts between the stored bytes of a table row and a vector of Values in the order of the
 * table's columns. A row starts with its column count and fixed area, then come variable data,
 * optional padding, the end-of-data offset, the variable offsets in reverse, their count and the
 * null mask. Reading therefore begins at the end: shape_of finds the mask and count, and
 * decode_row takes the fields from there. Writing sends values through coerce_value, which settles
 * type and range, before encode_row lays them out. Long values pass through read_long_value and
 * the caller's store_long. Both directions rely on the same layout and must change together.
 */
#include "platform/jet/row_codec.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/jet/jet_error.h"
#include "platform/jet/long_value.h"
#include "platform/jet/text_codec.h"

namespace lh::jet {

namespace {

// Bytes a fixed column's value takes in a row: a fixed-length Text or
// Binary its declared length, a Boolean none (its value is the null-mask bit).
std::size_t fixed_width(const Column& c) {
  if (c.type == ColumnType::Text || c.type == ColumnType::Binary) return c.length;
  return c.type == ColumnType::Boolean ? 0 : fixed_size(c.type);
}

// A fixed-length Text field holds the padded value (plain or compressed);
// what a compressed value leaves unused is zeros, which are no characters.
std::string decode_fixed_text(ByteSpan b) {
  // Trailing blanks stay, since coerce_value pads with blanks and the value is meant to read back
  // as it was stored.
  std::string s = decode_text(b);
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

// Byte 0 holds the sign in its top bit, followed by four 32-bit words, the most significant first.
// An unscaled value of 5 has zeros in the first three words and 5 in the one at offset 13. The
// scale is not in the row and comes from the column.
Decimal decode_numeric(ByteSpan b, const Column& c) {
  require_range(b, 0, 17, "numeric value");
  Decimal d;
  d.negative = b[0] & 0x80;
  d.scale = c.scale;
  for (int w = 0; w < 4; ++w) d.unscaled = (d.unscaled << 32) | get_u32(b, 1 + 4 * w);
  return d;
}

// The inverse of decode_numeric; out must have room for 17 bytes. The first word is the value
// shifted down by 96 bits, the last by 0. The scale is dropped, which works because coerce_value
// has already brought the number to the column's scale.
void encode_numeric(MutableByteSpan out, const Decimal& d) {
  out[0] = d.negative ? 0x80 : 0x00;
  for (int w = 0; w < 4; ++w) put_u32(out, 1 + 4 * w, static_cast<std::uint32_t>(d.unscaled >> (32 * (3 - w))));
}

// Also serves variable columns, through the default case of decode_row. The readers start at
// offset 0, so the caller must hand over a span that begins at the value.
Value decode_fixed(ByteSpan b, const Column& c) {
  switch (c.type) {
    case ColumnType::Byte: return static_cast<std::int64_t>(get_u8(b, 0));
    // The step through int16_t extends the sign: 0xFFFF becomes -1 and not 65535. Long does the
    // same with 32 bits.
    case ColumnType::Integer: return static_cast<std::int64_t>(static_cast<std::int16_t>(get_u16(b, 0)));
    case ColumnType::Long: return static_cast<std::int64_t>(static_cast<std::int32_t>(get_u32(b, 0)));
    case ColumnType::Currency: return Currency{static_cast<std::int64_t>(get_u64(b, 0))};
    case ColumnType::Single: return static_cast<double>(get_f32(b, 0));
    case ColumnType::Double: return get_f64(b, 0);
    case ColumnType::DateTime: return DateTime{get_f64(b, 0)};
    case ColumnType::GUID: {
      require_range(b, 0, 16, "GUID");
      Guid g;
      std::copy_n(b.begin(), 16, g.bytes.begin());
      return g;
    }
    case ColumnType::Text: return decode_fixed_text(b);
    case ColumnType::Binary: return Bytes(b.begin(), b.end());
    case ColumnType::Numeric: return decode_numeric(b, c);
    default: throw JetError("column \"" + c.name + "\" has no fixed form");
  }
}

// What one row says about itself. columns and var_count come from the row and may differ from the
// table's definition, so lookups are checked against these and not against the TableDef.
struct RowShape {
  std::size_t columns = 0;
  std::size_t mask_at = 0;
  std::size_t var_count = 0;
  bool has_var = false;
};

// Measures back from the end of the row. A 20-byte row of 10 columns has a 2-byte mask at 18 and
// its variable count at 16.
RowShape shape_of(const TableDef& t, ByteSpan row) {
  RowShape s;
  s.columns = get_u16(row, 0, "row column count");
  std::size_t mask_len = (s.columns + 7) / 8;
  if (row.size() < 2 + mask_len) throw JetError("damaged file: row shorter than its null mask");
  s.mask_at = row.size() - mask_len;
  s.has_var = t.var_columns > 0;
  if (s.has_var) {
    // Keeps mask_at - 2 from going below zero and the variable count from overlapping the column
    // count.
    if (s.mask_at < 4) throw JetError("damaged file: row too short for its variable columns");
    s.var_count = get_u16(row, s.mask_at - 2, "variable column count");
    // Counts the leading column count, 2 bytes per offset, and 4 for the end-of-data offset and
    // the count itself. With the mask at 18, up to 6 variable columns fit.
    if (2 + 2 * s.var_count + 4 > s.mask_at) throw JetError("damaged file: row variable count out of range");
  }
  return s;
}

bool null_bit(ByteSpan row, const RowShape& s, std::uint16_t number) {
  // A column numbered beyond the row's own count reads as null, or as false for a Boolean.
  // Otherwise a set bit means present: number 10 is bit 2 of mask byte 1.
  if (number >= s.columns) return false;
  return (row[s.mask_at + number / 8] >> (number % 8)) & 1;
}

// [start, end) of variable column `index`, or false when the row has none.
bool var_bounds(ByteSpan row, const RowShape& s, std::size_t index, std::size_t& start, std::size_t& end) {
  if (!s.has_var || index >= s.var_count) return false;
  std::size_t table_end = s.mask_at - 2;  // the variable count sits here
  // The offsets run backwards from the count. With the mask at 40 and two variable columns,
  // table_end is 38, the starts lie at 36 and 34, and the end-of-data offset at 32.
  start = get_u16(row, table_end - 2 - 2 * index);
  // A field has no stored length: it ends where the next one starts, and the last one ends at the
  // end-of-data offset.
  end = index + 1 < s.var_count ? get_u16(row, table_end - 2 - 2 * (index + 1))
                                : get_u16(row, table_end - 2 - 2 * s.var_count);
  std::size_t data_limit = table_end - 2 - 2 * s.var_count;
  // The offsets come from the file, so both bounds are checked before a caller builds a span or
  // copies from them.
  if (start > end || end > data_limit) throw JetError("damaged file: variable column offsets out of order");
  return true;
}

// A column of a type this engine does not know: its stored bytes.
Bytes unknown_value(ByteSpan row, const RowShape& s, const Column& c) {
  if (c.fixed()) {
    std::size_t at = 2 + c.fixed_offset;
    if (at + c.length > s.mask_at) throw JetError("damaged file: fixed column \"" + c.name + "\" outside its row");
    return Bytes(row.begin() + static_cast<std::ptrdiff_t>(at), row.begin() + static_cast<std::ptrdiff_t>(at + c.length));
  }
  std::size_t start, end;
  // Gives empty bytes where the row lacks the column, while decode_row answers Null for a known
  // type in the same case.
  if (!var_bounds(row, s, c.var_index, start, end)) return {};
  return Bytes(row.begin() + static_cast<std::ptrdiff_t>(start), row.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace

// Gives the undecoded bytes of a variable column as a view into row, valid no longer than the
// row's buffer. The result is empty for a null, a fixed column, a column the row lacks and a value
// of length zero, so the caller cannot tell these apart.
ByteSpan raw_field(const TableDef& t, ByteSpan row, const Column& c) {
  RowShape s = shape_of(t, row);
  if (!null_bit(row, s, c.number) || c.fixed()) return {};
  std::size_t start, end;
  if (!var_bounds(row, s, c.var_index, start, end)) return {};
  return row.subspan(start, end - start);
}

std::vector<Value> decode_row(const TableDef& t, ByteSpan row, const PageReader& pages) {
  RowShape s = shape_of(t, row);
  std::vector<Value> out;
  out.reserve(t.columns.size());
  for (const Column& c : t.columns) {
    bool present = null_bit(row, s, c.number);
    // Comes before the null test because a clear bit means false here and not null.
    if (c.type == ColumnType::Boolean) {
      out.emplace_back(present);
      continue;
    }
    if (!present) {
      out.emplace_back(Null{});
      continue;
    }
    // Sorted out before the code below, which picks width and decoder by type.
    if (!is_known_type(static_cast<std::uint8_t>(c.type))) {
      out.push_back(unknown_value(row, s, c));
      continue;
    }
    if (c.fixed()) {
      std::size_t at = 2 + c.fixed_offset;
      std::size_t w = fixed_width(c);
      // The fixed area has no end marker in the row, so the mask's position is the limit tested. A
      // width of 0 would leave decode_fixed nothing to read.
      if (w == 0 || at + w > s.mask_at) throw JetError("damaged file: fixed column \"" + c.name + "\" outside its row");
      out.push_back(decode_fixed(row.subspan(at, w), c));
      continue;
    }
    std::size_t start, end;
    // The mask may call a column present although the row stores fewer variable columns; such a
    // value reads as Null.
    if (!var_bounds(row, s, c.var_index, start, end)) {
      out.emplace_back(Null{});
      continue;
    }
    ByteSpan field = row.subspan(start, end - start);
    switch (c.type) {
      case ColumnType::Text: out.emplace_back(decode_text(field)); break;
      case ColumnType::Memo: {
        Bytes data = read_long_value(pages, field);
        out.emplace_back(decode_text(data));
        break;
      }
      case ColumnType::OLE: out.emplace_back(read_long_value(pages, field)); break;
      case ColumnType::Binary: out.emplace_back(Bytes(field.begin(), field.end())); break;
      case ColumnType::Numeric: out.push_back(decode_numeric(field, c)); break;
      default:
        // The remaining types share the fixed decoder. A field longer than the type needs is
        // accepted and its extra bytes are ignored.
        if (field.size() < fixed_width(c)) throw JetError("damaged file: value of \"" + c.name + "\" too short");
        out.push_back(decode_fixed(field, c));
    }
  }
  return out;
}

namespace {

[[noreturn]] void bad_value(const Column& c, const std::string& why) {
  throw JetError("column \"" + c.name + "\" (" + type_name(c.type) + "): " + why);
}

// Takes integers, whole doubles, Booleans and text, then applies the column's range. True becomes
// -1 and false 0.
std::int64_t as_integer(const Column& c, const Value& v, std::int64_t lo, std::int64_t hi) {
  std::int64_t n;
  if (auto* i = std::get_if<std::int64_t>(&v)) n = *i;
  else if (auto* d = std::get_if<double>(&v)) {
    // The bound lies just under 2 to the power 63, about 9.223e18, beyond which the cast to int64
    // would be undefined.
    if (!std::isfinite(*d) || std::trunc(*d) != *d || std::fabs(*d) > 9.2e18) bad_value(c, "not a whole number");
    n = static_cast<std::int64_t>(*d);
  } else if (auto* b = std::get_if<bool>(&v)) n = *b ? -1 : 0;
  else if (auto* s = std::get_if<std::string>(&v)) {
    std::size_t used = 0;
    try {
      n = std::stoll(*s, &used);
    } catch (...) {
      bad_value(c, "\"" + *s + "\" is not a whole number");
    }
    // stoll stops at the first character it cannot use, so "12a" yields 12 with 2 of 3 characters
    // read and is refused here.
    if (used != s->size()) bad_value(c, "\"" + *s + "\" is not a whole number");
  } else bad_value(c, "expects a whole number");
  if (n < lo || n > hi) bad_value(c, std::to_string(n) + " is out of range");
  return n;
}

// The integer case loses exactness beyond 2 to the power 53, where a double no longer holds each
// whole number.
double as_double(const Column& c, const Value& v) {
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (auto* s = std::get_if<std::string>(&v)) {
    std::size_t used = 0;
    double d = 0;
    try {
      d = std::stod(*s, &used);
    } catch (...) {
      bad_value(c, "\"" + *s + "\" is not a number");
    }
    if (used != s->size()) bad_value(c, "\"" + *s + "\" is not a number");
    return d;
  }
  bad_value(c, "expects a number");
}

}  // namespace

// Brings a value to the form it will have when read back, or throws with the column's name.
// encode_row takes the result apart with std::get by column type, so a new case here must return
// the alternative that function expects.
Value coerce_value(const Column& c, const Value& v) {
  if (c.type == ColumnType::Boolean) {
    // A Boolean has no null state in a row, its mask bit being the value, so null is stored as
    // false.
    if (is_null(v)) return false;
    if (auto* b = std::get_if<bool>(&v)) return *b;
    if (auto* i = std::get_if<std::int64_t>(&v)) return *i != 0;
    bad_value(c, "expects true or false");
  }
  if (is_null(v)) return v;
  switch (c.type) {
    case ColumnType::Byte: return as_integer(c, v, 0, 255);
    case ColumnType::Integer: return as_integer(c, v, -32768, 32767);
    case ColumnType::Long: return as_integer(c, v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    case ColumnType::Single: {
      double d = as_double(c, v);
      // A finite double beyond the float range must not reach the cast below, whose result would
      // be undefined.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) bad_value(c, "out of range");
      // Rounded to float now, so the caller sees what the row will hold: 0.1 becomes about
      // 0.100000001.
      return static_cast<double>(static_cast<float>(d));
    }
    case ColumnType::Double: return as_double(c, v);
    case ColumnType::Currency: {
      if (auto* m = std::get_if<Currency>(&v)) return *m;
      if (auto* i = std::get_if<std::int64_t>(&v)) {
        // The largest whole amount that can be multiplied by 10000 within int64: 922337203685477
        // gives 9223372036854770000.
        if (*i > 922337203685477 || *i < -922337203685477) bad_value(c, "out of range");
        return Currency{*i * 10000};
      }
      if (auto* s = std::get_if<std::string>(&v)) return parse_currency(*s);
      if (auto* d = std::get_if<double>(&v)) {
        if (!std::isfinite(*d) || std::fabs(*d) > 9.2e14) bad_value(c, "out of range");
        // Amounts are kept in ten-thousandths, so 12.34 becomes 123400. Rounding matters because
        // the product may land just beside the whole number.
        return Currency{static_cast<std::int64_t>(std::llround(*d * 10000.0))};
      }
      bad_value(c, "expects an amount of money");
    }
    case ColumnType::Numeric: {
      Decimal d;
      // Numbers take the way through text so that parse_decimal fits them to the column's scale. A
      // double is not accepted.
      if (auto* x = std::get_if<Decimal>(&v)) d = parse_decimal(to_string(*x), c.scale);
      else if (auto* i = std::get_if<std::int64_t>(&v)) d = parse_decimal(std::to_string(*i), c.scale);
      else if (auto* s = std::get_if<std::string>(&v)) d = parse_decimal(*s, c.scale);
      else bad_value(c, "expects a decimal number");
      unsigned __int128 limit = 1;
      for (int i = 0; i < c.precision; ++i) limit *= 10;
      // Compares the unscaled value with 10 to the power of the precision. At precision 5 and
      // scale 2, 999.99 is 99999 and fits, while 1000.00 is 100000 and does not.
      if (d.unscaled >= limit) bad_value(c, to_string(d) + " has more than " + std::to_string(c.precision) + " digits");
      return d;
    }
    case ColumnType::DateTime: {
      if (auto* d = std::get_if<DateTime>(&v)) return *d;
      if (auto* s = std::get_if<std::string>(&v)) return parse_iso(*s);
      if (auto* d = std::get_if<double>(&v)) return DateTime{*d};
      bad_value(c, "expects a date");
    }
    case ColumnType::Text:
    case ColumnType::Memo: {
      auto* s = std::get_if<std::string>(&v);
      if (!s) bad_value(c, "expects text");
      std::size_t n = utf16_length(*s);
      if (c.type == ColumnType::Text && n > c.max_chars())
        bad_value(c, "text of " + std::to_string(n) + " characters is longer than " + std::to_string(c.max_chars()));
      // Fixed-length text is stored, and therefore read, padded with blanks.
      if (c.type == ColumnType::Text && c.fixed()) return *s + std::string(c.max_chars() - n, ' ');
      return v;
    }
    case ColumnType::GUID: {
      if (auto* g = std::get_if<Guid>(&v)) return *g;
      if (auto* s = std::get_if<std::string>(&v)) {
        try {
          return parse_guid(*s);
        } catch (const JetError& e) {
          // Thrown again through bad_value so that the message names the column.
          bad_value(c, e.what());
        }
      }
      if (auto* b = std::get_if<Bytes>(&v); b && b->size() == 16) {
        Guid g;
        std::copy_n(b->begin(), 16, g.bytes.begin());
        return g;
      }
      bad_value(c, "expects a GUID");
    }
    case ColumnType::Binary:
    case ColumnType::OLE: {
      const Bytes* b = std::get_if<Bytes>(&v);
      if (!b) bad_value(c, "expects binary data");
      if (c.type == ColumnType::Binary && b->size() > c.length) bad_value(c, "binary value longer than the column");
      // Fixed-length binary is stored, and therefore read, padded with zeros.
      if (c.type == ColumnType::Binary && c.fixed()) {
        Bytes padded = *b;
        // The size was checked above, so this can lengthen the value but not cut it.
        padded.resize(c.length, 0);
        return padded;
      }
      return v;
    }
    default: bad_value(c, "cannot be written");
  }
}

// Builds the row front to back: column count and fixed area first, then variable data, padding,
// offset table and mask. values must follow the order of t.columns. The result has at least
// min_length bytes.
Bytes encode_row(const TableDef& t, const std::vector<Value>& values, const LongValueStore& store_long, std::size_t min_length) {
  if (values.size() != t.columns.size()) throw JetError("row has " + std::to_string(values.size()) + " values for " + std::to_string(t.columns.size()) + " columns");
  std::size_t ncols = t.max_columns;
  std::size_t fixed_end = 0, var_count = 0;
  for (const Column& c : t.columns) {
    // Covers the highest column number in use even where max_columns is lower, so that the mask
    // has a bit for it.
    ncols = std::max<std::size_t>(ncols, c.number + 1u);
    // The fixed area reaches to the end of its furthest column: 4 bytes at offset 0 and 8 at
    // offset 4 make 12, and the row starts out with 14 bytes.
    if (c.fixed() && c.type != ColumnType::Boolean) fixed_end = std::max<std::size_t>(fixed_end, c.fixed_offset + fixed_width(c));
    // Follows the highest index and not the number of variable columns; an index without a column
    // keeps an empty slot.
    if (!c.fixed()) var_count = std::max<std::size_t>(var_count, c.var_index + 1u);
  }
  Bytes row(2 + fixed_end, 0);
  put_u16(row, 0, static_cast<std::uint16_t>(ncols));
  Bytes mask((ncols + 7) / 8, 0);
  std::vector<Bytes> vars(var_count);
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    const Column& c = t.columns[i];
    Value v = coerce_value(c, values[i]);
    bool present = c.type == ColumnType::Boolean ? std::get<bool>(v) : !is_null(v);
    if (present) mask[c.number / 8] |= static_cast<std::uint8_t>(1u << (c.number % 8));
    // A null fixed column still occupies its place, left as zeros, because the offsets of fixed
    // columns do not depend on the row.
    if (!present || c.type == ColumnType::Boolean) continue;
    if (c.fixed()) {
      MutableByteSpan at(row.data() + 2 + c.fixed_offset, fixed_width(c));
      switch (c.type) {
        // The casts here keep the low bytes, which loses nothing because coerce_value has checked
        // the range.
        case ColumnType::Byte: at[0] = static_cast<std::uint8_t>(std::get<std::int64_t>(v)); break;
        case ColumnType::Integer: put_u16(at, 0, static_cast<std::uint16_t>(std::get<std::int64_t>(v))); break;
        case ColumnType::Long: put_u32(at, 0, static_cast<std::uint32_t>(std::get<std::int64_t>(v))); break;
        case ColumnType::Currency: put_u64(at, 0, static_cast<std::uint64_t>(std::get<Currency>(v).scaled)); break;
        case ColumnType::Single: put_f32(at, 0, static_cast<float>(std::get<double>(v))); break;
        case ColumnType::Double: put_f64(at, 0, std::get<double>(v)); break;
        case ColumnType::DateTime: put_f64(at, 0, std::get<DateTime>(v).days); break;
        case ColumnType::GUID: std::copy_n(std::get<Guid>(v).bytes.begin(), 16, at.begin()); break;
        case ColumnType::Text: {
          // Plain UCS-2: the padded value fills the field exactly.
          Bytes text = encode_text(std::get<std::string>(v), false);
          std::copy_n(text.begin(), std::min(text.size(), at.size()), at.begin());
          break;
        }
        case ColumnType::Numeric: encode_numeric(at, std::get<Decimal>(v)); break;
        // Copies the full width of the field, which relies on coerce_value having padded the value
        // to the column's length.
        case ColumnType::Binary: std::copy_n(std::get<Bytes>(v).begin(), at.size(), at.begin()); break;
        default: bad_value(c, "cannot be stored in the fixed area");
      }
      continue;
    }
    // A null column leaves its slot empty, so its start equals its end, and the mask bit is what
    // marks it as null.
    Bytes& out = vars[c.var_index];
    switch (c.type) {
      case ColumnType::Text: out = encode_text(std::get<std::string>(v), c.compressed()); break;
      case ColumnType::Memo: out = store_long(c, encode_text(std::get<std::string>(v), c.compressed())); break;
      case ColumnType::OLE: out = store_long(c, std::get<Bytes>(v)); break;
      case ColumnType::Binary: out = std::get<Bytes>(v); break;
      case ColumnType::Numeric: out.assign(17, 0); encode_numeric(out, std::get<Decimal>(v)); break;
      case ColumnType::GUID: out.assign(std::get<Guid>(v).bytes.begin(), std::get<Guid>(v).bytes.end()); break;
      default: bad_value(c, "cannot be stored as a variable column");
    }
  }
  std::vector<std::uint16_t> offsets(var_count);
  if (var_count > 0) {
    for (std::size_t i = 0; i < var_count; ++i) {
      // Taken before the bytes are appended. After 14 bytes, values of 3 and 5 bytes start at 14
      // and 17 and the data ends at 22. An offset cut to 16 bits cannot leave this function, as
      // the size check at the end refuses a row that long.
      offsets[i] = static_cast<std::uint16_t>(row.size());
      row.insert(row.end(), vars[i].begin(), vars[i].end());
    }
  }
  // Tests var_columns just as shape_of does; if the two disagreed, the reader would look for a
  // table that is not there or overlook one that is.
  std::size_t trailer = mask.size() + (t.var_columns > 0 ? 2 + 2 * var_count + 2 : 0);
  // Recorded before the padding, or the last variable value would read back with the padding's
  // zeros attached.
  std::uint16_t eod = static_cast<std::uint16_t>(row.size());
  // With 22 bytes so far, two variable columns and a 1-byte mask, the trailer takes 9. For a
  // min_length of 40 the row grows to 31, and the trailer brings it to 40.
  if (row.size() + trailer < min_length) row.resize(min_length - trailer, 0);  // padding before the trailer
  if (t.var_columns > 0) {
    Bytes tail(2 + 2 * var_count + 2);
    put_u16(tail, 0, eod);
    // Column 0 goes next to the count and the last one next to the end-of-data offset. With two
    // columns the tail holds end of data at 0, column 1 at 2, column 0 at 4 and the count at 6.
    for (std::size_t i = 0; i < var_count; ++i) put_u16(tail, 2 + 2 * (var_count - 1 - i), offsets[i]);
    put_u16(tail, 2 + 2 * var_count, static_cast<std::uint16_t>(var_count));
    row.insert(row.end(), tail.begin(), tail.end());
  }
  // The mask has to be last, since shape_of finds it by the row's length.
  row.insert(row.end(), mask.begin(), mask.end());
  // Checked on the finished row, so padding and trailer count towards the limit.
  if (row.size() > kMaxRowSize) throw JetError("row of " + std::to_string(row.size()) + " bytes exceeds the Jet 4 limit of 4060");
  return row;
}

}  // namespace lh::jet
