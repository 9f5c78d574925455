#pragma once
// The files of a project (list, DJ and FL files): the list of them, deleting
// one file's data, whether list files use a DJ or FL file, and the project
// password digest. Each runs on the project object's query.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/variant.h"
#include "platform/sql/query.h"

namespace lh::server::operations {

// The kind that the file list gives DJ files and FL files; list files carry
// their own kind, 10 to 25.
constexpr std::int32_t kDjFileKind = 8;
constexpr std::int32_t kFlFileKind = 9;

// The data tables of a file kind in the order they are emptied; none for a
// kind outside 8, 9 and 10 to 25.
const std::vector<std::string>& file_kind_tables(std::int32_t kind);

// FID, NAME and FTYPE of every file, duplicates removed.
com::Variant QryFileList(sql::Query& query);

// Deletes the file's rows from every table of its kind in one transaction;
// false, with every table as it was, when a deletion or the commit fails.
// Only a failure to start the transaction is thrown. The file's row in its
// property table stays.
bool DelFileData(sql::Query& query, std::uint32_t transaction_id, std::int32_t kind, std::int32_t fid);

// Stores the digest of the new password (code page 936 text) in PROJPROP;
// true when a row changed.
bool UpdProjPwd(sql::Query& query, const std::string& password);

// Whether any list file refers to the DJ (FL) file.
bool IsDjFileUsed(sql::Query& query, std::int32_t fid);
bool IsFlFileUsed(sql::Query& query, std::int32_t fid);

}  // namespace lh::server::operations
