#include "server/project_files/upgrade.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/packet/value.h"
#include "platform/text/encoding.h"
#include "server/module/module.h"

namespace lh::server {
namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kVersion55 = 55;

constexpr std::string_view kCreateListRcjEx =
    "Create Table List_RcjEx(ID CINT NOT NULL, FID CINT NOT NULL, LISTID CINT NOT NULL, RCJID CODE, "
    "MASTER BOOL, RCJNAME LNAME, RCJTYPE SINT, UNIT UNIT, DEPRICT \"FLOAT\", YSPRICE \"FLOAT\", "
    "DEUSE \"FLOAT\", YSUSE \"FLOAT\", YSMONEY \"FLOAT\", DEMONEY \"FLOAT\", REMARK LNAME, ISBC BOOL, "
    "DERATE \"FLOAT\", DERATE1 \"FLOAT\", PRATE \"FLOAT\", CRATE \"FLOAT\", JRATE \"FLOAT\", "
    "OLDUSE \"FLOAT\", HANDLEYSUSE \"FLOAT\", DEADDXHL \"FLOAT\", OLDRCJID CODE, OLDRCJTYPE SINT, "
    "ONDUNIT UNIT, OLDRCJNAME LNAME, OLDISBC BOOL, OLDDEPRICE \"FLOAT\", OLDYSPRICE \"FLOAT\", "
    "ISDELETE BOOL, ISUNSTAN BOOL, UNSTANUSE \"FLOAT\", FZOPERINDEX SINT, FZTZVALUE \"FLOAT\", "
    "OLDPBHL \"FLOAT\", PBHL \"FLOAT\", FZDERATE \"FLOAT\", FZRRATE \"FLOAT\", FZCRATE \"FLOAT\", "
    "FZJRATE \"FLOAT\", GLJRATE \"FLOAT\", SW BOOL, YSRATE \"FLOAT\", RCJDISPID CODE)";

// A script value as an integer; a missing value counts as 0.
std::int32_t IntegerOf(const packet::Value& v) {
  if (v.is_absent()) return 0;
  if (v.kind() == packet::ValueKind::integer) return static_cast<std::int32_t>(v.as_integer());
  return static_cast<std::int32_t>(std::llround(v.to_double()));
}

// A statement as the database's code page 936 text.
std::string StatementOf(const packet::Value& v) {
  switch (v.kind()) {
    case packet::ValueKind::text: return v.as_text();
    case packet::ValueKind::bytes: return v.as_bytes();
    case packet::ValueKind::wide_text: return text::utf16_to_cp936(v.as_wide_text());
    default: return {};
  }
}

// Nothing but spaces and control characters.
bool IsBlank(std::string_view statement) {
  for (char c : statement)
    if (static_cast<unsigned char>(c) > ' ') return false;
  return true;
}

// Runs one script statement; its failure is no failure of the upgrade (the
// change may be there already from an earlier, interrupted run).
void RunSwallowingErrors(sql::Query& query, const std::string& statement) {
  try {
    query.params().clear();
    query.set_sql(statement);
    query.execute();
  } catch (const std::exception&) {
  }
}

}  // namespace

fs::path UpgradeScriptPath() { return ReadOnlyDataFolder() + "DB.XML"; }

std::int32_t LastScriptVersion(packet::ClientDataSet& script) {
  if (script.record_count() == 0) return 0;
  script.last();
  return IntegerOf(script.value("DBVER"));
}

std::string_view Version55Statement() { return kCreateListRcjEx; }

std::int32_t UpgradeProjectDb(sql::Query& query, std::int32_t version, const fs::path& script) {
  std::error_code ec;
  if (!fs::is_regular_file(script, ec)) return kNoUpgradeScript;

  sql::Connection& connection = query.connection();
  connection.close();
  connection.open();  // a failure here is the caller's to report
  struct CloseOnReturn {
    sql::Connection& connection;
    ~CloseOnReturn() {
      try {
        connection.close();
      } catch (const std::exception&) {
      }
    }
  } close_on_return{connection};

  try {
    packet::ClientDataSet rows;
    rows.load_file(script);
    if (version > LastScriptVersion(rows)) return kFileNewerThanScript;

    rows.set_filter("DBVER>" + std::to_string(version));
    rows.set_filtered(true);
    rows.set_index_field_names("DBVer;ID");
    if (rows.record_count() == 0) return kUpgradeDone;
    for (rows.first(); !rows.eof(); rows.next()) {
      std::string statement = StatementOf(rows.value("SQLStr"));
      if (IsBlank(statement)) continue;
      if (IntegerOf(rows.value("DBVER")) == kVersion55) statement = kCreateListRcjEx;
      RunSwallowingErrors(query, statement);
    }
    // The last row in this order carries the highest version.
    rows.last();
    query.params().clear();
    query.set_sql("UPDATE PROJPROP SET DBVER=" + std::to_string(IntegerOf(rows.value("DBVER"))));
    query.execute();
  } catch (const std::exception&) {
    // An unreadable script or a failed version update ends the upgrade;
    // what ran before stays committed.
  }
  return kUpgradeDone;
}

}  // namespace lh::server
