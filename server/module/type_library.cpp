/*
 * Describes the two interfaces and the two classes in tables that dispatch and registration read.
 * Each method row ties a member function to its name, dispatch id and parameter names, and each
 * class entry points to the function that returns its default interface. The tables are
 * function-local statics, built once at the first call and then shared by reference, so they do
 * not depend on the order of initialisation at load.
 */
#include "server/module/type_library.h"

#include "server/interfaces.h"

namespace lh::server {

using com::DispMethod;

namespace {

// The IAppServer rows are kept apart because KelCostServerEntry puts them ahead of its own. The
// template flag is true where the last parameter is the method's result; AS_Execute has none, as
// it hands values back through Params and OwnerData.
std::vector<com::MethodEntry> AppServerMethods() {
  return {
      DispMethod<&IAppServer::AS_ApplyUpdates, true>(
          u"AS_ApplyUpdates", 20000000, {u"ProviderName", u"Delta", u"MaxErrors", u"ErrorCount", u"OwnerData", u"Result"}),
      DispMethod<&IAppServer::AS_GetRecords, true>(u"AS_GetRecords", 20000001,
                                                   {u"ProviderName", u"Count", u"RecsOut", u"Options", u"CommandText",
                                                    u"Params", u"OwnerData", u"Result"}),
      DispMethod<&IAppServer::AS_DataRequest, true>(u"AS_DataRequest", 20000002, {u"ProviderName", u"Data", u"Result"}),
      DispMethod<&IAppServer::AS_GetProviderNames, true>(u"AS_GetProviderNames", 20000003, {u"Result"}),
      DispMethod<&IAppServer::AS_GetParams, true>(u"AS_GetParams", 20000004, {u"ProviderName", u"OwnerData", u"Result"}),
      DispMethod<&IAppServer::AS_RowRequest, true>(
          u"AS_RowRequest", 20000005, {u"ProviderName", u"Row", u"RequestType", u"OwnerData", u"Result"}),
      DispMethod<&IAppServer::AS_Execute, false>(u"AS_Execute", 20000006,
                                                 {u"ProviderName", u"CommandText", u"Params", u"OwnerData"}),
  };
}

}  // namespace

const com::InterfaceEntry& KelCostServerEntry() {
  // A lambda builds the entry because two lists have to be joined before the static becomes const.
  static const com::InterfaceEntry entry = [] {
    com::InterfaceEntry e{u"IKelCostServer", IID_IKelCostServer, u"Dispatch interface for KelCostServer Object",
                          AppServerMethods()};
    // The rows follow the declaration order of the methods, not their ids: SetProjPwd is 0x12E but
    // comes seventh. The ids fill 0x12D to 0x137 without a gap, so a further method needs one
    // outside that range. Clients may hold ids and look up names, which makes both part of the
    // contract, including spellings such as GeProjLock.
    std::vector<com::MethodEntry> own = {
        DispMethod<&IKelCostServer::GetProjProp, true>(u"GetProjProp", 0x12D, {u"FileName", u"Return"}),
        DispMethod<&IKelCostServer::Exec, true>(u"Exec", 0x130, {u"Tag", u"Param", u"Return"}),
        DispMethod<&IKelCostServer::QrySysData, true>(u"QrySysData", 0x131,
                                                      {u"TableName", u"IndexField", u"Condition", u"Return"}),
        DispMethod<&IKelCostServer::UplSysData, true>(u"UplSysData", 0x132, {u"TableName", u"Delta", u"Return"}),
        DispMethod<&IKelCostServer::SetProjProp, true>(u"SetProjProp", 0x134, {u"FileName", u"ProjProp", u"Return"}),
        DispMethod<&IKelCostServer::GetProjInft, true>(u"GetProjInft", 0x137, {u"FileName", u"Return"}),
        DispMethod<&IKelCostServer::SetProjPwd, true>(u"SetProjPwd", 0x12E, {u"FileName", u"Pwd", u"Param3"}),
        DispMethod<&IKelCostServer::UplBatchSysData, true>(u"UplBatchSysData", 0x12F,
                                                           {u"TableNames", u"Detals", u"Return"}),
        DispMethod<&IKelCostServer::GeProjLock, true>(u"GeProjLock", 0x133, {u"FileName", u"Param2"}),
        DispMethod<&IKelCostServer::GetCondData, true>(u"GetCondData", 0x135, {u"FileName", u"sSql", u"Return"}),
        DispMethod<&IKelCostServer::GetProjPropNoUpdate, true>(u"GetProjPropNoUpdate", 0x136,
                                                               {u"FileName", u"Return"}),
    };
    // Inherited methods stay in front, as in the interface itself: seven rows, then these eleven.
    e.methods.insert(e.methods.end(), own.begin(), own.end());
    return e;
  }();
  return entry;
}

const com::InterfaceEntry& KelProjEntry() {
  // One list is enough here, as no inherited rows are added. The ids run from 0xC9 to 0xD0, again
  // not in row order: GetProjProp is 0xCA but stands sixth. OpenProj and CloseDB carry the flag
  // false because they return nothing beyond the HRESULT.
  static const com::InterfaceEntry entry{
      u"IKelProj",
      IID_IKelProj,
      u"",
      {
          DispMethod<&IKelProj::OpenProj, false>(u"OpenProj", 0xC9, {u"FileName"}),
          DispMethod<&IKelProj::QryData, true>(u"QryData", 0xCB, {u"TableName", u"IndexField", u"Condition", u"Return"}),
          DispMethod<&IKelProj::UplData, true>(u"UplData", 0xCC, {u"TableName", u"Delta", u"Return"}),
          DispMethod<&IKelProj::Exec, true>(u"Exec", 0xCD, {u"Tag", u"Param", u"Return"}),
          DispMethod<&IKelProj::UplBatchData, true>(u"UplBatchData", 0xCE, {u"TableNames", u"Deltas", u"Return"}),
          DispMethod<&IKelProj::GetProjProp, true>(u"GetProjProp", 0xCA, {u"Return"}),
          DispMethod<&IKelProj::CloseDB, false>(u"CloseDB", 0xCF, {}),
          DispMethod<&IKelProj::SetProjProp, true>(u"SetProjProp", 0xD0, {u"ProjProp", u"Return"}),
      }};
  return entry;
}

const CoClassEntry& KelCostServerClass() {
  // Stores the address of KelCostServerEntry without calling it, so the interface table is built
  // only when someone asks for it.
  static const CoClassEntry entry{u"KelCostServer", CLSID_KelCostServer, u"KelCostServer Object", &KelCostServerEntry};
  return entry;
}

const CoClassEntry& KelProjClass() {
  static const CoClassEntry entry{u"KelProj", CLSID_KelProj, u"", &KelProjEntry};
  return entry;
}

std::u16string ProgIdOf(const CoClassEntry& coclass) {
  // For KelProj this gives "LedgerHub.KelProj". Registration uses the result as a key name, so a
  // changed name leaves the old key behind unless it is unregistered first.
  return std::u16string(kLibraryName) + u"." + std::u16string(coclass.name);
}

}  // namespace lh::server
