// The system-table methods of the cost server: any table read into a
// packet with key fields marked, a delta written back, and several deltas
// written in one transaction.
#include "platform/com/safecall.h"
#include "server/kel_cost_server.h"
#include "server/table_access.h"

namespace lh::server {
namespace {

template <class Body>
com::HRESULT Call(Body&& body) {
  return com::SafeCall(IID_IKelCostServer, u"LedgerHub.KelCostServer", std::forward<Body>(body));
}

}  // namespace

HRESULT TKelCostServer::QrySysData(BSTR TableName, VARIANT IndexField, VARIANT Condition, VARIANT* Return) {
  com::VariantClear(Return);
  return Call([&] { *Return = QueryTable(sqlqrySys, TableName, IndexField, Condition).Detach(); });
}

HRESULT TKelCostServer::UplSysData(BSTR TableName, VARIANT Delta, VARIANT* Return) {
  com::VariantClear(Return);
  return Call([&] { *Return = UploadDelta(sqlqrySys, dsprSys, TableName, Delta).Detach(); });
}

HRESULT TKelCostServer::UplBatchSysData(VARIANT TableNames, VARIANT Detals, VARIANT* Return) {
  com::VariantClear(Return);
  return Call([&] {
    UploadBatch(conSys, transactionId_, TableNames, Detals, kSysUpdateFailed, [&](BSTR table, const VARIANT& delta) {
      com::Variant discarded;
      return UplSysData(table, delta, &discarded);
    });
  });
}

}  // namespace lh::server
