/*
 * Turns a binary packet into a DataPacket and back. decode_binary walks the bytes once through a
 * bounds-checked Reader: a fixed header, the field definitions, the packet parameters, then the
 * rows, each a state byte, two status bits per field and the values present. PacketWriter builds
 * the same layout in one growing buffer: its constructor writes the head with a zeroed header,
 * rows follow field by field in definition order, and a finish call fills in the header and ends
 * the writer. Both sides work from the FieldCodec that codec_of gives for each field, so the two
 * must change together. Malformed input and misuse of the writer are reported as PacketError.
 */
#include "platform/packet/binary_packet.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "platform/packet/packet_error.h"
#include "platform/packet/value_codec.h"

namespace lh::packet {
namespace tw = type_word;
namespace {

// Signature that fill_header writes. Stored low byte first, it begins the packet with the bytes 96
// 19 E0 BD.
constexpr std::uint32_t kMagic = 0xBDE01996;
// Accepted by looks_binary when reading, but not written by PacketWriter.
constexpr std::uint32_t kOldMagic = 0x0000ABCD;
// Sum of the header's parts in order: signature 4, major 2, minor 2, header size 4, field count 2,
// row count 4, properties 4, row offset 2.
constexpr std::uint32_t kHeaderSize = 24;
// Bits of the header's properties word. decode_binary insists on the metadata bit, since without
// field definitions the rows cannot be split into values.
constexpr std::uint32_t kPropMetadata = 1;
constexpr std::uint32_t kPropRowOffset = 2;
constexpr std::uint32_t kPropXmlBody = 0x8000;

std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// Bounds-checked little-endian reader; every failure names the offset.
class Reader {
public:
  // The reader keeps only a view, so the bytes must outlive it and the pointers that take() hands
  // out.
  explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}
  std::size_t pos() const { return pos_; }
  // Cannot wrap around, because pos_ moves only in take(), and only after the length was checked.
  std::size_t left() const { return b_.size() - pos_; }

  const std::uint8_t* take(std::size_t n, const char* what) {
    // Comparing with left() instead of computing pos_ + n keeps a huge length read from the packet
    // from overflowing the sum and passing the test.
    if (n > left()) truncated(n, what);
    const std::uint8_t* p = b_.data() + pos_;
    pos_ += n;
    return p;
  }
  // Reads n bytes as an unsigned number, lowest byte first. Signed fields pass the result through
  // sign_extend afterwards.
  std::uint64_t uint(std::size_t n, const char* what) {
    const std::uint8_t* p = take(n, what);
    std::uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
      // The usual widths as single loads.
      switch (n) {
        case 1: return p[0];
        case 2: std::memcpy(&v, p, 2); return v;
        case 4: std::memcpy(&v, p, 4); return v;
        case 8: std::memcpy(&v, p, 8); return v;
        default: break;
      }
    }
    // Works for the other widths and for big-endian machines by starting at the highest byte: 01
    // 02 03 gives 0x03, then 0x0302, then 0x030201.
    for (std::size_t i = n; i-- > 0;) v = (v << 8) | p[i];
    return v;
  }
  std::uint8_t u8(const char* what) { return static_cast<std::uint8_t>(uint(1, what)); }
  std::uint16_t u16(const char* what) { return static_cast<std::uint16_t>(uint(2, what)); }
  std::uint32_t u32(const char* what) { return static_cast<std::uint32_t>(uint(4, what)); }
  std::string str(std::size_t n, const char* what) {
    const std::uint8_t* p = take(n, what);
    return std::string(reinterpret_cast<const char*>(p), n);
  }

private:
  // Out of line, so that take() stays small enough to inline into every
  // read of a value.
  [[noreturn, gnu::noinline]] void truncated(std::size_t n, const char* what) const {
    throw PacketError("truncated packet: " + std::string(what) + " at offset " + std::to_string(pos_) + " needs " +
                      std::to_string(n) + " bytes, " + std::to_string(left()) + " left");
  }

  std::span<const std::uint8_t> b_;
  std::size_t pos_ = 0;
};

