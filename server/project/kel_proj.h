#pragma once
// TKelProj: the project object, which keeps one project database open
// between calls on its own connection, query and provider.
#include <cstdint>

#include "platform/packet/provider.h"
#include "platform/sql/connection.h"
#include "platform/sql/query.h"
#include "server/module/com_object.h"
#include "server/interfaces.h"
#include "server/module/type_library.h"

namespace lh::server {

class TKelProj final : public ComObject<IKelProj, &KelProjEntry, &KelProjClass> {
 public:
  explicit TKelProj(com::ModuleCounter& module);

  HRESULT OpenProj(BSTR FileName) override;
  HRESULT QryData(BSTR TableName, VARIANT IndexField, VARIANT Condition, VARIANT* Return) override;
  HRESULT UplData(BSTR TableName, VARIANT Delta, VARIANT* Return) override;
  // The tagged operations: kel_proj_exec.cpp.
  HRESULT Exec(std::int32_t Tag, VARIANT Param, VARIANT* Return) override;
  HRESULT UplBatchData(VARIANT TableNames, VARIANT Deltas, VARIANT* Return) override;
  HRESULT GetProjProp(VARIANT* Return) override;
  HRESULT CloseDB() override;
  HRESULT SetProjProp(VARIANT ProjProp, VARIANT* Return) override;

 private:
  // Destruction closes the connection; an open transaction is rolled back.
  ~TKelProj() override;
  void Initialize();

  sql::Connection connection_{"conProj"};
  sql::Query query_{connection_};
  packet::Provider provider_{{packet::UpdateMode::where_key_only, /*allow_multi_record_updates=*/true}};
  std::uint32_t transaction_id_;
};

}  // namespace lh::server
