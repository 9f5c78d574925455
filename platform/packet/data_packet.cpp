/*
 * Translates between a field's type word with its parameters and the field type and value kind the
 * rest of the layer works with, and converts row values to that kind. A field described by a
 * provider is first turned into a type word and parameters, then passes through the same
 * constructor as a decoded one, where classify derives type and kind. Later parameter changes
 * refresh the cached width, scale and provider flags, but type and kind stay as construction set
 * them. Packets keep a parameter list of their own, searched without case in the same way.
 * Rejected type words and conversions raise PacketError with the field's name.
 */
#include "platform/packet/data_packet.h"

#include <algorithm>

#include "platform/packet/packet_error.h"
#include "platform/text/encoding.h"

#include <cstdio>

namespace lh::packet {
namespace tw = type_word;
namespace {

// Folds A to Z by arithmetic rather than through the C library, so name matching does not depend
// on the process locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct Classified {
  FieldType type;
  ValueKind kind;
};

// Blob subtypes and the field types they stand for; text subtypes hold
// 8-bit text, WideText UTF-16, the rest bytes.
struct BlobSubtype {
  std::string_view name;
  FieldType type;
  ValueKind kind;
};
// Read in both directions: classify looks up a subtype name to get type and kind, FieldDef::make
// looks up a type to get the name. ftBlob stands here twice, so a new entry that repeats a type
// must also be considered in make's search.
constexpr BlobSubtype kBlobSubtypes[] = {
    {"Binary", FieldType::ftBlob, ValueKind::bytes},
    {"Text", FieldType::ftMemo, ValueKind::text},
    {"WideText", FieldType::ftWideString, ValueKind::wide_text},
    {"Graphics", FieldType::ftGraphic, ValueKind::bytes},
    {"Formatted", FieldType::ftFmtMemo, ValueKind::text},
    {"Ole", FieldType::ftParadoxOle, ValueKind::bytes},
    {"dBASEOle", FieldType::ftDBaseOle, ValueKind::bytes},
    {"TypedBinary", FieldType::ftTypedBinary, ValueKind::bytes},
    {"AccessOle", FieldType::ftBlob, ValueKind::bytes},
    {"HBinary", FieldType::ftOraBlob, ValueKind::bytes},
    {"HMemo", FieldType::ftOraClob, ValueKind::text},
};

// Base type and size must both fit. A case that breaks out of the switch ends at the unknown type
// word error at the bottom, so a wrong size is reported like an unknown base type. The subtype
// only refines the choice and is compared without case.
Classified classify(const std::string& name, std::uint32_t word, std::string_view subtype) {
  const std::uint32_t size = tw::size(word);
  const bool varying = (word & tw::kVarying) != 0;
  // Always throws; the declared return type only lets the cases below use it in a return
  // statement.
  auto unsupported = [&](const char* what) -> Classified {
    throw PacketError("field \"" + name + "\": " + what + " fields are not supported");
  };
  switch (tw::base(word)) {
    case tw::kInt:
      if (size != 1 && size != 2 && size != 4 && size != 8) break;
      if (size == 8) return {FieldType::ftLargeint, ValueKind::integer};
      if (size == 4)
        return {same_name(subtype, "Autoinc") ? FieldType::ftAutoInc : FieldType::ftInteger,
                ValueKind::integer};
      // Sizes 1 and 2 both arrive here, so a one-byte integer is presented as ftSmallint too.
      return {FieldType::ftSmallint, ValueKind::integer};
    case tw::kUInt:
      if (size != 1 && size != 2 && size != 4 && size != 8) break;
      // A four-byte unsigned value can exceed the range of ftInteger, so sizes 4 and 8 both become
      // ftLargeint; sizes 1 and 2 become ftWord.
      return {size <= 2 ? FieldType::ftWord : FieldType::ftLargeint, ValueKind::integer};
    case tw::kBool:
      if (size != 2) break;
      return {FieldType::ftBoolean, ValueKind::boolean};
    case tw::kFloat:
      if (size != 8 && size != 4) break;
      return {same_name(subtype, "Money") ? FieldType::ftCurrency : FieldType::ftFloat,
              ValueKind::floating};
    case tw::kBcd:
    case tw::kFmtBcd:
      if (size < 3 || size > 34) break;
      return {tw::base(word) == tw::kBcd ? FieldType::ftBCD : FieldType::ftFMTBcd,
              ValueKind::decimal};
    case tw::kDate:
      if (size != 4) break;
      return {FieldType::ftDate, ValueKind::date};
    case tw::kTime:
      if (size != 4) break;
      return {FieldType::ftTime, ValueKind::time};
    case tw::kDateTime:
      if (size != 8) break;
      return {FieldType::ftDateTime, ValueKind::datetime};
    case tw::kSqlTimeStamp:
      if (size != 16) break;
      return {FieldType::ftTimeStamp, ValueKind::datetime};
    case tw::kString:
      // For a varying type the size is that of the length prefix, not of the text, so only 1, 2
      // and 4 make sense. The text's width comes from the WIDTH parameter.
      if (!varying || (size != 1 && size != 2 && size != 4)) break;
      if (same_name(subtype, "FixedChar")) return {FieldType::ftFixedChar, ValueKind::text};
      if (same_name(subtype, "Guid")) return {FieldType::ftGuid, ValueKind::text};
      return {FieldType::ftString, ValueKind::text};
    case tw::kWideString:
      if (!varying || (size != 1 && size != 2 && size != 4)) break;
      return {FieldType::ftWideString, ValueKind::wide_text};
    case tw::kBytes:
      // Without the varying flag the size is the byte count of the value itself, hence zero is
      // refused. With it, a prefix of 1 or 2 means ftVarBytes and a prefix of 4 means a blob.
      if (!varying) {
        if (size == 0) break;
        return {FieldType::ftBytes, ValueKind::bytes};
      }
      if (size == 1 || size == 2) return {FieldType::ftVarBytes, ValueKind::bytes};
      if (size != 4) break;
      for (const auto& b : kBlobSubtypes)
        if (same_name(subtype, b.name)) return {b.type, b.kind};
      // A blob whose subtype is missing or not in the table is still accepted, as plain bytes.
      return {FieldType::ftBlob, ValueKind::bytes};
    case tw::kAdt: return unsupported("ADT");
    case tw::kArrayType: return unsupported("array");
    case tw::kNested: return unsupported("nested data set");
    case tw::kReference: return unsupported("reference");
    default: break;
  }
  // Eight hex digits and the terminator need nine characters, so any 32-bit word fits.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", word);
  throw PacketError("field \"" + name + "\" has an unknown type word 0x" + buf);
}

// Takes a width in bytes: 254 gives a one-byte prefix, 255 already gives two. Wide strings must
// double their character count first, so 127 characters (254 bytes) still get one byte and 128 get
// two.
std::uint32_t length_prefix(int bytes) { return bytes < 255 ? 1 : 2; }

// Two digits share a byte, the digit bytes are rounded up to an even count, and two more bytes are
// added. Precision 5 needs 3 digit bytes, rounded to 4, giving 6; precision 18 needs 9, rounded to
// 10, giving 12. The results for precisions 1 to 18 lie within the range classify accepts.
int bcd_size(int precision) {
  int digit_bytes = (precision + 1) / 2;
  if (digit_bytes % 2) ++digit_bytes;
  return digit_bytes + 2;
}

}  // namespace

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

