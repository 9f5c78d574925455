#pragma once
// An open query as the provider's record source: its fields with their
// provider flags, then its rows from the current one to the last.
#include "platform/packet/record_source.h"
#include "platform/sql/query.h"

namespace lh::sqlpacket {

class QueryRecordSource : public packet::RecordSource {
 public:
  // The query must be open.
  explicit QueryRecordSource(sql::Query& query);
  std::vector<packet::FieldDef> fields() override;
  bool put_next(packet::PacketWriter& writer) override;

 private:
  // How each field's value goes into the packet: straight from the row for
  // texts and numbers, through a Value for everything else.
  enum class Put { text, integer, decimal, floating, value };
  // One per field, in field order: all a row needs, in one place. The
  // query's fields stay where they are while it is open.
  struct Column {
    const sql::Field* field;
    Put put;
    std::uint8_t scale;  // decimals
  };
  // A row whose every value is a text, integer, floating or decimal value
  // the packet takes as the message holds it is copied from the message
  // straight into the packet: one step per field, with no call and no
  // check that the plan did not make once.
  enum class Copy : std::uint8_t { varying1, varying2, integer, float64, decimal };
  struct Step {
    Copy copy;
    std::uint8_t from;   // bytes of the message's exact number
    std::uint8_t width;  // of the packet's integer, or its decimal's BCD
    std::uint8_t scale;  // decimals
    unsigned null_offset, offset;
    std::uint16_t max_text;  // bytes the message holds for a text
  };
  bool plan_row_copy(const packet::PacketWriter& writer);
  void copy_row(packet::PacketWriter& writer) const;

  sql::Query& query_;
  std::vector<packet::FieldDef> fields_;
  std::vector<Column> columns_;
  std::vector<Step> steps_;
  std::size_t max_row_bytes_ = 0;
  enum class Plan : std::uint8_t { unmade, copy, by_field } plan_ = Plan::unmade;
};

}  // namespace lh::sqlpacket
