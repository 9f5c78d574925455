#pragma once
// A Jet table as the provider's record source: its rows in storage order,
// fields as jet_fields.h maps them, the key columns flagged pfInKey.

#include <string>
#include <vector>

#include "platform/jet/database.h"
#include "platform/packet/record_source.h"

namespace lh::jet {

class JetRecordSource : public packet::RecordSource {
public:
  JetRecordSource(const Database& db, std::string table, std::vector<std::string> key_columns);
  std::vector<packet::FieldDef> fields() override;
  bool put_next(packet::PacketWriter& writer) override;

private:
  TableDef def_;
  std::vector<packet::FieldDef> fields_;
  std::vector<Record> records_;
  std::size_t next_ = 0;
};

}  // namespace lh::jet
