#pragma once
// TKelCostServer: the remote data module behind every KelCostServer object.
// It owns two connections: conComm, pointed call by call at the project file
// the caller names, and conSys, on the system database beside the library.
#include <mutex>
#include <string>

#include "platform/packet/provider.h"
#include "platform/sql/connection.h"
#include "platform/sql/query.h"
#include "server/module/com_object.h"
#include "server/interfaces.h"
#include "server/module/type_library.h"

namespace lh::server {

class TKelCostServer final : public ComObject<IKelCostServer, &KelCostServerEntry, &KelCostServerClass> {
 public:
  explicit TKelCostServer(com::ModuleCounter& module);

  // IAppServer
  HRESULT AS_ApplyUpdates(BSTR ProviderName, VARIANT Delta, std::int32_t MaxErrors, std::int32_t* ErrorCount,
                          VARIANT* OwnerData, VARIANT* Result) override;
  HRESULT AS_GetRecords(BSTR ProviderName, std::int32_t Count, std::int32_t* RecsOut, std::int32_t Options,
                        BSTR CommandText, VARIANT* Params, VARIANT* OwnerData, VARIANT* Result) override;
  HRESULT AS_DataRequest(BSTR ProviderName, VARIANT Data, VARIANT* Result) override;
  HRESULT AS_GetProviderNames(VARIANT* Result) override;
  HRESULT AS_GetParams(BSTR ProviderName, VARIANT* OwnerData, VARIANT* Result) override;
  HRESULT AS_RowRequest(BSTR ProviderName, VARIANT Row, std::int32_t RequestType, VARIANT* OwnerData,
                        VARIANT* Result) override;
  HRESULT AS_Execute(BSTR ProviderName, BSTR CommandText, VARIANT* Params, VARIANT* OwnerData) override;

  // IKelCostServer
  HRESULT GetProjProp(BSTR FileName, VARIANT* Return) override;
  HRESULT Exec(std::int32_t Tag, VARIANT Param, VARIANT* Return) override;
  HRESULT QrySysData(BSTR TableName, VARIANT IndexField, VARIANT Condition, VARIANT* Return) override;
  HRESULT UplSysData(BSTR TableName, VARIANT Delta, VARIANT* Return) override;
  HRESULT SetProjProp(BSTR FileName, VARIANT ProjProp, VARIANT* Return) override;
  HRESULT GetProjInft(BSTR FileName, IKelProj** Return) override;
  HRESULT SetProjPwd(BSTR FileName, BSTR Pwd, VARIANT_BOOL* Param3) override;
  HRESULT UplBatchSysData(VARIANT TableNames, VARIANT Detals, VARIANT* Return) override;
  HRESULT GeProjLock(BSTR FileName, VARIANT_BOOL* Param2) override;
  HRESULT GetCondData(BSTR FileName, BSTR sSql, VARIANT* Return) override;
  HRESULT GetProjPropNoUpdate(BSTR FileName, VARIANT* Return) override;

 protected:
  bool AlsoAnswers(com::REFIID riid) const override { return riid == IID_IAppServer; }

 private:
  ~TKelCostServer() override;

  // Chooses the system database from the client's settings file.
  void RemoteDataModuleCreate();
  // The provider of that name with its query; throws for any other name.
  struct NamedProvider {
    packet::Provider& provider;
    sql::Query& query;
  };
  NamedProvider ProviderByName(BSTR name);

  sql::Connection conComm{"conComm"};
  sql::Query sqlqryComm{conComm};
  packet::Provider dsprDataComm{{packet::UpdateMode::where_key_only, /*allow_multi_record_updates=*/true}};
  sql::Connection conSys{"conSys"};
  sql::Query sqlqrySys{conSys};
  packet::Provider dsprSys{{packet::UpdateMode::where_key_only, /*allow_multi_record_updates=*/false}};

  std::string system_database_;
  // The identifier of this object's transactions: batches, and operations
  // with several writing statements.
  std::uint32_t transaction_id_;
  // IAppServer calls are serialised; the own methods take no lock.
  std::mutex app_server_lock_;
};

}  // namespace lh::server
