#pragma once
// The binary data packet: decoding and encoding of a whole packet, and a
// streaming writer for packets built row by row from a query.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/packet/data_packet.h"
#include "platform/packet/packet_buffer.h"

namespace lh::packet {

struct FieldCodec;

// Throws PacketError naming the offset for truncated or corrupted input.
DataPacket decode_binary(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> encode_binary(const DataPacket& packet);

// True when the bytes start like a binary packet.
bool looks_binary(std::span<const std::uint8_t> bytes);

// Writes a binary packet without holding rows as values: the caller puts
// each row's fields in field order. Rows are encoded straight into the
// buffer that holds the finished packet (header first, filled in at the
// end), grown in place.
//
//   PacketWriter w(fields);
//   while (query.next()) {
//     w.begin_row();
//     w.put_integer(id); w.put_text(name); w.put_null(); ...
//     w.end_row();
//   }
//   PacketBuffer bytes = w.finish_buffer();  // or finish() for a vector
//
// A put_* that does not match the field's kind throws PacketError.
class PacketWriter {
public:
  explicit PacketWriter(std::vector<FieldDef> fields, std::vector<Param> packet_params = {});
  ~PacketWriter();
  PacketWriter(const PacketWriter&) = delete;
  PacketWriter& operator=(const PacketWriter&) = delete;

  const std::vector<FieldDef>& fields() const { return fields_; }
  // Header version to write at least (raised to 2 when a field type needs it).
  void set_version(std::uint16_t major, std::uint16_t minor);
  std::size_t row_count() const { return rows_; }

  void begin_row(RowState state = rsUnmodified);
  void put_null();
  void put_unchanged();  // delta rows only: field not changed
  void put_boolean(bool v);
  void put_integer(std::int64_t v);
  void put_floating(double v);
  void put_decimal(const Decimal& v);
  void put_date(Date v);
  void put_time(Time v);
  void put_datetime(DateTime v);
  void put_text(std::string_view bytes);      // string and memo fields
  void put_wide_text(std::u16string_view v);  // wide string fields
  void put_bytes(std::string_view bytes);     // bytes and blob fields
  void put(const Value& v);                   // any of the above by kind
  void end_row();
  // Drops the row begun last (a source that had no more records).
  void discard_row();

  // Ends the packet and hands out its bytes; the writer is spent. The
  // buffer is the packet itself; the vector is a copy of it.
  PacketBuffer finish_buffer();
  std::vector<std::uint8_t> finish();
  // The same into a destination of exactly finished_size() bytes.
  std::size_t finished_size() const;
  void finish_into(std::span<std::uint8_t> out);

private:
  const FieldCodec& next_field(const char* what);
  [[noreturn]] void misplaced(const char* what) const;
  [[noreturn]] void mismatch(const char* kind) const;
  void mark(unsigned bits);
  std::uint8_t* room(std::size_t n);
  void put_length(std::size_t n, std::size_t prefix);
  [[noreturn]] void length_overflow(std::size_t n, std::size_t prefix) const;
  void put_sized(const void* data, std::size_t n, std::size_t prefix);

  std::vector<FieldDef> fields_;
  std::vector<Param> params_;
  std::vector<FieldCodec> codecs_;
  std::size_t status_bytes_ = 0;
  void write_head();
  void check_finish(const char* what) const;
  void fill_header();
  std::uint16_t major_ = 1, minor_ = 0;
  PacketBuffer out_;
  std::size_t rows_at_ = 0;  // where the first row starts
  std::size_t row_ = 0;      // where the row being built starts (or the next one)
  bool finished_ = false;
  std::size_t field_ = 0;
  std::size_t rows_ = 0;
  bool in_row_ = false;
};

}  // namespace lh::packet
