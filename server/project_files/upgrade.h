#pragma once
// The project database upgrade. The script "DB.XML" beside the library is a
// client data set of numbered statements (DBVER, ID, SQLStr); every statement
// newer than a file's DBVer runs against the file in version, then ID, order,
// and the file records the highest version run.
//
// Statements commit one by one and the new version is written last, so an
// upgrade that stops half-way (a failure, a crash) leaves the old version
// behind and the next upgrade runs the whole range again; a statement whose
// change is already there fails and is skipped.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/packet/client_data_set.h"
#include "platform/sql/query.h"

namespace lh::server {

// What UpgradeProjectDb answers.
enum UpgradeResult : std::int32_t {
  kNoUpgradeScript = -1,      // no script beside the library: nothing done
  kUpgradeDone = 0,           // ran, had nothing to do, or stopped at an error
  kFileNewerThanScript = 1,   // the file is newer than the script: nothing done
};

// The upgrade script of this installation: "DB.XML" beside the library.
std::filesystem::path UpgradeScriptPath();

// The DBVER of the loaded script's last row in stored order; 0 when the
// script has no rows.
std::int32_t LastScriptVersion(packet::ClientDataSet& script);

// What version 55 runs in place of any non-blank statement the script holds
// for it: the table List_RcjEx (the column names DEPRICT and ONDUNIT are
// spelt as stored files have them).
std::string_view Version55Statement();

// Upgrades the file that `query`'s connection names from `version`, with the
// script at `script`. Throws only when the connection cannot be reopened;
// any later error ends the upgrade with kUpgradeDone, keeping what already
// ran. The connection is closed on return.
std::int32_t UpgradeProjectDb(sql::Query& query, std::int32_t version, const std::filesystem::path& script);

}  // namespace lh::server
