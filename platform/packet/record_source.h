#pragma once
// Where a provider reads records from: a query of the SQL layer, a Jet
// table, or rows held in memory.

#include <vector>

#include "platform/packet/binary_packet.h"
#include "platform/packet/data_packet.h"

namespace lh::packet {

class RecordSource {
public:
  virtual ~RecordSource() = default;
  // Field descriptors of the records, with their provider flags.
  virtual std::vector<FieldDef> fields() = 0;
  // Puts the next record's values into the writer, one put_* per field in
  // field order (the provider has begun the row and ends it). Returns false,
  // having put nothing, when no record is left.
  virtual bool put_next(PacketWriter& writer) = 0;
};

// Rows held in memory, mostly for tests and small tables.
class MemoryRecordSource : public RecordSource {
public:
  MemoryRecordSource(std::vector<FieldDef> fields, std::vector<std::vector<Value>> rows)
      : fields_(std::move(fields)), rows_(std::move(rows)) {}
  std::vector<FieldDef> fields() override { return fields_; }
  bool put_next(PacketWriter& writer) override {
    if (next_ == rows_.size()) return false;
    for (const Value& v : rows_[next_]) writer.put(v);
    ++next_;
    return true;
  }

private:
  std::vector<FieldDef> fields_;
  std::vector<std::vector<Value>> rows_;
  std::size_t next_ = 0;
};

}  // namespace lh::packet
