#pragma once
// The in-memory form of a data packet, a delta packet and an error packet:
// field descriptors with their parameters, packet parameters and rows.
// Decoders fill it, encoders write it; everything a packet carries is kept
// so a decoded packet re-encodes to the same bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/packet/field_type.h"
#include "platform/packet/value.h"

namespace lh::packet {

// Type word of a descriptor or parameter: size in the low 16 bits, base
// type in bits 16-21, then flag bits.
namespace type_word {
inline constexpr std::uint32_t kVarying = 0x00400000;
inline constexpr std::uint32_t kArray = 0x00800000;
inline constexpr std::uint32_t kRoundtrip = 0x80000000;  // parameters: copy into deltas
enum Base : std::uint32_t {
  kInt = 1, kUInt = 2, kBool = 3, kFloat = 4, kBcd = 5, kDate = 6, kTime = 7, kDateTime = 8,
  kString = 9, kWideString = 10, kBytes = 11, kAdt = 12, kArrayType = 13, kNested = 14,
  kReference = 15, kBigDecimal = 16, kSqlTimeStamp = 17, kFmtBcd = 18
};
constexpr std::uint32_t base(std::uint32_t word) { return (word >> 16) & 0x3F; }
constexpr std::uint32_t size(std::uint32_t word) { return word & 0xFFFF; }
constexpr std::uint32_t make(Base b, std::uint32_t size, std::uint32_t flags = 0) {
  return (static_cast<std::uint32_t>(b) << 16) | size | flags;
}
}  // namespace type_word

// A field or packet parameter (WIDTH, SUBTYPE, PROVFLAGS, ORIGIN, LCID,
// CHANGE_LOG, DATASET_DELTA, ...). Array parameters keep their items in
// `items`; all others keep `value`.
struct Param {
  std::string name;
  std::uint32_t type = 0;
  Value value;
  std::vector<std::int64_t> items;

  bool roundtrip() const { return (type & type_word::kRoundtrip) != 0; }
  bool is_array() const { return (type & type_word::kArray) != 0; }
  bool operator==(const Param&) const = default;

  static Param integer(std::string name, std::int64_t v, bool roundtrip = false);  // i4
  static Param uint16(std::string name, std::int64_t v);                          // ui2
  static Param boolean(std::string name, bool v);
  static Param text(std::string name, std::string v, bool roundtrip = false);
  static Param uint_array(std::string name, std::vector<std::int64_t> items, unsigned item_size);
};

class FieldDef {
public:
  FieldDef() = default;
  // A field as a provider describes it. `size`: width in bytes for strings
  // (characters for wide strings), bytes and varbytes; precision for
  // BCD/FMTBcd (0: 18); ignored otherwise. `scale`: decimals of BCD/FMTBcd.
  static FieldDef make(std::string name, FieldType type, int size = 0,
                       ProviderFlags flags = kDefaultProviderFlags, int scale = 0);
  // A field exactly as a packet describes it; throws PacketError for a type
  // word this layer does not handle (ADT, arrays, nested data sets).
  FieldDef(std::string name, std::uint32_t type_word, FieldAttributes attributes,
           std::vector<Param> params);

  const std::string& name() const { return name_; }
  FieldType type() const { return type_; }
  std::uint32_t type_word() const { return type_word_; }
  FieldAttributes attributes() const { return attributes_; }
  void set_attributes(FieldAttributes a) { attributes_ = a; }
  // The kind of value a row holds for this field (text, integer, ...).
  ValueKind value_kind() const { return value_kind_; }

  int size() const;   // WIDTH parameter, 0 when absent
  int scale() const;  // DECIMALS parameter, 0 when absent
  std::string subtype() const;  // SUBTYPE parameter, "" when absent
  ProviderFlags provider_flags() const { return provider_flags_; }  // PROVFLAGS, default when absent
  void set_provider_flags(ProviderFlags flags);
  bool is_blob() const;  // memo, blob, graphic, ...: 4-byte length values

  const std::vector<Param>& params() const { return params_; }
  const Param* find_param(std::string_view name) const;  // names compared without case
  void set_param(Param p);  // replaces a same-named parameter or appends
  void remove_param(std::string_view name);

  bool operator==(const FieldDef&) const = default;

private:
  std::string name_;
  std::uint32_t type_word_ = 0;
  FieldAttributes attributes_ = 0;
  std::vector<Param> params_;
  FieldType type_ = FieldType::ftUnknown;
  ValueKind value_kind_ = ValueKind::null;
  // WIDTH, DECIMALS and PROVFLAGS as last read from params_: providers ask
  // for them once per field of every row.
  void read_params();
  int size_ = 0;
  int scale_ = 0;
  ProviderFlags provider_flags_ = kDefaultProviderFlags;
};

struct Row {
  RowState state = rsUnmodified;
  std::vector<Value> values;  // one per field, in field order
  bool operator==(const Row&) const = default;
};

struct DataPacket {
  std::vector<FieldDef> fields;
  std::vector<Param> params;
  std::vector<Row> rows;
  // Header version; the binary writer raises the major version to 2 by
  // itself when a field type needs it.
  std::uint16_t version_major = 1;
  std::uint16_t version_minor = 0;

  // Index of the field of that name (compared without case), or -1.
  int field_index(std::string_view name) const;
  const Param* find_param(std::string_view name) const;
  void set_param(Param p);
  void remove_param(std::string_view name);
  bool is_delta() const;  // carries DATASET_DELTA
  void mark_delta();

  bool operator==(const DataPacket&) const = default;
};

// Converts a value to the kind the field holds where that loses nothing:
// integer to floating or decimal, floating or text to decimal, text to
// bytes and back for blob fields, wide text to 8-bit (code page 936) text
// and back. Null and unchanged pass. Throws PacketError otherwise.
Value coerce_value(const FieldDef& field, Value v);

// Names compared as the platform does: ASCII letters without case, other
// bytes exactly (GBK names compare byte for byte).
bool same_name(std::string_view a, std::string_view b);

}  // namespace lh::packet
