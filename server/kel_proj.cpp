/*
 * Answers the IKelProj methods with E_NOTIMPL and an error text naming the method, by way of
 * Pending and NotAvailable. No argument is read and no out parameter is written.
 */
#include "server/kel_proj.h"

#include "server/not_available.h"

namespace lh::server {
namespace {

// Has to match ProgIdOf for this class: "LedgerHub", a dot, "KelProj".
constexpr std::u16string_view kSource = u"LedgerHub.KelProj";

com::HRESULT Pending(std::u16string_view method) { return NotAvailable(IID_IKelProj, kSource, method); }

}  // namespace

TKelProj::TKelProj(com::ModuleCounter& module) : ComObject(module) {}
TKelProj::~TKelProj() = default;

HRESULT TKelProj::OpenProj(BSTR) { return Pending(u"OpenProj"); }
HRESULT TKelProj::QryData(BSTR, VARIANT, VARIANT, VARIANT*) { return Pending(u"QryData"); }
HRESULT TKelProj::UplData(BSTR, VARIANT, VARIANT*) { return Pending(u"UplData"); }
HRESULT TKelProj::Exec(std::int32_t, VARIANT, VARIANT*) { return Pending(u"Exec"); }
HRESULT TKelProj::UplBatchData(VARIANT, VARIANT, VARIANT*) { return Pending(u"UplBatchData"); }
HRESULT TKelProj::GetProjProp(VARIANT*) { return Pending(u"GetProjProp"); }
HRESULT TKelProj::CloseDB() { return Pending(u"CloseDB"); }
HRESULT TKelProj::SetProjProp(VARIANT, VARIANT*) { return Pending(u"SetProjProp"); }

}  // namespace lh::server
