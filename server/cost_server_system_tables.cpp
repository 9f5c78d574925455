// The system-table methods of the cost server: any table read into a
// packet with key fields marked, a delta written back, and several deltas
// written in one transaction.
#include <algorithm>
#include <stdexcept>

#include "platform/com/safecall.h"
#include "platform/packet/binary_packet.h"
#include "platform/sql/field_type.h"
#include "platform/sqlpacket/sql_resolver.h"
#include "server/condition.h"
#include "server/kel_cost_server.h"
#include "server/messages.h"
#include "server/packet_variant.h"
#include "server/variant_args.h"

namespace lh::server {
namespace {

constexpr std::u16string_view kSource = u"LedgerHub.KelCostServer";

template <class Body>
com::HRESULT Call(Body&& body) {
  return com::SafeCall(IID_IKelCostServer, kSource, std::forward<Body>(body));
}

// Upper-cases the ASCII letters only: code page 936 bytes stay as they are.
std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The key-field names of IndexField: an array of names, one name, or none.
std::vector<std::string> KeyFieldNames(const com::VARIANT& indexField) {
  std::vector<std::string> names;
  if (auto elements = ArrayElements(indexField)) {
    for (const auto& e : *elements) {
      com::Variant text;
      if (com::Failed(com::VariantChangeType(&text, &e.value, 0, com::VT_BSTR)))
        throw std::runtime_error("IndexField " + std::to_string(e.index) + " is not a field name");
      names.push_back(AnsiText(text.bstrVal));
    }
  } else if (auto text = TextOf(indexField)) {
    names.push_back(AnsiText(com::Bstr(*text).get()));
  }
  return names;
}

}  // namespace

HRESULT TKelCostServer::QrySysData(BSTR TableName, VARIANT IndexField, VARIANT Condition, VARIANT* Return) {
  com::VariantClear(Return);
  return Call([&] {
    sqlqrySys.close();
    std::string condition = BuildCondition(sqlqrySys, Condition);
    // The table name goes as the client sent it.
    sqlqrySys.setSql("SELECT * FROM " + AnsiText(TableName) + " " + condition);
    sqlqrySys.open();
    for (const auto& name : KeyFieldNames(IndexField))
      if (sql::Field* field = sqlqrySys.findField(name)) field->setProviderFlags(sql::kKeyProviderFlags);
    *Return = QueryToPacket(&sqlqrySys).Detach();
  });
}

HRESULT TKelCostServer::UplSysData(BSTR TableName, VARIANT Delta, VARIANT* Return) {
  com::VariantClear(Return);
  return Call([&] {
    sqlqrySys.close();
    sqlqrySys.params().clear();
    // Reads no rows: it tells the provider which table and columns to change.
    sqlqrySys.setSql("Select * from " + UpperAscii(AnsiText(TableName)) + " WHERE 1<>1");
    sqlqrySys.open();
    auto resolver = sqlpacket::SqlResolver::forQuery(sqlqrySys);
    auto result = dsprSys.apply_updates(PacketBytes(Delta, "Delta"), resolver, -1);
    *Return = result.errors ? PacketVariant(packet::encode_binary(*result.errors)).Detach()
                            : com::Variant::Null().Detach();
  });
}

HRESULT TKelCostServer::UplBatchSysData(VARIANT TableNames, VARIANT Detals, VARIANT* Return) {
  com::VariantClear(Return);
  return Call([&] {
    // A transaction that is already open is used as it is, and ended here
    // with an all-zero descriptor.
    sql::TransactionDesc desc;
    if (!conSys.connected()) conSys.open();
    if (!conSys.inTransaction()) {
      desc.transactionId = transactionId_;
      desc.isolation = sql::TransIsolation::ReadCommitted;
      conSys.startTransaction(desc);
    }
    try {
      auto names = ArrayElements(TableNames);
      auto deltas = ArrayElements(Detals);
      if (!names || !deltas) throw std::runtime_error("TableNames and Detals must be arrays");
      for (const auto& name : *names) {
        auto delta = std::find_if(deltas->begin(), deltas->end(), [&](const ArrayElement& d) { return d.index == name.index; });
        if (delta == deltas->end()) throw std::runtime_error("Detals has no element " + std::to_string(name.index));
        if (delta->value.vt == com::VT_EMPTY) continue;
        com::Variant text;
        com::ThrowIfFailed(com::VariantChangeType(&text, &name.value, 0, com::VT_BSTR), "table name");
        com::Variant copy = delta->value;
        com::Variant discarded;
        com::ThrowIfFailed(UplSysData(text.bstrVal, copy, &discarded), "UplSysData");
      }
      conSys.commit(desc);
    } catch (...) {
      try {
        if (conSys.inTransaction()) conSys.rollback(desc);
      } catch (...) {
        // The batch fails with its own message whatever the rollback says.
      }
      throw std::runtime_error(std::string(Message(kSysUpdateFailed)));
    }
  });
}

}  // namespace lh::server
