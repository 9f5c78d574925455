/*
 * Declares a COM object that serves two interfaces: IAppServer and IKelCostServer, which derives
 * from it. ComObject supplies reference counting, QueryInterface and dispatch from the description
 * that KelCostServerEntry returns, so a change to a method here has to be matched in the interface
 * and in that description.
 */
#pragma once
// TKelCostServer: the remote data module behind every KelCostServer object.
#include "server/com_object.h"
#include "server/interfaces.h"
#include "server/type_library.h"

namespace lh::server {

class TKelCostServer final : public ComObject<IKelCostServer, &KelCostServerEntry> {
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
  // IKelCostServer contains the IAppServer methods, so one pointer serves both ids. Without this
  // override QueryInterface would refuse a client that asks for IAppServer, and
  // InterfaceSupportsErrorInfo, which asks here too, would deny error texts for it.
  bool AlsoAnswers(com::REFIID riid) const override { return riid == IID_IAppServer; }

 private:
  // Private because the last Release frees the object through the virtual destructor of the base;
  // an outside delete or a local variable of this type does not compile.
  ~TKelCostServer() override;
};

}  // namespace lh::server