Param Param::integer(std::string name, std::int64_t v, bool roundtrip) {
  return Param{std::move(name), tw::make(tw::kInt, 4, roundtrip ? tw::kRoundtrip : 0),
               Value::integer(v), {}};
}
Param Param::uint16(std::string name, std::int64_t v) {
  return Param{std::move(name), tw::make(tw::kUInt, 2), Value::integer(v), {}};
}
Param Param::boolean(std::string name, bool v) {
  return Param{std::move(name), tw::make(tw::kBool, 2), Value::boolean(v), {}};
}
// Stored with a two-byte length prefix: the word is 0x00490002, or 0x80490002 when the parameter
// is to travel back in deltas.
Param Param::text(std::string name, std::string v, bool roundtrip) {
  return Param{std::move(name),
               tw::make(tw::kString, 2, tw::kVarying | (roundtrip ? tw::kRoundtrip : 0)),
               Value::text(std::move(v)), {}};
}
// The size in the type word is that of one item, not of the whole array. With item_size 4 the word
// is 0x00820004; the items go into `items` and `value` stays default.
Param Param::uint_array(std::string name, std::vector<std::int64_t> items, unsigned item_size) {
  return Param{std::move(name), tw::make(tw::kUInt, item_size, tw::kArray), Value(),
               std::move(items)};
}

