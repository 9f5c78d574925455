// The system-table methods of the cost server: any table read into a
// packet with key fields marked, a delta written back, and several deltas
// written in one transaction.
#include "platform/com/safecall.h"
#include "server/cost_server/kel_cost_server.h"
#include "server/table_access.h"

namespace lh::server {

HRESULT TKelCostServer::QrySysData(BSTR TableName, VARIANT IndexField, VARIANT Condition, VARIANT* Return) {
  com::VariantClear(Return);
  return Safe([&] { *Return = QueryTable(sqlqrySys, TableName, IndexField, Condition).Detach(); });
}

HRESULT TKelCostServer::UplSysData(BSTR TableName, VARIANT Delta, VARIANT* Return) {
  com::VariantClear(Return);
  return Safe([&] { *Return = UploadDelta(sqlqrySys, dsprSys, TableName, Delta).Detach(); });
}

HRESULT TKelCostServer::UplBatchSysData(VARIANT TableNames, VARIANT Detals, VARIANT* Return) {
  com::VariantClear(Return);
  return Safe([&] {
    UploadBatch(conSys, transaction_id_, TableNames, Detals, kSysUpdateFailed, [&](BSTR table, const VARIANT& delta, VARIANT* failed) {
      return UplSysData(table, delta, failed);
    });
  });
}

}  // namespace lh::server
