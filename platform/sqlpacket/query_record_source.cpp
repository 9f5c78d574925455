/*
 * Feeds the rows of an open query to a packet writer, one row per put_next call. The constructor
 * chooses for each field how its value is put. The first put_next then decides, once for the whole
 * source, whether rows can be copied from the query's message buffer by precomputed steps or have
 * to go field by field through the writer's put calls. Both ways end by moving the query to its
 * next row.
 */
#include "platform/sqlpacket/query_record_source.h"

#include <bit>
#include <cstring>

#include "platform/packet/value_codec.h"
#include "platform/sql/sql_error.h"
#include "platform/sqlpacket/value_conversion.h"

namespace lh::sqlpacket {

// Keeps a reference to the query and pointers to its fields, so the query must outlive this object
// and stay open while rows are taken.
QueryRecordSource::QueryRecordSource(sql::Query& query) : query_(query) {
  if (!query.active()) throw sql::SqlError("the query is not open: " + query.sql());
  for (const sql::Field& f : query.fields()) {
    fields_.push_back(to_field_def(f));
    // Going through a Value works for each kind of field; the cases below pick a direct way where
    // the storage and the packet's type both allow it.
    Put put = Put::value;
    switch (f.storage()) {
      case sql::Field::Storage::text:
        if (f.data_type() == sql::FieldType::ftString) put = Put::text;
        break;
      case sql::Field::Storage::exact:
        // Tested before the integer kind, because a decimal is stored as an exact number too and
        // needs its scale to go with it.
        if (f.data_type() == sql::FieldType::ftFMTBcd) put = Put::decimal;
        else if (fields_.back().value_kind() == packet::ValueKind::integer) put = Put::integer;
        break;
      case sql::Field::Storage::approximate:
        if (fields_.back().value_kind() == packet::ValueKind::floating) put = Put::floating;
        break;
      case sql::Field::Storage::other: break;
    }
    // For a decimal the field's size is its scale, 3 for NUMERIC(15,3); the other ways of putting
    // a value do not use it.
    columns_.push_back({&f, put, static_cast<std::uint8_t>(f.size())});
  }
}

std::vector<packet::FieldDef> QueryRecordSource::fields() { return fields_; }

namespace {

// Zero means that the layout is not an exact number, which plan_row_copy takes as a reason to give
// up the copy.
unsigned exact_bytes(sql::Field::Layout layout) {
  switch (layout) {
    case sql::Field::Layout::int16: return 2;
    case sql::Field::Layout::int32: return 4;
    case sql::Field::Layout::int64: return 8;
    default: return 0;
  }
}

// Goes through memcpy because a value in the message need not be aligned for its type.
template <class T>
T load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
void store(std::uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// The signed types extend the sign to 64 bits. Widths other than 2 and 4 are read as 8 bytes, so
// callers pass just what exact_bytes gave for an exact layout.
std::int64_t load_exact(const unsigned char* p, unsigned bytes) {
  return bytes == 2 ? load<std::int16_t>(p) : bytes == 4 ? load<std::int32_t>(p) : load<std::int64_t>(p);
}

}  // namespace

// Builds one step per field and returns false at the first field that cannot be copied as it
// stands. A false result leaves steps_ partly filled, so copy_row may run only after true.
bool QueryRecordSource::plan_row_copy(const packet::PacketWriter& writer) {
  // The message holds numbers as the machine does, the packet little-endian.
  if constexpr (std::endian::native != std::endian::little) return false;
  steps_.clear();
  max_row_bytes_ = 0;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const sql::Field& f = *columns_[i].field;
    const packet::PacketWriter::InlinePut& in = writer.inline_put(i);
    const unsigned from = exact_bytes(f.layout());
    Step step{Copy::varying1, static_cast<std::uint8_t>(from), 0, columns_[i].scale, f.null_offset(), f.offset(), 0};
    switch (columns_[i].put) {
      case Put::text:
        // The message's length bounds the value's; it must fit the prefix.
        if (f.layout() != sql::Field::Layout::varying || in.text_prefix == 0 ||
            static_cast<std::size_t>(f.size()) >= (std::size_t{1} << (8 * in.text_prefix)))
          return false;
        // A one-byte prefix was accepted only for lengths up to 255; a length of 256 needs the
        // two-byte form.
        step.copy = in.text_prefix == 1 ? Copy::varying1 : Copy::varying2;
        step.width = in.text_prefix;
        step.max_text = static_cast<std::uint16_t>(f.size());
        max_row_bytes_ += step.max_text;
        break;
      case Put::integer:
        // Widening only: a narrower packet integer needs put_integer's range check.
        if (from == 0 || in.int_width < from) return false;
        step.copy = Copy::integer;
        step.width = in.int_width;
        break;
      case Put::floating:
        if (f.layout() != sql::Field::Layout::float64 || !in.float64) return false;
        step.copy = Copy::float64;
        step.width = 8;
        break;
      case Put::decimal:
        if (from == 0 || in.bcd_size == 0) return false;
        step.copy = Copy::decimal;
        step.width = in.bcd_size;
        break;
      // One field that needs a Value sends the whole row by the other path.
      case Put::value: return false;
    }
    steps_.push_back(step);
    // The sum is the most a row can take: a VARCHAR(20) with a one-byte prefix and a 4-byte
    // integer give 21 + 4 = 25.
    max_row_bytes_ += step.width;
  }
  return true;
}

void QueryRecordSource::copy_row(packet::PacketWriter& writer) const {
  const unsigned char* row = query_.current_row();
  // Room for the longest row is taken once, so the loop can write without checking the space for
  // each field.
  std::uint8_t* out = writer.values_room(max_row_bytes_);
  std::uint8_t* const nulls = writer.null_flags();
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    const Step& s = steps_[i];
    if (load<std::int16_t>(row + s.null_offset) != 0) {
      // Each field has two bits, four fields to a byte: field 5 sets 0x04 in byte 1. A null field
      // writes no value bytes, so out stays where it is.
      nulls[i / 4] |= static_cast<std::uint8_t>(1u << (2 * (i % 4)));
      continue;
    }
    const unsigned char* v = row + s.offset;
    switch (s.copy) {
      case Copy::varying1:
      case Copy::varying2: {
        const std::uint16_t n = load<std::uint16_t>(v);
        // The room was measured by the message's lengths.
        if (n > s.max_text) [[unlikely]]
          throw sql::SqlError("field " + fields_[i].name() + " holds more bytes than its length");
        // The length goes low byte first: 300 is written as 2C 01.
        out[0] = static_cast<std::uint8_t>(n);
        if (s.width == 2) out[1] = static_cast<std::uint8_t>(n >> 8);
        std::memcpy(out + s.width, v + 2, n);
        out += s.width + n;
        break;
      }
      case Copy::integer: {
        // As wide as the packet's field.
        const std::int64_t n = load_exact(v, s.from);
        if (s.width == 4) store(out, static_cast<std::int32_t>(n));
        else if (s.width == 8) store(out, n);
        else store(out, static_cast<std::int16_t>(n));
        out += s.width;
        break;
      }
      case Copy::float64:
        std::memcpy(out, v, 8);
        out += 8;
        break;
      case Copy::decimal:
        packet::encode_bcd(packet::Decimal{load_exact(v, s.from), s.scale}, out, s.width, fields_[i].name());
        out += s.width;
        break;
    }
  }
  // The end pointer tells the writer how much of the room was used, since nulls and short texts
  // leave some over.
  writer.values_written(out);
}

bool QueryRecordSource::put_next(packet::PacketWriter& writer) {
  if (query_.eof()) return false;
  // Decided with the first row's writer and kept for the rest, so later calls must bring a writer
  // with the same field layout.
  if (plan_ == Plan::unmade) plan_ = plan_row_copy(writer) ? Plan::copy : Plan::by_field;
  if (plan_ == Plan::copy) {
    copy_row(writer);
    // Only after the copy, which reads from the query's current row.
    query_.next();
    return true;
  }
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const Column& c = columns_[i];
    const sql::Field& f = *c.field;
    if (f.is_null()) {
      writer.put_null();
      continue;
    }
    switch (c.put) {
      case Put::text: writer.put_text(f.text_view()); break;
      case Put::integer: writer.put_integer(f.exact_number()); break;
      case Put::decimal: writer.put_decimal(packet::Decimal{f.exact_number(), c.scale}); break;
      case Put::floating: writer.put_floating(f.approximate_number()); break;
      case Put::value: writer.put(to_packet_value(f.value(), fields_[i])); break;
    }
  }
  query_.next();
  return true;
}

}  // namespace lh::sqlpacket