FieldDef::FieldDef(std::string name, std::uint32_t type_word, FieldAttributes attributes,
                   std::vector<Param> params)
    : name_(std::move(name)), type_word_(type_word), attributes_(attributes),
      params_(std::move(params)) {
  // subtype() searches params_, which the initializer list has already filled; classifying before
  // that would miss the SUBTYPE and turn an auto-increment field into a plain integer.
  const Classified c = classify(name_, type_word_, subtype());
  type_ = c.type;
  value_kind_ = c.kind;
  read_params();
}

FieldDef FieldDef::make(std::string name, FieldType type, int size, ProviderFlags flags,
                        int scale) {
  using F = FieldType;
  std::uint32_t word = 0;
  FieldAttributes attrs = 0;
  std::vector<Param> params;
  auto width = [&](int w) { params.push_back(Param::uint16("WIDTH", w)); };
  auto subtype = [&](const char* s) { params.push_back(Param::text("SUBTYPE", s)); };
  switch (type) {
    case F::ftString:
    case F::ftFixedChar:
    case F::ftGuid:
      word = tw::make(tw::kString, length_prefix(size), tw::kVarying);
      if (type == F::ftFixedChar) subtype("FixedChar");
      if (type == F::ftGuid) subtype("Guid");
      width(size);
      break;
    case F::ftWideString:
      word = tw::make(tw::kWideString, length_prefix(size * 2), tw::kVarying);
      width(size);
      break;
    case F::ftSmallint: word = tw::make(tw::kInt, 2); break;
    case F::ftInteger: word = tw::make(tw::kInt, 4); break;
    case F::ftLargeint: word = tw::make(tw::kInt, 8); break;
    case F::ftWord: word = tw::make(tw::kUInt, 2); break;
    case F::ftAutoInc:
      word = tw::make(tw::kInt, 4);
      attrs |= faReadOnly;
      subtype("Autoinc");
      break;
    case F::ftBoolean: word = tw::make(tw::kBool, 2); break;
    case F::ftFloat: word = tw::make(tw::kFloat, 8); break;
    case F::ftCurrency:
      word = tw::make(tw::kFloat, 8);
      subtype("Money");
      break;
    case F::ftBCD:
    case F::ftFMTBcd:
      // A driver that knows no precision (computed columns) gets the most
      // a NUMERIC holds.
      if (size == 0) size = 18;
      // Checked after a zero precision has become 18, so size 0 with scale 4 passes as 18 and 4,
      // while scale 19 is refused.
      if (size < 1 || size > 18 || scale < 0 || scale > size)
        throw PacketError("field \"" + name + "\": decimal precision " + std::to_string(size) +
                          " and scale " + std::to_string(scale) + " are out of range");
      word = tw::make(type == F::ftBCD ? tw::kBcd : tw::kFmtBcd, bcd_size(size));
      width(size);
      params.push_back(Param::uint16("DECIMALS", scale));
      break;
    case F::ftDate: word = tw::make(tw::kDate, 4); break;
    case F::ftTime: word = tw::make(tw::kTime, 4); break;
    case F::ftDateTime: word = tw::make(tw::kDateTime, 8); break;
    case F::ftTimeStamp: word = tw::make(tw::kSqlTimeStamp, 16); break;
    case F::ftBytes:
      if (size < 1) throw PacketError("field \"" + name + "\": bytes need a size");
      word = tw::make(tw::kBytes, static_cast<std::uint32_t>(size));
      width(size);
      break;
    case F::ftVarBytes:
      word = tw::make(tw::kBytes, length_prefix(size), tw::kVarying);
      subtype("Binary");
      width(size);
      break;
    // Whatever has no case above must be a blob type from the table. ftMemo finds "Text"; ftCursor
    // or ftDataSet finds nothing and throws.
    default: {
      const char* sub = nullptr;
      // The loop runs on after a match, so the last one wins. Skipping "AccessOle" is what makes
      // ftBlob come out as "Binary". The names are string literals, so data() is null-terminated.
      for (const auto& b : kBlobSubtypes)
        if (b.type == type && b.name != "AccessOle" && b.name != "WideText") sub = b.name.data();
      if (!sub)
        throw PacketError("field \"" + name + "\": type " + std::string(field_type_name(type)) +
                          " cannot travel in a packet");
      word = tw::make(tw::kBytes, 4, tw::kVarying);
      subtype(sub);
    }
  }
  // The constructor works out the type again from word and parameters, so ftAutoInc, ftCurrency or
  // ftGuid survive only through the SUBTYPE pushed above. The name is moved no earlier than here
  // because the error messages need it.
  FieldDef f(std::move(name), word, attrs, std::move(params));
  f.set_provider_flags(flags);
  return f;
}

