#include "server/project/kel_proj.h"

#include <algorithm>
#include <filesystem>

#include "platform/com/safecall.h"
#include "server/connection_setup.h"
#include "server/helpers/project_file.h"
#include "server/messages.h"
#include "server/module/module.h"
#include "server/project_files/file_convention.h"
#include "server/project_files/props.h"
#include "server/settings.h"
#include "server/table_access.h"
#include "server/variant_args.h"

namespace lh::server {

TKelProj::TKelProj(com::ModuleCounter& module) : ComObject(module), transaction_id_(NewTransactionId()) { Initialize(); }

TKelProj::~TKelProj() = default;

void TKelProj::Initialize() {
  // Only the account and the driver are named; dialect, isolation, character
  // set and lock waiting stay at the driver's defaults.
  auto settings = InstallationSettings::Load(SettingsFolder(), UserSettingsFile());
  auto& p = connection_.params();
  p.set("User_Name", settings.user_name);
  p.set("Password", settings.password);
  p.set("DriverName", "Interbase");
  p.set("Server", settings.server);
  UseInstallationLockFolder(settings);
}

HRESULT TKelProj::OpenProj(BSTR FileName) {
  return Safe([&] {
    std::string path = FileNameOf(FileName);
    // A failure to unpack is reported as it is and leaves the connection alone.
    UnpackProjectFile(path);
    try {
      connection_.close();
      // A file that is not there has no path form: the open then fails.
      std::error_code ec;
      connection_.params().set("Database", std::filesystem::exists(path, ec) ? path : "");
      connection_.open();
    } catch (const std::exception& e) {
      throw std::runtime_error(Format(kProjOpenFailed, ErrorText(e)));
    }
  });
}

HRESULT TKelProj::CloseDB() {
  return Safe([&] { connection_.close(); });
}

HRESULT TKelProj::QryData(BSTR TableName, VARIANT IndexField, VARIANT Condition, VARIANT* Return) {
  com::VariantClear(Return);
  return Safe([&] { *Return = QueryTable(query_, TableName, IndexField, Condition).Detach(); });
}

HRESULT TKelProj::UplData(BSTR TableName, VARIANT Delta, VARIANT* Return) {
  com::VariantClear(Return);
  return Safe([&] { *Return = UploadDelta(query_, provider_, TableName, Delta).Detach(); });
}

HRESULT TKelProj::UplBatchData(VARIANT TableNames, VARIANT Deltas, VARIANT* Return) {
  com::VariantClear(Return);
  return Safe([&] {
    UploadBatch(connection_, transaction_id_, TableNames, Deltas, kProjUpdateFailed, [&](BSTR table, const VARIANT& delta, VARIANT* failed) {
      return UplData(table, delta, failed);
    });
  });
}

HRESULT TKelProj::GetProjProp(VARIANT* Return) {
  com::VariantClear(Return);
  return Safe([&] {
    // The project object reads the row as it is: no folder test, no upgrade.
    query_.close();
    query_.set_sql("SELECT * FROM PROJPROP");
    query_.open();
    PropertyRow row(query_);
    *Return = PropertyArray({row.Text("FILENO"), row.Text("PNAME"), row.Integer("PTYPE"), row.Text("CREATENAME"),
                             row.Text("FZNAME"), row.Text("BZNAME"), row.Text("FHNAME"), row.Date("CREATEDATE"),
                             row.Date("LASTEDTTIME"), row.PasswordDigest(), row.Integer("DBVer"),
                             row.Integer("GclJD")})
                  .Detach();
  });
}

HRESULT TKelProj::SetProjProp(VARIANT ProjProp, VARIANT* Return) {
  com::VariantClear(Return);
  return Safe([&] {
    try {
      auto elements = ArrayElements(ProjProp);
      if (!elements) throw std::runtime_error("the properties are not an array");
      auto edited = std::find_if(elements->begin(), elements->end(), [](const ArrayElement& e) { return e.index == 8; });
      if (edited == elements->end()) throw std::runtime_error("the properties have no element 8");
      query_.close();
      query_.set_sql("UPDATE PROJPROP SET LASTEDTTIME=:LASTEDTTIME");
      query_.params()[0].set(sql::FieldType::ftTimeStamp,
                             SqlValueOf(edited->value, sql::FieldType::ftTimeStamp, "LASTEDTTIME"));
      query_.execute();
    } catch (const std::exception&) {
      throw std::runtime_error(std::string(Message(kProjUpdateFailed)));
    }
  });
}

}  // namespace lh::server
