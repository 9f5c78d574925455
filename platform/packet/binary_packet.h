#pragma once
// The binary data packet: decoding and encoding of a whole packet, and a
// streaming writer for packets built row by row from a query.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

  void begin_row(RowState state = rsUnmodified) {
    if (!finished_ && !in_row_) [[likely]] {
      row_ = out_.size();
      std::uint8_t* p = out_.grow(1 + status_bytes_);
      p[0] = state;
      // Few fields need few status bytes: set them without a call.
      for (std::size_t i = 1; i <= status_bytes_; ++i) p[i] = 0;
      field_ = 0;
      in_row_ = true;
      return;
    }
    begin_row_checked();
  }
  // The puts a query's row makes most are inlined here for their usual
  // case; everything else goes through the checked versions.
  void put_null() {
    if (in_row_ && field_ < inline_.size()) [[likely]] {
      out_.data()[row_ + 1 + field_ / 4] |= static_cast<std::uint8_t>(1u << (2 * (field_ % 4)));
      ++field_;
      return;
    }
    put_null_checked();
  }
  void put_unchanged();  // delta rows only: field not changed
  void put_boolean(bool v);
  void put_integer(std::int64_t v) {
    if (in_row_ && field_ < inline_.size()) [[likely]] {
      switch (inline_[field_].int_width) {
        case 2:
          if (v >= INT16_MIN && v <= INT16_MAX) return put_inline(static_cast<std::int16_t>(v));
          break;
        case 4:
          if (v >= INT32_MIN && v <= INT32_MAX) return put_inline(static_cast<std::int32_t>(v));
          break;
        case 8: return put_inline(v);
        default: break;
      }
    }
    put_integer_checked(v);
  }
  void put_floating(double v) {
    if (in_row_ && field_ < inline_.size() && inline_[field_].float64) [[likely]] {
      std::memcpy(out_.grow(8), &v, 8);
      ++field_;
      return;
    }
    put_floating_checked(v);
  }
  void put_decimal(const Decimal& v);
  void put_date(Date v);
  void put_time(Time v);
  void put_datetime(DateTime v);
  void put_text(std::string_view bytes) {  // string and memo fields
    if (in_row_ && field_ < inline_.size()) [[likely]] {
      const unsigned prefix = inline_[field_].text_prefix;
      if (prefix != 0 && bytes.size() < (std::size_t{1} << (8 * prefix))) [[likely]] {
        std::uint8_t* p = out_.grow(prefix + bytes.size());
        p[0] = static_cast<std::uint8_t>(bytes.size());
        if (prefix == 2) p[1] = static_cast<std::uint8_t>(bytes.size() >> 8);
        if (!bytes.empty()) std::memcpy(p + prefix, bytes.data(), bytes.size());
        ++field_;
        return;
      }
    }
    put_text_checked(bytes);
  }
  void put_wide_text(std::u16string_view v);  // wide string fields
  void put_bytes(std::string_view bytes);     // bytes and blob fields
  void put(const Value& v);                   // any of the above by kind
  void end_row() {
    if (in_row_ && field_ == fields_.size()) [[likely]] {
      row_ = out_.size();
      in_row_ = false;
      ++rows_;
      return;
    }
    end_row_checked();
  }
  // Drops the row begun last (a source that had no more records).
  void discard_row();

  // What the inlined puts take per field: the 1- or 2-byte length prefix of
  // a text field and the width of a signed integer field (else 0), whether
  // it is an 8-byte floating field, and the size of a decimal's BCD (else 0).
  struct InlinePut {
    std::uint8_t text_prefix, int_width;
    bool float64;
    std::uint8_t bcd_size;
  };
  const InlinePut& inline_put(std::size_t field) const { return inline_[field]; }
  // A source that encodes a whole row's values itself, each as inline_put
  // says, writes them at values_room(n), which has room for n bytes, and
  // ends them with values_written(past the last byte). null_flags() are the
  // row's status bytes, two bits a field (1 for null); both pointers hold
  // until values_written.
  std::uint8_t* values_room(std::size_t n) {
    if (!in_row_ || field_ != 0) misplaced("values_room");
    return out_.grow(n);
  }
  std::uint8_t* null_flags() { return out_.data() + row_ + 1; }
  void values_written(const std::uint8_t* end) {
    out_.shrink_to(static_cast<std::size_t>(end - out_.data()));
    field_ = fields_.size();
  }

  // Ends the packet and hands out its bytes; the writer is spent. The
  // buffer is the packet itself; the vector is a copy of it.
  PacketBuffer finish_buffer();
  std::vector<std::uint8_t> finish();
  // The same into a destination of exactly finished_size() bytes.
  std::size_t finished_size() const;
  void finish_into(std::span<std::uint8_t> out);

private:
  void begin_row_checked();
  void end_row_checked();
  void put_floating_checked(double v);
  void put_null_checked();
  void put_integer_checked(std::int64_t v);
  void put_text_checked(std::string_view bytes);
  // A signed integer as its little-endian bytes.
  template <class Int>
  void put_inline(Int v) {
    std::uint8_t* p = out_.grow(sizeof v);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(p, &v, sizeof v);
    } else {
      for (std::size_t i = 0; i < sizeof v; ++i) p[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
    }
    ++field_;
  }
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
  std::vector<InlinePut> inline_;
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
