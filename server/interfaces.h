/*
 * Declares the abstract interfaces through which clients call the server. A client reaches a
 * method by its position in the virtual table, so the order of declarations is a binary contract:
 * moving, inserting or removing a method breaks existing callers. IKelProj takes a file name only
 * in OpenProj, while IKelCostServer takes one in each of its project methods and hands out an
 * IKelProj through GetProjInft.
 */
#pragma once
// The interfaces of the LedgerHub type library, slot for slot: IUnknown,
// IDispatch, then (for the cost server) the seven IAppServer methods, then
// each interface's own methods in their published order. The last pointer
// parameter of a method with a result is its return value.
#include "platform/com/interfaces.h"
#include "platform/com/variant.h"

namespace lh::server {

using com::BSTR;
using com::HRESULT;
using com::VARIANT;
using com::VARIANT_BOOL;

// The data-provider interface of a remote data module.
class IAppServer : public com::IDispatch {
 public:
  virtual HRESULT AS_ApplyUpdates(BSTR ProviderName, VARIANT Delta, std::int32_t MaxErrors, std::int32_t* ErrorCount,
                                  VARIANT* OwnerData, VARIANT* Result) = 0;
  // TKelCostServer reads only bit 2 of Options, ignores Params and OwnerData, and refuses a
  // CommandText that is not empty.
  virtual HRESULT AS_GetRecords(BSTR ProviderName, std::int32_t Count, std::int32_t* RecsOut, std::int32_t Options,
                                BSTR CommandText, VARIANT* Params, VARIANT* OwnerData, VARIANT* Result) = 0;
  virtual HRESULT AS_DataRequest(BSTR ProviderName, VARIANT Data, VARIANT* Result) = 0;
  virtual HRESULT AS_GetProviderNames(VARIANT* Result) = 0;
  virtual HRESULT AS_GetParams(BSTR ProviderName, VARIANT* OwnerData, VARIANT* Result) = 0;
  virtual HRESULT AS_RowRequest(BSTR ProviderName, VARIANT Row, std::int32_t RequestType, VARIANT* OwnerData,
                                VARIANT* Result) = 0;
  virtual HRESULT AS_Execute(BSTR ProviderName, BSTR CommandText, VARIANT* Params, VARIANT* OwnerData) = 0;

 protected:
  // Not virtual, because a virtual destructor would take up table slots and shift the methods of
  // derived interfaces. Being protected, it also stops a delete through an interface pointer;
  // objects are let go through Release.
  ~IAppServer() = default;
};

// Follows IDispatch directly: after three IUnknown and four IDispatch slots, OpenProj is slot 7,
// counted from 0.
class IKelProj : public com::IDispatch {
 public:
  virtual HRESULT OpenProj(BSTR FileName) = 0;
  virtual HRESULT QryData(BSTR TableName, VARIANT IndexField, VARIANT Condition, VARIANT* Return) = 0;
  virtual HRESULT UplData(BSTR TableName, VARIANT Delta, VARIANT* Return) = 0;
  virtual HRESULT Exec(std::int32_t Tag, VARIANT Param, VARIANT* Return) = 0;
  virtual HRESULT UplBatchData(VARIANT TableNames, VARIANT Deltas, VARIANT* Return) = 0;
  virtual HRESULT GetProjProp(VARIANT* Return) = 0;
  virtual HRESULT CloseDB() = 0;
  virtual HRESULT SetProjProp(VARIANT ProjProp, VARIANT* Return) = 0;

 protected:
  ~IKelProj() = default;
};

// The seven IAppServer slots come in between here, so the first own method, GetProjProp, is slot
// 14. A method added to IAppServer would move all of these.
class IKelCostServer : public IAppServer {
 public:
  virtual HRESULT GetProjProp(BSTR FileName, VARIANT* Return) = 0;
  virtual HRESULT Exec(std::int32_t Tag, VARIANT Param, VARIANT* Return) = 0;
  virtual HRESULT QrySysData(BSTR TableName, VARIANT IndexField, VARIANT Condition, VARIANT* Return) = 0;
  virtual HRESULT UplSysData(BSTR TableName, VARIANT Delta, VARIANT* Return) = 0;
  virtual HRESULT SetProjProp(BSTR FileName, VARIANT ProjProp, VARIANT* Return) = 0;
  virtual HRESULT GetProjInft(BSTR FileName, IKelProj** Return) = 0;
  // A VARIANT_BOOL is -1 for true and 0 for false, so compare it with 0, not with 1.
  virtual HRESULT SetProjPwd(BSTR FileName, BSTR Pwd, VARIANT_BOOL* Param3) = 0;
  virtual HRESULT UplBatchSysData(VARIANT TableNames, VARIANT Detals, VARIANT* Return) = 0;
  virtual HRESULT GeProjLock(BSTR FileName, VARIANT_BOOL* Param2) = 0;
  virtual HRESULT GetCondData(BSTR FileName, BSTR sSql, VARIANT* Return) = 0;
  virtual HRESULT GetProjPropNoUpdate(BSTR FileName, VARIANT* Return) = 0;

 protected:
  ~IKelCostServer() = default;
};

}  // namespace lh::server
