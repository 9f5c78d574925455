// The project-file methods of the cost server besides the properties: the
// password digest, the lock check and the hand-out of project objects.
#include <charconv>
#include <filesystem>

#include "platform/com/activation.h"
#include "platform/com/safecall.h"
#include "server/cost_server/kel_cost_server.h"
#include "server/project_files/file_convention.h"
#include "server/variant_args.h"

namespace lh::server {
namespace {

// A column read as an integer, an empty value as 0.
std::int64_t IntegerOf(const sql::Field& field) {
  sql::Value v = field.value();
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (std::holds_alternative<sql::Null>(v)) return 0;
  if (auto* d = std::get_if<sql::Decimal>(&v)) return static_cast<std::int64_t>(d->to_double());
  if (auto* f = std::get_if<double>(&v)) return static_cast<std::int64_t>(*f);
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (auto* s = std::get_if<std::string>(&v)) {
    if (s->empty()) return 0;
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), n);
    if (ec == std::errc() && end == s->data() + s->size()) return n;
  }
  throw std::runtime_error(field.name() + " is not an integer");
}

}  // namespace

HRESULT TKelCostServer::SetProjPwd(BSTR FileName, BSTR Pwd, VARIANT_BOOL* Param3) {
  if (!Param3) return com::E_POINTER;
  *Param3 = com::VARIANT_FALSE;
  return Safe([&] {
    std::string path = FileNameOf(FileName);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return;
    conComm.close();
    conComm.params().set("Database", path);
    // Any failure of the write leaves the answer false; the connection then
    // stays open until the next project-file call closes it.
    try {
      conComm.open();
      std::string digest = AnsiText(Pwd);
      sqlqryComm.set_sql("UPDATE PROJPROP SET PWD=:PWD");
      sqlqryComm.param("PWD").set(sql::FieldType::ftString, digest);
      if (sqlqryComm.execute() == 0) {
        sqlqryComm.set_sql("INSERT INTO PROJPROP (PWD) VALUES (:PWD)");
        sqlqryComm.param("PWD").set(sql::FieldType::ftString, digest);
        sqlqryComm.execute();
      }
      conComm.close();
      *Param3 = com::VARIANT_TRUE;
    } catch (const std::exception&) {
    }
  });
}

HRESULT TKelCostServer::GeProjLock(BSTR FileName, VARIANT_BOOL* Param2) {
  if (!Param2) return com::E_POINTER;
  *Param2 = com::VARIANT_FALSE;
  return Safe([&] {
    WithProjectFile(
        conComm, FileName,
        [&] {
          sqlqryComm.set_sql("SELECT * FROM LIST_V");
          sqlqryComm.open();
          sql::Field& first = sqlqryComm.field_by_name("DLLHX1");
          sql::Field& second = sqlqryComm.field_by_name("DLLHX2");
          for (; !sqlqryComm.eof(); sqlqryComm.next()) {
            if (IntegerOf(first) >= 0 || IntegerOf(second) >= 0) {
              *Param2 = com::VARIANT_TRUE;
              break;
            }
          }
        },
        ProjectFileSteps{.before_open = nullptr, .close_on_failure = true});
  });
}

HRESULT TKelCostServer::GetProjInft(BSTR FileName, IKelProj** Return) {
  if (!Return) return com::E_POINTER;
  *Return = nullptr;
  // Created through activation, as any client creates it; the object opens
  // the file itself and its failure travels on unchanged.
  void* p = nullptr;
  com::HRESULT hr = com::CoCreateInstance(CLSID_KelProj, nullptr, IID_IKelProj, &p);
  if (com::Failed(hr)) {
    com::SetErrorText(IID_IKelCostServer, Source(), u"cannot create LedgerHub.KelProj");
    return hr;
  }
  auto* project = static_cast<IKelProj*>(p);
  hr = project->OpenProj(FileName);
  if (com::Failed(hr)) {
    project->Release();
    return hr;
  }
  *Return = project;
  return com::S_OK;
}

}  // namespace lh::server
