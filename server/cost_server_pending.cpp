// Cost-server methods whose implementation arrives with a later version:
// they answer E_NOTIMPL and say so.
#include "server/kel_cost_server.h"
#include "server/not_available.h"

namespace lh::server {
namespace {

com::HRESULT Pending(std::u16string_view method) {
  return NotAvailable(IID_IKelCostServer, u"LedgerHub.KelCostServer", method);
}

}  // namespace

HRESULT TKelCostServer::Exec(std::int32_t, VARIANT, VARIANT* Return) {
  com::VariantClear(Return);
  return Pending(u"Exec");
}

}  // namespace lh::server
