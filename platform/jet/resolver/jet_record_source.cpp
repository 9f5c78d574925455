/*
 * Reads the whole table when constructed and hands out one row per put_next call, so later changes
 * to the table do not show.
 */
#include "platform/jet/resolver/jet_record_source.h"

#include "platform/jet/resolver/jet_fields.h"
#include "platform/packet/binary_packet.h"

namespace lh::jet {

JetRecordSource::JetRecordSource(const Database& db, std::string table, std::vector<std::string> key_columns)
    : def_(db.table(table)), fields_(packet_fields(def_, key_columns)), records_(db.read_all(table)) {}

std::vector<packet::FieldDef> JetRecordSource::fields() { return fields_; }

bool JetRecordSource::put_next(packet::PacketWriter& writer) {
  if (next_ == records_.size()) return false;
  const Record& r = records_[next_++];
  // Values must go out in column order, the order in which packet_fields listed the fields.
  for (std::size_t i = 0; i < def_.columns.size(); ++i) writer.put(to_packet_value(def_.columns[i], r.values[i]));
  return true;
}

}  // namespace lh::jet
