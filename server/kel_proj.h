/*
 * Declares the class whose objects serve IKelProj, with reference counting, QueryInterface and
 * dispatch taken from ComObject and the description in KelProjEntry.
 */
#pragma once
// TKelProj: the project object, which keeps one project database open
// between calls.
#include "server/com_object.h"
#include "server/interfaces.h"
#include "server/type_library.h"

namespace lh::server {

class TKelProj final : public ComObject<IKelProj, &KelProjEntry> {
 public:
  explicit TKelProj(com::ModuleCounter& module);

  HRESULT OpenProj(BSTR FileName) override;
  HRESULT QryData(BSTR TableName, VARIANT IndexField, VARIANT Condition, VARIANT* Return) override;
  HRESULT UplData(BSTR TableName, VARIANT Delta, VARIANT* Return) override;
  HRESULT Exec(std::int32_t Tag, VARIANT Param, VARIANT* Return) override;
  HRESULT UplBatchData(VARIANT TableNames, VARIANT Deltas, VARIANT* Return) override;
  HRESULT GetProjProp(VARIANT* Return) override;
  HRESULT CloseDB() override;
  HRESULT SetProjProp(VARIANT ProjProp, VARIANT* Return) override;

 private:
  // Private, as objects live on the heap and end with their last Release, not with an outside
  // delete.
  ~TKelProj() override;
};

}  // namespace lh::server
