// The project-file methods of the cost server besides the properties: the
// password digest, the lock check and the hand-out of project objects.
#include "server/kel_cost_server.h"
#include "server/not_available.h"

namespace lh::server {

HRESULT TKelCostServer::GetProjInft(BSTR, IKelProj** Return) {
  if (Return) *Return = nullptr;
  return NotAvailable(IID_IKelCostServer, u"LedgerHub.KelCostServer", u"GetProjInft");
}
HRESULT TKelCostServer::SetProjPwd(BSTR, BSTR, VARIANT_BOOL* Param3) {
  if (Param3) *Param3 = com::VARIANT_FALSE;
  return NotAvailable(IID_IKelCostServer, u"LedgerHub.KelCostServer", u"SetProjPwd");
}
HRESULT TKelCostServer::GeProjLock(BSTR, VARIANT_BOOL* Param2) {
  if (Param2) *Param2 = com::VARIANT_FALSE;
  return NotAvailable(IID_IKelCostServer, u"LedgerHub.KelCostServer", u"GeProjLock");
}

}  // namespace lh::server
