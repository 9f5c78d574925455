#include "server/table_access.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "platform/com/safecall.h"
#include "platform/packet/binary_packet.h"
#include "platform/sqlpacket/sql_resolver.h"
#include "server/condition.h"
#include "server/operation_transaction.h"
#include "server/operations/statement.h"
#include "server/packet_variant.h"
#include "server/variant_args.h"

namespace lh::server {
namespace {

// The key-field names of IndexField: an array of names, one name, or none.
std::vector<std::string> KeyFieldNames(const com::VARIANT& index_field) {
  std::vector<std::string> names;
  if (auto elements = ArrayElements(index_field)) {
    for (const auto& e : *elements) {
      com::Variant text;
      if (com::Failed(com::VariantChangeType(&text, &e.value, 0, com::VT_BSTR)))
        throw std::runtime_error("IndexField " + std::to_string(e.index) + " is not a field name");
      names.push_back(AnsiText(text.bstrVal));
    }
  } else if (auto text = TextOf(index_field)) {
    names.push_back(AnsiText(com::Bstr(*text).get()));
  }
  return names;
}

}  // namespace

com::Variant QueryTable(sql::Query& query, com::BSTR table_name, const com::VARIANT& index_field,
                        const com::VARIANT& condition) {
  query.close();
  std::string condition_text = BuildCondition(query, condition);
  // The table name goes as the client sent it.
  query.set_sql("SELECT * FROM " + AnsiText(table_name) + " " + condition_text);
  query.open();
  for (const auto& name : KeyFieldNames(index_field))
    if (sql::Field* field = query.find_field(name)) field->set_provider_flags(sql::kKeyProviderFlags);
  return QueryToPacket(&query);
}

com::Variant UploadDelta(sql::Query& query, const packet::Provider& provider, com::BSTR table_name,
                         const com::VARIANT& delta) {
  query.close();
  query.params().clear();
  // Reads no rows: it tells the provider which table and columns to change.
  query.set_sql("Select * from " + operations::upper_ascii(AnsiText(table_name)) + " WHERE 1<>1");
  query.open();
  auto resolver = sqlpacket::SqlResolver::for_query(query);
  return FailedChanges(provider.apply_updates(PacketBytes(delta, "Delta"), resolver, -1));
}

com::Variant FailedChanges(const packet::ApplyResult& result) {
  if (!result.errors) return com::Variant::Null();
  return PacketVariant(packet::encode_binary(*result.errors));
}

void UploadBatch(sql::Connection& connection, std::uint32_t transaction_id, const com::VARIANT& table_names,
                 const com::VARIANT& deltas, MessageId failure, const UploadOne& upload) {
  // A failure to start is reported as it is.
  OperationTransaction transaction(connection, transaction_id);
  try {
    auto names = ArrayElements(table_names);
    auto items = ArrayElements(deltas);
    if (!names || !items) throw std::runtime_error("the table names and the deltas must be arrays");
    for (const auto& name : *names) {
      auto item = std::find_if(items->begin(), items->end(), [&](const ArrayElement& d) { return d.index == name.index; });
      if (item == items->end()) throw std::runtime_error("no delta for table " + std::to_string(name.index));
      if (item->value.vt == com::VT_EMPTY) continue;
      com::Variant text;
      com::ThrowIfFailed(com::VariantChangeType(&text, &name.value, 0, com::VT_BSTR), "table name");
      com::Variant failed;
      com::ThrowIfFailed(upload(text.bstrVal, com::Variant(item->value), &failed), "upload");
      // A row the database refused is a failed batch, not a row to drop:
      // the client would take the answer as all of its changes written.
      if (failed.vt != com::VT_NULL && failed.vt != com::VT_EMPTY)
        throw std::runtime_error("table " + std::to_string(name.index) + " has rows that were not applied");
    }
    transaction.commit();
  } catch (...) {
    // The transaction rolls back as it goes out of scope.
    throw std::runtime_error(std::string(Message(failure)));
  }
}

std::uint32_t NewTransactionId() {
  static std::atomic<std::uint32_t> next{1};
  return next++;
}

}  // namespace lh::server