const Param* FieldDef::find_param(std::string_view name) const {
  for (const Param& p : params_)
    if (same_name(p.name, name)) return &p;
  return nullptr;
}

// A replaced parameter keeps its place in the list and a new one goes to the end, so the order of
// the others is unchanged. Appending may move the list, so pointers from find_param must not be
// kept across this call.
void FieldDef::set_param(Param p) {
  for (Param& q : params_)
    if (same_name(q.name, p.name)) {
      q = std::move(p);
      read_params();
      return;
    }
  params_.push_back(std::move(p));
  read_params();
}

void FieldDef::remove_param(std::string_view name) {
  std::erase_if(params_, [&](const Param& p) { return same_name(p.name, name); });
  read_params();
}

namespace {
// Gives 0 for a parameter that is absent, an array or not an integer, so callers cannot tell these
// from a stored 0.
int int_param(const Param* p) {
  if (!p || p->is_array()) return 0;
  if (p->value.kind() == ValueKind::integer) return static_cast<int>(p->value.as_integer());
  return 0;
}
}  // namespace

// Must run after every change to params_, or size(), scale() and provider_flags() return old
// values.
void FieldDef::read_params() {
  size_ = int_param(find_param("WIDTH"));
  scale_ = int_param(find_param("DECIMALS"));
  const Param* flags = find_param("PROVFLAGS");
  // Only a missing PROVFLAGS means the default; one that is present but not an integer reads as 0.
  // The mask keeps the four defined bits, so 0x17 becomes 7.
  provider_flags_ = flags ? static_cast<ProviderFlags>(int_param(flags) & 0x0F) : kDefaultProviderFlags;
}

int FieldDef::size() const { return size_; }
int FieldDef::scale() const { return scale_; }

std::string FieldDef::subtype() const {
  const Param* p = find_param("SUBTYPE");
  return p && p->value.kind() == ValueKind::text ? p->value.as_text() : std::string();
}

void FieldDef::set_provider_flags(ProviderFlags flags) {
  // The platform writes PROVFLAGS only when the flags differ from the
  // default, as a parameter that travels back in deltas.
  if (flags == kDefaultProviderFlags) {
    remove_param("PROVFLAGS");
  } else {
    set_param(Param::integer("PROVFLAGS", flags, true));
  }
}

// Decided by the type word rather than the field type: bytes with subtype WideText report
// ftWideString and are still a blob.
bool FieldDef::is_blob() const {
  return tw::base(type_word_) == tw::kBytes && (type_word_ & tw::kVarying) &&
         tw::size(type_word_) == 4;
}

// With duplicate names the first field wins.
int DataPacket::field_index(std::string_view name) const {
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (same_name(fields[i].name(), name)) return static_cast<int>(i);
  return -1;
}

