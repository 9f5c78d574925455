#pragma once
// The binary data packet: decoding and encoding of a whole packet, and a
// streaming writer for packets built row by row from a query.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/packet/data_packet.h"

namespace lh::packet {

struct FieldCodec;

// Throws PacketError naming the offset for truncated or corrupted input.
DataPacket decode_binary(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> encode_binary(const DataPacket& packet);

// True when the bytes start like a binary packet.
bool looks_binary(std::span<const std::uint8_t> bytes);

// Writes a binary packet without holding rows as values: the caller puts
// each row's fields in field order. Rows go straight into fixed-size chunks
// so growing never copies the rows written so far, and finish() releases
// each chunk as soon as it has been copied into the result.
//
//   PacketWriter w(fields);
//   while (query.next()) {
//     w.begin_row();
//     w.put_integer(id); w.put_text(name); w.put_null(); ...
//     w.end_row();
//   }
//   std::vector<uint8_t> bytes = w.finish();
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

  // Ends the packet and hands out its bytes; the writer is spent.
  std::vector<std::uint8_t> finish();
  // The same in two steps, for a caller that owns the destination (a COM
  // byte array): the size the packet will have, then the bytes written into
  // a buffer of exactly that size. Each chunk is released once copied, so
  // the peak is the rows once in chunks and once in the destination.
  std::size_t finished_size() const;
  void finish_into(std::span<std::uint8_t> out);

private:
  struct Chunks;
  const FieldCodec& next_field(const char* what);
  [[noreturn]] void misplaced(const char* what) const;
  [[noreturn]] void mismatch(const char* kind) const;
  void mark(unsigned bits);
  std::uint8_t* room(std::size_t n);
  void put_length(std::size_t n, std::size_t prefix);
  void put_sized(const void* data, std::size_t n, std::size_t prefix);

  std::vector<FieldDef> fields_;
  std::vector<Param> params_;
  std::vector<FieldCodec> codecs_;
  std::size_t status_bytes_ = 0;
  std::vector<std::uint8_t> head_;  // descriptors and packet parameters
  void write_head();
  std::uint16_t major_ = 1, minor_ = 0;
  std::unique_ptr<Chunks> out_;
  std::size_t field_ = 0;
  std::size_t rows_ = 0;
  bool in_row_ = false;
};

}  // namespace lh::packet
