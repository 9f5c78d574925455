#include "platform/sqlpacket/query_record_source.h"

#include "platform/sql/sql_error.h"
#include "platform/sqlpacket/value_conversion.h"

namespace lh::sqlpacket {

QueryRecordSource::QueryRecordSource(sql::Query& query) : query_(query) {
  if (!query.active()) throw sql::SqlError("the query is not open: " + query.sql());
  for (const sql::Field& f : query.fields()) fields_.push_back(to_field_def(f));
}

std::vector<packet::FieldDef> QueryRecordSource::fields() { return fields_; }

bool QueryRecordSource::put_next(packet::PacketWriter& writer) {
  if (query_.eof()) return false;
  const auto& fields = query_.fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const sql::Field& f = fields[i];
    if (f.is_null()) {
      writer.put_null();
    } else if (f.data_type() == sql::FieldType::ftString) {
      writer.put_text(f.text_view());  // no copy of the common case
    } else {
      writer.put(to_packet_value(f.value(), fields_[i]));
    }
  }
  query_.next();
  return true;
}

}  // namespace lh::sqlpacket
