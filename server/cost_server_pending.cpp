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

HRESULT TKelCostServer::GetProjProp(BSTR, VARIANT* Return) {
  com::VariantClear(Return);
  return Pending(u"GetProjProp");
}
HRESULT TKelCostServer::Exec(std::int32_t, VARIANT, VARIANT* Return) {
  com::VariantClear(Return);
  return Pending(u"Exec");
}
HRESULT TKelCostServer::SetProjProp(BSTR, VARIANT, VARIANT* Return) {
  com::VariantClear(Return);
  return Pending(u"SetProjProp");
}
HRESULT TKelCostServer::GetProjInft(BSTR, IKelProj** Return) {
  if (Return) *Return = nullptr;
  return Pending(u"GetProjInft");
}
HRESULT TKelCostServer::SetProjPwd(BSTR, BSTR, VARIANT_BOOL* Param3) {
  if (Param3) *Param3 = com::VARIANT_FALSE;
  return Pending(u"SetProjPwd");
}
HRESULT TKelCostServer::GeProjLock(BSTR, VARIANT_BOOL* Param2) {
  if (Param2) *Param2 = com::VARIANT_FALSE;
  return Pending(u"GeProjLock");
}
HRESULT TKelCostServer::GetProjPropNoUpdate(BSTR, VARIANT* Return) {
  com::VariantClear(Return);
  return Pending(u"GetProjPropNoUpdate");
}

}  // namespace lh::server
