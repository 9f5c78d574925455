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
  sql::Query& query_;
  std::vector<packet::FieldDef> fields_;
  std::vector<Put> puts_;
};

}  // namespace lh::sqlpacket
