// The property methods of the cost server: the PROJPROP row of a project
// file read (bringing the file up to date first when it lies in the server's
// own database folder) and written.
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/packet/client_data_set.h"
#include "platform/sql/field_type.h"
#include "server/helpers/long_path.h"
#include "server/helpers/project_file.h"
#include "server/cost_server/kel_cost_server.h"
#include "server/module/module.h"
#include "server/project_files/file_convention.h"
#include "server/project_files/props.h"
#include "server/project_files/upgrade.h"
#include "server/variant_args.h"

namespace lh::server {
namespace {

namespace fs = std::filesystem;

// Everything up to and including the last "/".
std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// Only files in the server's own "DataBase/" are upgraded; the folder is
// compared exactly, letter case included.
bool InServerDatabaseFolder(const std::string& path) {
  const std::string folder = WritableDataFolder() + "DataBase/";
  return FolderOf(path) == folder || FolderOf(GetLongPath(path).string()) == folder;
}

void OpenPropertyQuery(sql::Query& query) {
  query.close();
  query.params().clear();
  query.set_sql("SELECT * FROM PROJPROP");
  query.open();
}

// The thirteen elements both get methods answer, in order.
std::vector<com::Variant> PropertyElements(const PropertyRow& row, const com::Variant& password_digest,
                                           std::int32_t upgrade_result) {
  // Files of an older structure name the project NAME.
  const char* name = row.has_column("PNAME") ? "PNAME" : "NAME";
  return {row.Text("FILENO"),     row.Text(name),           row.Integer("PTYPE"),  row.Text("CREATENAME"),
          row.Text("FZNAME"),     row.Text("BZNAME"),       row.Text("FHNAME"),    row.Date("CREATEDATE"),
          row.Date("LASTEDTTIME"), password_digest,          row.Integer("DBVer"),  com::Variant::Byte(0),
          com::Variant::Int(upgrade_result)};
}

// The password digest of the first row; an empty table fails with an empty
// message (the convention makes it "打开文件失败:").
com::Variant RequirePropertyRow(sql::Query& query) {
  PropertyRow row(query);
  com::Variant digest = row.PasswordDigest();
  if (row.empty()) throw std::runtime_error("");
  return digest;
}

// The element of ProjProp at `index`.
const com::Variant& ElementAt(const std::vector<ArrayElement>& elements, std::int32_t index) {
  for (const auto& e : elements)
    if (e.index == index) return e.value;
  throw std::runtime_error("ProjProp has no element " + std::to_string(index));
}

// The columns SetProjProp writes, with the ProjProp index and the type each
// value converts to. Index 9 (the password digest) is never written.
struct WrittenColumn {
  const char* name;
  std::int32_t index;
  sql::FieldType type;
};
constexpr WrittenColumn kWrittenColumns[] = {
    {"FILENO", 0, sql::FieldType::ftString},          {"PNAME", 1, sql::FieldType::ftString},
    {"PTYPE", 2, sql::FieldType::ftInteger},          {"CREATENAME", 3, sql::FieldType::ftString},
    {"FZNAME", 4, sql::FieldType::ftString},          {"BZNAME", 5, sql::FieldType::ftString},
    {"FHNAME", 6, sql::FieldType::ftString},          {"CREATEDATE", 7, sql::FieldType::ftTimeStamp},
    {"LASTEDTTIME", 8, sql::FieldType::ftTimeStamp}, {"GCLJD", 10, sql::FieldType::ftInteger},
};

std::string UpdateStatement() {
  std::string assignments;
  for (const auto& c : kWrittenColumns)
    assignments += std::string(assignments.empty() ? "" : ", ") + c.name + "=:" + c.name;
  return "UPDATE PROJPROP SET " + assignments;
}

std::string InsertStatement() {
  std::string columns, values;
  for (const auto& c : kWrittenColumns) {
    const char* separator = columns.empty() ? "" : ", ";
    columns += separator + std::string(c.name);
    values += separator + std::string(":") + c.name;
  }
  return "INSERT INTO PROJPROP (" + columns + ") VALUES (" + values + ")";
}

// Binds the converted ProjProp values to the parameters of the same names.
void BindProperties(sql::Query& query, const std::vector<ArrayElement>& elements) {
  for (const auto& c : kWrittenColumns)
    query.param(c.name).set(c.type, SqlValueOf(ElementAt(elements, c.index), c.type, c.name));
}

}  // namespace

HRESULT TKelCostServer::GetProjProp(BSTR FileName, VARIANT* Return) {
  com::VariantClear(Return);
  return Safe([&] {
    WithProjectFile(conComm, FileName, [&] {
      OpenPropertyQuery(sqlqryComm);
      com::Variant digest = RequirePropertyRow(sqlqryComm);
      std::int32_t upgrade_result = 0;
      if (InServerDatabaseFolder(FileNameOf(FileName))) {
        std::int32_t version = PropertyRow(sqlqryComm).Integer("DBVer").lVal;
        upgrade_result = UpgradeProjectDb(sqlqryComm, version, UpgradeScriptPath());
      }
      // Read again: the packet shows the values after an upgrade.
      OpenPropertyQuery(sqlqryComm);
      com::Variant packet = PropertyArray(PropertyElements(PropertyRow(sqlqryComm), digest, upgrade_result));
      sqlqryComm.close();
      *Return = packet.Detach();
    });
  });
}

HRESULT TKelCostServer::GetProjPropNoUpdate(BSTR FileName, VARIANT* Return) {
  com::VariantClear(Return);
  return Safe([&] {
    RequireProjectFile(FileName);
    // Read before the file is opened, so a script that does not load fails
    // the call with the loader's own message.
    std::int32_t newest_script_version = 0;
    std::error_code ec;
    if (fs::is_regular_file(UpgradeScriptPath(), ec)) {
      packet::ClientDataSet script;
      script.load_file(UpgradeScriptPath());
      newest_script_version = LastScriptVersion(script);
    }
    WithProjectFile(conComm, FileName, [&] {
      OpenPropertyQuery(sqlqryComm);
      com::Variant digest = RequirePropertyRow(sqlqryComm);
      OpenPropertyQuery(sqlqryComm);
      auto elements = PropertyElements(PropertyRow(sqlqryComm), digest, 0);
      elements.push_back(com::Variant::Int(newest_script_version));
      com::Variant packet = PropertyArray(elements);
      sqlqryComm.close();
      *Return = packet.Detach();
    });
  });
}

HRESULT TKelCostServer::SetProjProp(BSTR FileName, VARIANT ProjProp, VARIANT* Return) {
  com::VariantClear(Return);
  return Safe([&] {
    ProjectFileSteps steps;
    // A packed file is replaced by its plain database before it is written.
    steps.before_open = [](const std::string& path) { UnpackProjectFile(path); };
    WithProjectFile(
        conComm, FileName,
        [&] {
          OpenPropertyQuery(sqlqryComm);
          sqlqryComm.close();
          auto elements = ArrayElements(ProjProp);
          if (!elements) throw std::runtime_error("ProjProp is not an array");
          sqlqryComm.set_sql(UpdateStatement());
          BindProperties(sqlqryComm, *elements);
          if (sqlqryComm.execute() == 0) {
            sqlqryComm.set_sql(InsertStatement());
            BindProperties(sqlqryComm, *elements);
            sqlqryComm.execute();
          }
        },
        steps);
  });
}

}  // namespace lh::server
