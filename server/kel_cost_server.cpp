/*
 * Answers the KelCostServer interface methods with E_NOTIMPL and an error text that names the
 * method called. Each body hands its own name to Pending, which adds the interface id and the
 * source and passes them to NotAvailable. The parameters are unnamed: no argument is read, no out
 * parameter is written, and the object keeps no state of its own between calls.
 */
#include "server/kel_cost_server.h"

#include "server/not_available.h"

namespace lh::server {
namespace {

// Must stay equal to what ProgIdOf builds for this class, library name, dot and class name, so
// that a client sees the ProgID as the source of the error.
constexpr std::u16string_view kSource = u"LedgerHub.KelCostServer";

// Pending(u"Exec") sets the text "Exec is not available in this version". The AS_ methods also
// report under IID_IKelCostServer, although they belong to IAppServer.
com::HRESULT Pending(std::u16string_view method) { return NotAvailable(IID_IKelCostServer, kSource, method); }

}  // namespace

TKelCostServer::TKelCostServer(com::ModuleCounter& module) : ComObject(module) {}
TKelCostServer::~TKelCostServer() = default;

HRESULT TKelCostServer::AS_ApplyUpdates(BSTR, VARIANT, std::int32_t, std::int32_t*, VARIANT*, VARIANT*) {
  return Pending(u"AS_ApplyUpdates");
}
HRESULT TKelCostServer::AS_GetRecords(BSTR, std::int32_t, std::int32_t*, std::int32_t, BSTR, VARIANT*, VARIANT*,
                                      VARIANT*) {
  return Pending(u"AS_GetRecords");
}
HRESULT TKelCostServer::AS_DataRequest(BSTR, VARIANT, VARIANT*) { return Pending(u"AS_DataRequest"); }
HRESULT TKelCostServer::AS_GetProviderNames(VARIANT*) { return Pending(u"AS_GetProviderNames"); }
HRESULT TKelCostServer::AS_GetParams(BSTR, VARIANT*, VARIANT*) { return Pending(u"AS_GetParams"); }
HRESULT TKelCostServer::AS_RowRequest(BSTR, VARIANT, std::int32_t, VARIANT*, VARIANT*) {
  return Pending(u"AS_RowRequest");
}
HRESULT TKelCostServer::AS_Execute(BSTR, BSTR, VARIANT*, VARIANT*) { return Pending(u"AS_Execute"); }

HRESULT TKelCostServer::GetProjProp(BSTR, VARIANT*) { return Pending(u"GetProjProp"); }
HRESULT TKelCostServer::Exec(std::int32_t, VARIANT, VARIANT*) { return Pending(u"Exec"); }
HRESULT TKelCostServer::QrySysData(BSTR, VARIANT, VARIANT, VARIANT*) { return Pending(u"QrySysData"); }
HRESULT TKelCostServer::UplSysData(BSTR, VARIANT, VARIANT*) { return Pending(u"UplSysData"); }
HRESULT TKelCostServer::SetProjProp(BSTR, VARIANT, VARIANT*) { return Pending(u"SetProjProp"); }
HRESULT TKelCostServer::GetProjInft(BSTR, IKelProj**) { return Pending(u"GetProjInft"); }
HRESULT TKelCostServer::SetProjPwd(BSTR, BSTR, VARIANT_BOOL*) { return Pending(u"SetProjPwd"); }
HRESULT TKelCostServer::UplBatchSysData(VARIANT, VARIANT, VARIANT*) { return Pending(u"UplBatchSysData"); }
HRESULT TKelCostServer::GeProjLock(BSTR, VARIANT_BOOL*) { return Pending(u"GeProjLock"); }
HRESULT TKelCostServer::GetCondData(BSTR, BSTR, VARIANT*) { return Pending(u"GetCondData"); }
HRESULT TKelCostServer::GetProjPropNoUpdate(BSTR, VARIANT*) { return Pending(u"GetProjPropNoUpdate"); }

}  // namespace lh::server