const Param* DataPacket::find_param(std::string_view name) const {
  for (const Param& p : params)
    if (same_name(p.name, name)) return &p;
  return nullptr;
}

void DataPacket::set_param(Param p) {
  for (Param& q : params)
    if (same_name(q.name, p.name)) {
      q = std::move(p);
      return;
    }
  params.push_back(std::move(p));
}

void DataPacket::remove_param(std::string_view name) {
  std::erase_if(params, [&](const Param& p) { return same_name(p.name, name); });
}

// Presence alone counts; the parameter's value is not looked at.
bool DataPacket::is_delta() const { return find_param("DATASET_DELTA") != nullptr; }

void DataPacket::mark_delta() {
  if (!is_delta()) set_param(Param::integer("DATASET_DELTA", 1));
}

}  // namespace lh::packet

namespace lh::packet {

namespace {
// Declared ahead because coerce_value calls it; the reopened unnamed namespace below is the same
// one, so this matches the definition there.
Value coerce(const FieldDef& field, Value v);
}

Value coerce_value(const FieldDef& field, Value v) {
  try {
    return coerce(field, std::move(v));
  } catch (const text::EncodingError& e) {
    throw PacketError("field \"" + field.name() + "\": " + e.what());
  }
}

namespace {

Value coerce(const FieldDef& field, Value v) {
  const ValueKind want = field.value_kind();
  const ValueKind have = v.kind();
  // Null and unchanged values pass whatever the field holds, so the cases below always have a real
  // value of another kind.
  if (have == want || v.is_absent()) return v;
  switch (want) {
    case ValueKind::floating:
      if (have == ValueKind::integer || have == ValueKind::decimal) return Value::floating(v.to_double());
      break;
    case ValueKind::decimal:
      if (have == ValueKind::integer) return Value::decimal(Decimal{v.as_integer(), 0});
      if (have == ValueKind::text) return Value::decimal(Decimal::parse(v.as_text()));
      if (have == ValueKind::floating) {
        char buf[64];
        // Rounds to the field's scale: 12.5 with scale 2 becomes "12.50" before parsing. A
        // negative precision would make snprintf use its default of six decimals, hence the lower
        // bound of 0.
        std::snprintf(buf, sizeof buf, "%.*f", std::max(field.scale(), 0), v.as_floating());
        return Value::decimal(Decimal::parse(buf));
      }
      break;
    case ValueKind::integer:
      if (have == ValueKind::boolean) return Value::integer(v.as_boolean() ? 1 : 0);
      break;
    case ValueKind::boolean:
      if (have == ValueKind::integer) return Value::boolean(v.as_integer() != 0);
      break;
    case ValueKind::date:
      if (have == ValueKind::datetime) {
        // A time of day would be lost in a date field, so only midnight converts; anything else
        // falls through to the error.
        if (v.as_datetime().ms != 0) break;
        return Value::date(Date{v.as_datetime().day});
      }
      break;
    case ValueKind::datetime:
      if (have == ValueKind::date) return Value::datetime(DateTime{v.as_date().day, 0});
      break;
    case ValueKind::text:
      if (have == ValueKind::wide_text) return Value::text(text::utf16_to_cp936(v.as_wide_text()));
      // The bytes are taken over as they are, with no code page conversion, unlike wide text
      // above.
      if (have == ValueKind::bytes) return Value::text(v.as_bytes());
      break;
    case ValueKind::wide_text:
      if (have == ValueKind::text) return Value::wide_text(text::cp936_to_utf16(v.as_text()));
      break;
    case ValueKind::bytes:
      if (have == ValueKind::text) return Value::bytes(v.as_text());
      break;
    default: break;
  }
  // Reached by every pair of kinds without a conversion above. The message uses the kind saved at
  // the start.
  throw PacketError("field \"" + field.name() + "\" (" + std::string(field_type_name(field.type())) +
                    ") cannot take a " + std::string(value_kind_name(have)) + " value");
}

}  // namespace
}  // namespace lh::packet