// Little-endian appends to a byte vector.
void put_uint(std::vector<std::uint8_t>& out, std::uint64_t v, std::size_t n) {
  const std::size_t at = out.size();
  out.resize(at + n);
  if constexpr (std::endian::native == std::endian::little) {
    // Copies the low n bytes of v, which on a little-endian machine come first in memory; n must
    // not exceed 8.
    std::memcpy(out.data() + at, &v, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}
void put_raw(std::vector<std::uint8_t>& out, const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}

// Widens a two's complement number of 1 to 8 bytes. For one byte the sign bit is 0x80: 0xFF
// becomes 0x7F after the xor and -1 after the subtraction, while 0x7F becomes 0xFF and then 0x7F
// again.
std::int64_t sign_extend(std::uint64_t v, std::size_t bytes) {
  // Eight bytes already fill the result.
  if (bytes == 8) return static_cast<std::int64_t>(v);
  const std::uint64_t sign = 1ull << (bytes * 8 - 1);
  return static_cast<std::int64_t>((v ^ sign) - sign);
}

// ---- parameters ----------------------------------------------------------

Param read_param(Reader& r) {
  // A parameter is a length-prefixed name, a type word and a value. The type word alone decides
  // the shape of the value: its base type, its item or prefix size, and the array and varying
  // flags.
  Param p;
  const std::uint8_t len = r.u8("parameter name length");
  p.name = r.str(len, "parameter name");
  p.type = r.u32("parameter type");
  const std::uint32_t size = tw::size(p.type);
  const std::string where = "parameter \"" + p.name + "\"";
  if (p.type & tw::kArray) {
    // Arrays (DEFAULT_ORDER, CHANGE_LOG, ...): a 4-byte byte count, then
    // the items.
    if (tw::base(p.type) != tw::kInt && tw::base(p.type) != tw::kUInt)
      throw PacketError(where + " is an array of an unsupported type " + hex32(p.type));
    // Also rules out zero, which would otherwise be the divisor in the next checks.
    if (size != 1 && size != 2 && size != 4 && size != 8)
      throw PacketError(where + " has an array item size of " + std::to_string(size));
    const std::uint32_t bytes = r.u32("array length");
    if (bytes % size) throw PacketError(where + ": array length is not a multiple of its items");
    // When the items run past the end, this take() throws at once, before the loop fills p.items
    // with the part that is there.
    if (bytes > r.left()) r.take(bytes, "array items");
    for (std::uint32_t i = 0; i < bytes / size; ++i) {
      const std::uint64_t v = r.uint(size, "array item");
      p.items.push_back(tw::base(p.type) == tw::kInt ? sign_extend(v, size)
                                                     : static_cast<std::int64_t>(v));
    }
    return p;
  }
  switch (tw::base(p.type)) {
    case tw::kInt:
    case tw::kUInt:
      // An unfit size leaves the switch and ends in the throw at the bottom, as do the other
      // breaks here, so there is one message for every unsupported scalar type.
      if (size != 1 && size != 2 && size != 4 && size != 8) break;
      {
        const std::uint64_t v = r.uint(size, "parameter value");
        p.value = Value::integer(tw::base(p.type) == tw::kInt ? sign_extend(v, size)
                                                               : static_cast<std::int64_t>(v));
      }
      return p;
    case tw::kBool:
      if (size != 2) break;
      p.value = Value::boolean(r.u16("parameter value") != 0);
      return p;
    case tw::kFloat:
      if (size != 8) break;
      {
        const std::uint64_t bits = r.uint(8, "parameter value");
        double d;
        std::memcpy(&d, &bits, 8);
        p.value = Value::floating(d);
      }
      return p;
    case tw::kString:
    case tw::kBytes:
      // For strings and bytes the size in the type word is the width of the length prefix, not of
      // the value itself.
      if (!(p.type & tw::kVarying) || (size != 1 && size != 2 && size != 4)) break;
      {
        const std::size_t n = r.uint(size, "parameter length");
        std::string s = r.str(n, "parameter value");
        if (tw::base(p.type) == tw::kString) {
          // String parameters carry their terminating NUL inside the length.
          if (!s.empty() && s.back() == '\0') s.pop_back();
          p.value = Value::text(std::move(s));
        } else {
          p.value = Value::bytes(std::move(s));
        }
      }
      return p;
    default: break;
  }
  throw PacketError(where + " has an unsupported type " + hex32(p.type));
}

// Mirror of read_param. The name length is a single byte, hence the limit of 255.
void write_param(std::vector<std::uint8_t>& out, const Param& p) {
  if (p.name.size() > 255) throw PacketError("parameter name longer than 255 bytes: " + p.name);
  out.push_back(static_cast<std::uint8_t>(p.name.size()));
  put_raw(out, p.name.data(), p.name.size());
  put_uint(out, p.type, 4);
  const std::uint32_t size = tw::size(p.type);
  const std::string where = "parameter \"" + p.name + "\"";
  if (p.type & tw::kArray) {
    // The count is in bytes, not items: three items of size 4 give 12.
    put_uint(out, static_cast<std::uint64_t>(p.items.size()) * size, 4);
    // Keeping the low bytes preserves negative items: -1 at size 2 is stored as FF FF, which
    // sign_extend turns back into -1.
    for (std::int64_t v : p.items) put_uint(out, static_cast<std::uint64_t>(v), size);
    return;
  }
  switch (tw::base(p.type)) {
    case tw::kInt:
    case tw::kUInt: put_uint(out, static_cast<std::uint64_t>(p.value.as_integer()), size); return;
    case tw::kBool: put_uint(out, p.value.as_boolean() ? 1 : 0, 2); return;
    case tw::kFloat: {
      const double d = p.value.as_floating();
      put_raw(out, &d, 8);
      return;
    }
    case tw::kString:
    case tw::kBytes: {
      const bool text = tw::base(p.type) == tw::kString;
      const std::string& s = text ? p.value.as_text() : p.value.as_bytes();
      // The terminating NUL counts towards the length, so a one-byte prefix holds at most 254
      // bytes of text but 255 raw bytes.
      const std::size_t n = s.size() + (text ? 1 : 0);
      if (size < 4 && n >= (1ull << (8 * size)))
        throw PacketError(where + " is too long for its length prefix");
      put_uint(out, n, size);
      put_raw(out, s.data(), s.size());
      if (text) out.push_back(0);
      return;
    }
    default: throw PacketError(where + " has an unsupported type " + hex32(p.type));
  }
}

// ---- field values --------------------------------------------------------

Value read_value(Reader& r, const FieldCodec& c) {
  // Reads one value that is present; nulls and unchanged values are settled by the status bits and
  // never get here. Depending on the encoding, c.size is the width of the value itself or, for
  // text, bytes and wide, of its length prefix.
  switch (c.enc) {
    case Enc::sint: return Value::integer(sign_extend(r.uint(c.size, "value"), c.size));
    case Enc::uint: return Value::integer(static_cast<std::int64_t>(r.uint(c.size, "value")));
    case Enc::boolean: return Value::boolean(r.u16("value") != 0);
    case Enc::f64: {
      const std::uint64_t bits = r.uint(8, "value");
      double d;
      std::memcpy(&d, &bits, 8);
      return Value::floating(d);
    }
    case Enc::f32: {
      const std::uint32_t bits = r.u32("value");
      float f;
      std::memcpy(&f, &bits, 4);
      // The float is widened to double, which is exact, so single and double fields both yield a
      // floating Value.
      return Value::floating(f);
    }
    case Enc::bcd: return Value::decimal(decode_bcd(r.take(c.size, "decimal value"), c.size));
    // The day number is signed, so the cast turns a stored value with the top bit set into a
    // negative day.
    case Enc::date: return Value::date(Date{static_cast<std::int32_t>(r.u32("value"))});
    case Enc::time: {
      const std::uint32_t ms = r.u32("value");
      // A time is milliseconds within one day, 0 to 86399999. The four bytes are already consumed,
      // so the offset reported steps back to where the value began.
      if (ms >= 86400000u) throw PacketError("time value out of range at offset " + std::to_string(r.pos() - 4));
      return Value::time(Time{static_cast<std::int32_t>(ms)});
    }
    case Enc::datetime: {
      const std::uint64_t bits = r.uint(8, "value");
      double d;
      std::memcpy(&d, &bits, 8);
      return Value::datetime(datetime_from_ms(d, r.pos() - 8));
    }
    case Enc::sql_timestamp: return Value::datetime(decode_sql_timestamp(r.take(16, "timestamp"), r.pos() - 16));
    case Enc::text:
    case Enc::bytes:
    case Enc::wide: {
      // For wide text too this is a count of bytes, not of characters.
      const std::size_t n = r.uint(c.size, "value length");
      // In a four-byte length the top bit marks a blob whose content was left out of the packet.
      // It has to be tested before take(), which would otherwise report a truncated packet.
      if (c.size == 4 && (n & 0x80000000u))
        throw PacketError("blob value at offset " + std::to_string(r.pos() - 4) +
                          " was not fetched (delayed blobs are not supported)");
      const std::uint8_t* p = r.take(n, "value");
      if (c.enc == Enc::text) return Value::text(std::string(reinterpret_cast<const char*>(p), n));
      if (c.enc == Enc::bytes) return Value::bytes(std::string(reinterpret_cast<const char*>(p), n));
      if (n % 2) throw PacketError("wide string value with an odd byte count at offset " + std::to_string(r.pos() - n));
      std::u16string w(n / 2, u'\0');
      // Built from single bytes, low byte first, so neither the machine's byte order nor the
      // alignment of p matters: 41 00 gives U+0041.
      for (std::size_t i = 0; i < n / 2; ++i) w[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
      return Value::wide_text(std::move(w));
    }
    // No length prefix here: the field definition fixes the size.
    case Enc::fixed_bytes: return Value::bytes(r.str(c.size, "value"));
  }
  throw PacketError("unreadable value");
}

FieldDef read_field(Reader& r) {
  const std::uint8_t len = r.u8("field name length");
  std::string name = r.str(len, "field name");
  const std::uint32_t type = r.u32("field type");
  const FieldAttributes attrs = r.u16("field attributes");
  const std::uint16_t count = r.u16("field parameter count");
  std::vector<Param> params;
  // The parameters come before the FieldDef is made because they are passed to its constructor.
  for (std::uint16_t i = 0; i < count; ++i) params.push_back(read_param(r));
  return FieldDef(std::move(name), type, attrs, std::move(params));
}

void write_field(std::vector<std::uint8_t>& out, const FieldDef& f) {
  // The name length has one byte and the parameter count below two, which gives the limits of 255
  // and 65535.
  if (f.name().size() > 255) throw PacketError("field name longer than 255 bytes: " + f.name());
  out.push_back(static_cast<std::uint8_t>(f.name().size()));
  put_raw(out, f.name().data(), f.name().size());
  put_uint(out, f.type_word(), 4);
  put_uint(out, f.attributes(), 2);
  if (f.params().size() > 0xFFFF) throw PacketError("too many parameters on field " + f.name());
  put_uint(out, f.params().size(), 2);
  for (const Param& p : f.params()) write_param(out, p);
}

}  // namespace

// ---- decoding ------------------------------------------------------------

bool looks_binary(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return false;
  // Assembled by shifts so the result does not depend on the machine's byte order. The last byte
  // is widened to unsigned first, since shifting it into the top bit of an int would go wrong.
  const std::uint32_t m = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                          (static_cast<std::uint32_t>(bytes[3]) << 24);
  return m == kMagic || m == kOldMagic;
}

DataPacket decode_binary(std::span<const std::uint8_t> bytes) {
  // Checked before the signature, so anything shorter than a header is reported by its size.
  if (bytes.size() < kHeaderSize)
    throw PacketError("not a data packet: " + std::to_string(bytes.size()) +
                      " bytes are fewer than a packet header");
  if (!looks_binary(bytes)) throw PacketError("not a data packet: the first four bytes are no packet signature");
  Reader r(bytes);
  // The signature was already tested; this read only moves the position past it.
  r.u32("signature");
  DataPacket packet;
  packet.version_major = r.u16("major version");
  packet.version_minor = r.u16("minor version");
  if (packet.version_major > 3 || packet.version_minor > 3)
    throw PacketError("unsupported packet version " + std::to_string(packet.version_major) + "." +
                      std::to_string(packet.version_minor));
  const std::uint32_t header_size = r.u32("header size");
  const std::uint16_t field_count = r.u16("field count");
  const std::uint32_t row_count = r.u32("row count");
  const std::uint32_t props = r.u32("properties");
  const std::uint16_t row_offset = r.u16("row offset");
  // The lower bound also keeps the subtraction in the take() below from wrapping, as 24 bytes have
  // been read by then.
  if (header_size < kHeaderSize || header_size > bytes.size())
    throw PacketError("corrupt packet header: header size " + std::to_string(header_size));
  if (props & kPropXmlBody) throw PacketError("packets with an XML body are not supported");
  if (!(props & kPropMetadata)) throw PacketError("packet carries no metadata");
  // Skips whatever a longer header adds after the known 24 bytes; for a header of exactly 24 this
  // takes nothing.
  r.take(header_size - r.pos(), "header");

  // A field needs more than one byte, so the bytes left cap the reservation when the count is
  // corrupt. The loop then fails at the first field that is missing.
  packet.fields.reserve(std::min<std::size_t>(field_count, r.left()));
  for (std::uint16_t i = 0; i < field_count; ++i) packet.fields.push_back(read_field(r));
  const std::uint16_t param_count = r.u16("packet parameter count");
  for (std::uint16_t i = 0; i < param_count; ++i) packet.params.push_back(read_param(r));

  // The stored offset is only a cross-check: the rows are read from where the parameters end. Zero
  // counts as not given, which is what fill_header stores when the offset does not fit in 16 bits.
  if ((props & kPropRowOffset) && row_offset != 0 && row_offset != r.pos())
    throw PacketError("corrupt packet header: rows start at offset " + std::to_string(r.pos()) +
                      ", the header says " + std::to_string(row_offset));

  std::vector<FieldCodec> codecs;
  // Worked out once per field, so that reading a row needs no further look at type words or
  // parameters.
  for (const FieldDef& f : packet.fields) codecs.push_back(codec_of(f));
  // Two bits per field, four fields to a byte, rounded up: 4 fields take one byte, 5 take two.
  const std::size_t status_bytes = (codecs.size() + 3) / 4;
  // Every row takes at least its state and status bytes; a row count that
  // cannot fit is corruption, not a reason to allocate.
  if (row_count > r.left() / (1 + status_bytes))
    throw PacketError("corrupt packet: " + std::to_string(row_count) + " rows cannot fit in the " +
                      std::to_string(r.left()) + " bytes left");
  packet.rows.resize(row_count);
  for (Row& row : packet.rows) {
    row.state = r.u8("row state");
    const std::uint8_t* status = r.take(status_bytes, "row status");
    // Every value starts null, and the others are built straight in its
    // place: a null owns nothing, so it may be overwritten without being
    // destroyed, and a value read is then neither moved nor destroyed.
    row.values.resize(codecs.size());
    for (std::size_t i = 0; i < codecs.size(); ++i) {
      // The lowest bits belong to the first field of each byte: field 5 is bits 2 and 3 of status
      // byte 1. 0 means a value follows, 1 null, 2 unchanged; 3 is read as unchanged because that
      // bit is tested first. Only 0 has bytes in the row.
      const unsigned bits = (status[i / 4] >> (2 * (i % 4))) & 3u;
      void* place = &row.values[i];
      if (bits & 2u) {
        ::new (place) Value(Value::unchanged());
        continue;
      }
      if (bits & 1u) continue;  // null
      try {
        ::new (place) Value(read_value(r, codecs[i]));
      } catch (...) {
        ::new (place) Value();  // the row is destroyed with the packet
        throw;
      }
    }
  }
  // The rows must use up the input exactly; leftover bytes mean that the row count or some length
  // was wrong.
  if (r.left() != 0)
    throw PacketError("corrupt packet: " + std::to_string(r.left()) +
                      " bytes follow the last row at offset " + std::to_string(r.pos()));
  return packet;
}

// ---- writing -------------------------------------------------------------

namespace {
// Little-endian store of the low n bytes of v. The usual widths are
// spelled out so that each becomes one move instead of a call.
inline void store(std::uint8_t* p, std::uint64_t v, std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    switch (n) {
      case 1: *p = static_cast<std::uint8_t>(v); return;
      case 2: std::memcpy(p, &v, 2); return;
      case 4: std::memcpy(p, &v, 4); return;
      case 8: std::memcpy(p, &v, 8); return;
      default: std::memcpy(p, &v, n); return;
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}
}  // namespace

// Takes over the definitions, works out a codec for each field and writes the head at once, so the
// fields are fixed from here on. The limit comes from the 16-bit field count in the header.
PacketWriter::PacketWriter(std::vector<FieldDef> fields, std::vector<Param> packet_params)
    : fields_(std::move(fields)), params_(std::move(packet_params)) {
  if (fields_.size() > 0xFFFF) throw PacketError("a packet holds at most 65535 fields");
  codecs_.reserve(fields_.size());
  for (const FieldDef& f : fields_) {
    codecs_.push_back(codec_of(f));
    const FieldCodec& c = codecs_.back();
    // Each entry of inline_ boils a codec down to what a row needs for a few common kinds; zero or
    // false means the field is not of that kind. A text field with a 2-byte length gives 2, 0,
    // false, 0, while one with a 4-byte length gives only zeros and false.
    const bool signed_int = c.enc == Enc::sint && (c.size == 2 || c.size == 4 || c.size == 8);
    inline_.push_back({static_cast<std::uint8_t>(c.enc == Enc::text && c.size <= 2 ? c.size : 0),
                       static_cast<std::uint8_t>(signed_int ? c.size : 0), c.enc == Enc::f64,
                       static_cast<std::uint8_t>(c.enc == Enc::bcd && c.size <= 0xFF ? c.size : 0)});
  }
  status_bytes_ = (fields_.size() + 3) / 4;
  write_head();
}

PacketWriter::~PacketWriter() = default;

// Only remembered here. The header gets it in fill_header, which may raise the major version.
void PacketWriter::set_version(std::uint16_t major, std::uint16_t minor) {
  major_ = major;
  minor_ = minor;
}

// The calls a row makes per field are inlined into the put_* below: each
// checks with a comparison or two and leaves its message to a cold function.
[[gnu::always_inline]] inline std::uint8_t* PacketWriter::room(std::size_t n) { return out_.grow(n); }

// Does not return: the state only chooses which of the two messages is thrown.
void PacketWriter::begin_row_checked() {
  if (finished_) throw PacketError("begin_row: the packet was already finished");
  throw PacketError("begin_row: the previous row was not ended");
}

void PacketWriter::misplaced(const char* what) const {
  if (!in_row_) throw PacketError(std::string(what) + " outside a row");
  throw PacketError(std::string(what) + ": the row already has all its " +
                    std::to_string(fields_.size()) + " fields");
}

[[gnu::always_inline]] inline const FieldCodec& PacketWriter::next_field(const char* what) {
  // Checks that a value is due and returns its codec without moving field_. The caller advances it
  // after writing, so error messages can still name the field concerned.
  if (!in_row_ || field_ >= codecs_.size()) [[unlikely]]
    misplaced(what);
  return codecs_[field_];
}

[[noreturn]] void PacketWriter::mismatch(const char* kind) const {
  throw PacketError("field \"" + fields_[field_].name() + "\" (" +
                    std::string(field_type_name(fields_[field_].type())) + ") cannot take a " +
                    kind + " value");
}

[[gnu::always_inline]] inline void PacketWriter::mark(unsigned bits) {
  // row_ is the offset of the row's state byte, so the status bytes start one further on. For
  // field 5, mark(1) sets 0b0100 in status byte 1. The bits are or-ed in, so they must still be
  // zero.
  out_.data()[row_ + 1 + field_ / 4] |= static_cast<std::uint8_t>(bits << (2 * (field_ % 4)));
  ++field_;
}

void PacketWriter::put_null_checked() {
  // A null, like an unchanged value, adds no bytes to the row; its status bits say it all.
  next_field("put_null");
  mark(1);
}

void PacketWriter::put_unchanged() {
  next_field("put_unchanged");
  mark(2);
}

void PacketWriter::put_boolean(bool v) {
  if (next_field("put_boolean").enc != Enc::boolean) mismatch("boolean");
  // Two bytes, as read_value expects. The status bits stay 0, which means that a value follows.
  store(room(2), v ? 1 : 0, 2);
  ++field_;
}

// All checks come before room(), so a rejected number leaves the row as it was, still waiting for
// the same field.
void PacketWriter::put_integer_checked(std::int64_t v) {
  const FieldCodec& c = next_field("put_integer");
  if (c.enc == Enc::sint) {
    if (c.size < 8) {
      // For 2 bytes lim is 32768, which allows -32768 to 32767. Eight-byte fields skip the test:
      // every int64_t fits, and the shift would overflow.
      const std::int64_t lim = std::int64_t{1} << (8 * c.size - 1);
      if (v < -lim || v >= lim)
        throw PacketError("value " + std::to_string(v) + " does not fit field \"" +
                          fields_[field_].name() + "\"");
    }
  } else if (c.enc == Enc::uint) {
    // One byte allows 0 to 255. An eight-byte field takes any non-negative int64_t, so the upper
    // half of the unsigned range cannot be written.
    if (v < 0 || (c.size < 8 && v >= (std::int64_t{1} << (8 * c.size))))
      throw PacketError("value " + std::to_string(v) + " does not fit field \"" +
                        fields_[field_].name() + "\"");
  } else {
    mismatch("integer");
  }
  store(room(c.size), static_cast<std::uint64_t>(v), c.size);
  ++field_;
}

void PacketWriter::put_floating_checked(double v) {
  const FieldCodec& c = next_field("put_floating");
  if (c.enc == Enc::f64) {
    std::memcpy(room(8), &v, 8);
  } else if (c.enc == Enc::f32) {
    // Single fields keep only float precision, so 0.1 does not read back as the same double.
    const float f = static_cast<float>(v);
    std::memcpy(room(4), &f, 4);
  } else {
    mismatch("floating");
  }
  ++field_;
}

void PacketWriter::put_decimal(const Decimal& v) {
  const FieldCodec& c = next_field("put_decimal");
  if (c.enc != Enc::bcd) mismatch("decimal");
  encode_bcd(v, room(c.size), c.size, fields_[field_].name());
  ++field_;
}

void PacketWriter::put_date(Date v) {
  if (next_field("put_date").enc != Enc::date) mismatch("date");
  // The cast keeps the bit pattern of a negative day, and read_value casts it back.
  store(room(4), static_cast<std::uint32_t>(v.day), 4);
  ++field_;
}

void PacketWriter::put_time(Time v) {
  if (next_field("put_time").enc != Enc::time) mismatch("time");
  // Same range as read_value enforces, so a time written here can be read again.
  if (v.ms < 0 || v.ms >= 86400000) throw PacketError("time value out of range");
  store(room(4), static_cast<std::uint32_t>(v.ms), 4);
  ++field_;
}

void PacketWriter::put_datetime(DateTime v) {
  const FieldCodec& c = next_field("put_datetime");
  // Two stored forms take the same DateTime: milliseconds as a double, or a 16-byte timestamp.
  if (c.enc == Enc::datetime) {
    const double ms = datetime_to_ms(v);
    std::memcpy(room(8), &ms, 8);
  } else if (c.enc == Enc::sql_timestamp) {
    encode_sql_timestamp(v, room(16));
  } else {
    mismatch("date-time");
  }
  ++field_;
}

[[gnu::always_inline]] inline void PacketWriter::put_length(std::size_t n, std::size_t prefix) {
  // Writes nothing, only checks. A one-byte prefix allows up to 255. The general limit of
  // 0x7FFFFFFF keeps the top bit of a four-byte length clear, which read_value would take for a
  // blob that was not fetched.
  if ((prefix < 4 && n >= (std::size_t{1} << (8 * prefix))) || n > 0x7FFFFFFF) [[unlikely]]
    length_overflow(n, prefix);
}

void PacketWriter::length_overflow(std::size_t n, std::size_t prefix) const {
  // Repeats the first half of the test in put_length to tell a prefix that is too narrow from a
  // value beyond the general limit.
  if (prefix < 4 && n >= (std::size_t{1} << (8 * prefix)))
    throw PacketError("value of field \"" + fields_[field_].name() + "\" is " + std::to_string(n) +
                      " bytes, more than its " + std::to_string(prefix) + "-byte length holds");
  throw PacketError("value of field \"" + fields_[field_].name() + "\" is too long");
}

[[gnu::always_inline]] inline void PacketWriter::put_sized(const void* data, std::size_t n, std::size_t prefix) {
  put_length(n, prefix);
  // Prefix and content are reserved in one step, so a single pointer serves both.
  std::uint8_t* p = room(prefix + n);
  store(p, n, prefix);
  // An empty string_view may hold a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (n) std::memcpy(p + prefix, data, n);
  ++field_;
}

void PacketWriter::put_text_checked(std::string_view bytes) {
  const FieldCodec& c = next_field("put_text");
  if (c.enc != Enc::text) mismatch("text");
  put_sized(bytes.data(), bytes.size(), c.size);
}

void PacketWriter::put_wide_text(std::u16string_view v) {
  const FieldCodec& c = next_field("put_wide_text");
  if (c.enc != Enc::wide) mismatch("wide text");
  // The length is in bytes, two per UTF-16 unit: "ab" is stored with length 4.
  put_length(v.size() * 2, c.size);
  std::uint8_t* p = room(c.size + v.size() * 2);
  store(p, v.size() * 2, c.size);
  for (std::size_t i = 0; i < v.size(); ++i) store(p + c.size + 2 * i, v[i], 2);
  ++field_;
}

void PacketWriter::put_bytes(std::string_view bytes) {
  const FieldCodec& c = next_field("put_bytes");
  if (c.enc == Enc::fixed_bytes) {
    // Nothing in the row records the size of such a value, so any other length would shift every
    // value after it.
    if (bytes.size() != c.size)
      throw PacketError("field \"" + fields_[field_].name() + "\" takes exactly " +
                        std::to_string(c.size) + " bytes, not " + std::to_string(bytes.size()));
    std::memcpy(room(c.size), bytes.data(), c.size);
    ++field_;
  } else if (c.enc == Enc::bytes) {
    put_sized(bytes.data(), bytes.size(), c.size);
  } else {
    mismatch("bytes");
  }
}

void PacketWriter::put(const Value& v) {
  // Chosen by the kind of the value, not of the field. The put_* called then checks that the field
  // takes this kind, so an integer meant for a date field throws.
  switch (v.kind()) {
    case ValueKind::null: return put_null();
    case ValueKind::unchanged: return put_unchanged();
    case ValueKind::boolean: return put_boolean(v.as_boolean());
    case ValueKind::integer: return put_integer(v.as_integer());
    case ValueKind::floating: return put_floating(v.as_floating());
    case ValueKind::decimal: return put_decimal(v.as_decimal());
    case ValueKind::date: return put_date(v.as_date());
    case ValueKind::time: return put_time(v.as_time());
    case ValueKind::datetime: return put_datetime(v.as_datetime());
    case ValueKind::text: return put_text(v.as_text());
    case ValueKind::wide_text: return put_wide_text(v.as_wide_text());
    case ValueKind::bytes: return put_bytes(v.as_bytes());
  }
}

void PacketWriter::end_row_checked() {
  if (!in_row_) throw PacketError("end_row without begin_row");
  // rows_ counts the rows already finished, so the message numbers the current one from 1.
  throw PacketError("row " + std::to_string(rows_ + 1) + " has " + std::to_string(field_) +
                    " values for " + std::to_string(fields_.size()) + " fields");
}

void PacketWriter::discard_row() {
  // Cuts the buffer back to the row's state byte, dropping status and values with it, so a row
  // that failed halfway can be given up and the packet continued. Outside a row this changes
  // nothing.
  if (in_row_) out_.shrink_to(row_);
  in_row_ = false;
}

// The header is written with the fields and packet parameters at once; its
// row count and version are filled in when the packet is finished.
void PacketWriter::write_head() {
  // Built apart because write_field and write_param append to a vector, while the packet itself
  // grows in a PacketBuffer.
  std::vector<std::uint8_t> head;
  for (const FieldDef& f : fields_) write_field(head, f);
  put_uint(head, params_.size(), 2);
  for (const Param& p : params_) write_param(head, p);
  std::uint8_t* at = out_.grow(kHeaderSize + head.size());
  std::memset(at, 0, kHeaderSize);
  std::copy(head.begin(), head.end(), at + kHeaderSize);
  // Both offsets now point just past the head: rows_at_ stays there for the header, row_ marks
  // where the current row starts.
  row_ = rows_at_ = out_.size();
}

void PacketWriter::check_finish(const char* what) const {
  if (finished_) throw PacketError(std::string(what) + ": the packet was already finished");
  if (in_row_) throw PacketError(std::string(what) + ": the last row was not ended");
  // The header has 32 bits for the row count.
  if (rows_ > 0xFFFFFFFFu) throw PacketError("too many rows for one packet");
}

void PacketWriter::fill_header() {
  // A copy, so the version that was set stays untouched. A field whose base type lies above kBytes
  // needs at least major version 2: 1 becomes 2, while 3 stays 3.
  std::uint16_t major = major_;
  for (const FieldDef& f : fields_)
    if (tw::base(f.type_word()) > tw::kBytes) major = std::max<std::uint16_t>(major, 2);
  const std::size_t rows_at = rows_at_;
  // The header has 16 bits for the row offset. With a longer head the offset is stored as 0 and
  // its property bit left out, which decode_binary accepts.
  const bool offset_fits = rows_at <= 0xFFFF;
  std::uint8_t* at = out_.data();
  // The offsets repeat the order in which decode_binary reads the header; change one only with the
  // other.
  store(at + 0, kMagic, 4);
  store(at + 4, major, 2);
  store(at + 6, minor_, 2);
  store(at + 8, kHeaderSize, 4);
  store(at + 12, fields_.size(), 2);
  store(at + 14, rows_, 4);
  store(at + 18, kPropMetadata | (offset_fits ? kPropRowOffset : 0), 4);
  store(at + 22, offset_fits ? rows_at : 0, 2);
}

std::size_t PacketWriter::finished_size() const {
  if (finished_) throw PacketError("the packet was already finished");
  // Everything before row_ is complete, so a row still open is not counted. Callers can use this
  // to size the destination of finish_into.
  return row_;
}

void PacketWriter::finish_into(std::span<std::uint8_t> out) {
  check_finish("finish");
  // Tested before anything changes, so after a wrong size the writer is still usable and the call
  // can be repeated with a destination that fits.
  if (out.size() != finished_size())
    throw PacketError("finish: the destination holds " + std::to_string(out.size()) +
                      " bytes, the packet " + std::to_string(finished_size()));
  fill_header();
  std::memcpy(out.data(), out_.data(), out.size());
  finished_ = true;
  // Releases the buffer now instead of when the writer is destroyed.
  out_ = PacketBuffer();
}

std::vector<std::uint8_t> PacketWriter::finish() {
  check_finish("finish");
  fill_header();
  // Copies the packet into a vector; finish_buffer hands over the buffer itself instead.
  std::vector<std::uint8_t> out(out_.data(), out_.data() + out_.size());
  finished_ = true;
  out_ = PacketBuffer();
  return out;
}

PacketBuffer PacketWriter::finish_buffer() {
  check_finish("finish");
  fill_header();
  out_.trim();
  finished_ = true;
  // The writer gives up its buffer here, and finished_ makes later finish calls throw.
  return std::move(out_);
}

std::vector<std::uint8_t> encode_binary(const DataPacket& packet) {
  PacketWriter w(packet.fields, packet.params);
  // The packet's own version is passed on, though fill_header may still raise the major number.
  w.set_version(packet.version_major, packet.version_minor);
  for (const Row& row : packet.rows) {
    // Checked before the row is begun, so the message gives both counts instead of a complaint
    // about one value. Any failure abandons the whole packet, as the writer is local.
    if (row.values.size() != packet.fields.size())
      throw PacketError("row has " + std::to_string(row.values.size()) + " values for " +
                        std::to_string(packet.fields.size()) + " fields");
    w.begin_row(row.state);
    for (const Value& v : row.values) w.put(v);
    w.end_row();
  }
  return w.finish();
}

}  // namespace lh::packet
