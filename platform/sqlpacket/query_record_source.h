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
  sql::Query& query_;
  std::vector<packet::FieldDef> fields_;
  std::vector<Column> columns_;
};

}  // namespace lh::sqlpacket
