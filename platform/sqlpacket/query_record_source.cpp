#include "platform/sqlpacket/query_record_source.h"

#include "platform/sql/sql_error.h"
#include "platform/sqlpacket/value_conversion.h"

namespace lh::sqlpacket {

QueryRecordSource::QueryRecordSource(sql::Query& query) : query_(query) {
  if (!query.active()) throw sql::SqlError("the query is not open: " + query.sql());
  for (const sql::Field& f : query.fields()) {
    fields_.push_back(to_field_def(f));
    Put put = Put::value;
    switch (f.storage()) {
      case sql::Field::Storage::text:
        if (f.data_type() == sql::FieldType::ftString) put = Put::text;
        break;
      case sql::Field::Storage::exact:
        if (f.data_type() == sql::FieldType::ftFMTBcd) put = Put::decimal;
        else if (fields_.back().value_kind() == packet::ValueKind::integer) put = Put::integer;
        break;
      case sql::Field::Storage::approximate:
        if (fields_.back().value_kind() == packet::ValueKind::floating) put = Put::floating;
        break;
      case sql::Field::Storage::other: break;
    }
    columns_.push_back({&f, put, static_cast<std::uint8_t>(f.size())});
  }
}

std::vector<packet::FieldDef> QueryRecordSource::fields() { return fields_; }

bool QueryRecordSource::put_next(packet::PacketWriter& writer) {
  if (query_.eof()) return false;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const Column& c = columns_[i];
    const sql::Field& f = *c.field;
    if (f.is_null()) {
      writer.put_null();
      continue;
    }
    switch (c.put) {
      case Put::text: writer.put_text(f.text_view()); break;
      case Put::integer: writer.put_integer(f.exact_number()); break;
      case Put::decimal: writer.put_decimal(packet::Decimal{f.exact_number(), c.scale}); break;
      case Put::floating: writer.put_floating(f.approximate_number()); break;
      case Put::value: writer.put(to_packet_value(f.value(), fields_[i])); break;
    }
  }
  query_.next();
  return true;
}

}  // namespace lh::sqlpacket
