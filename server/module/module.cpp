// The four entry points of the in-process server and its two class
// factories, which exist from load to unload; nothing else runs at load.
#include "server/module/module.h"

#include "platform/com/activation.h"
#include "platform/com/registry.h"
#include "platform/com/safecall.h"
#include "server/cost_server/kel_cost_server.h"
#include "server/project/kel_proj.h"
#include "server/module/registration.h"
#include "server/module/type_library.h"

namespace lh::server {
namespace {

com::ModuleCounter gModule;
com::ClassFactory<TKelCostServer> gCostServerFactory(gModule);
com::ClassFactory<TKelProj> gProjFactory(gModule);

// Registration edits the registry in one locked transaction, so a failure
// half-way leaves it as it was.
template <class Change>
com::HRESULT UpdateRegistry(Change change) {
  com::HRESULT hr = com::SafeCall(com::IID_NULL, u"LedgerHub", [&] { com::Registry::Update(change); });
  return com::Failed(hr) ? com::SELFREG_E_CLASS : com::S_OK;
}

}  // namespace

com::ModuleCounter& Module() { return gModule; }

}  // namespace lh::server

using namespace lh;

extern "C" {

__attribute__((visibility("default"))) com::HRESULT DllGetClassObject(com::REFCLSID clsid, com::REFIID iid,
                                                                      void** ppv) {
  if (!ppv) return com::E_POINTER;
  *ppv = nullptr;
  if (clsid == server::CLSID_KelCostServer) return server::gCostServerFactory.QueryInterface(iid, ppv);
  if (clsid == server::CLSID_KelProj) return server::gProjFactory.QueryInterface(iid, ppv);
  return com::CLASS_E_CLASSNOTAVAILABLE;
}

__attribute__((visibility("default"))) com::HRESULT DllCanUnloadNow() {
  return server::gModule.CanUnload() ? com::S_OK : com::S_FALSE;
}

__attribute__((visibility("default"))) com::HRESULT DllRegisterServer() {
  std::string library = com::ModuleFileName(reinterpret_cast<const void*>(&DllRegisterServer)).string();
  return server::UpdateRegistry([&](com::RegistryTree& tree) { server::RegisterServer(tree, library); });
}

__attribute__((visibility("default"))) com::HRESULT DllUnregisterServer() {
  return server::UpdateRegistry([](com::RegistryTree& tree) { server::UnregisterServer(tree); });
}

}  // extern "C"
