#pragma once
// The import of another vendor's price file (".bgq") into an import buffer:
// the work of the import command without its window. Everything is read
// and checked before the caller changes any of its state: the caller fills
// a fresh buffer and, only when this returns with a result, closes its
// price file and shows the new buffer. A failure throws ImportError and
// leaves the fresh buffer incomplete.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/jet/database.h"
#include "ratebook/core/import/import_buffer.h"
#include "ratebook/core/import/tarvo_source.h"

namespace lh::ratebook {

// Asks for the area of a "MonthPrice" table (the columns of `sTableName`
// that are area names); an empty answer cancels the import.
using AreaChooser = std::function<std::string(const jet::Database& ado, const std::string& sTableName)>;

struct TarvoImportRequest {
  std::filesystem::path source;          // the ".bgq" file
  std::filesystem::path mapping_file;    // "TarvoToKelBm.txt"
  std::filesystem::path library_folder;  // where the suggested save path lies
  AreaChooser GetXXJArea;
};

struct TarvoImportResult {
  std::string table;            // the price table read
  bool kel_code_shown = false;  // "Kel代号" is shown for "MonthPrice" only
  // The new suggested save path (sQtXxjFile); nothing when this table
  // leaves the earlier one.
  std::optional<std::filesystem::path> sQtXxjFile;
};

// Nothing when the area question was cancelled (the buffer is then empty).
std::optional<TarvoImportResult> import_tarvo_file(const TarvoImportRequest& request, ImportBuffer& buffer);

// The file name of the suggested save path, without folder and extension,
// from the bulletin header ("MonthPrice": the area).
std::string suggested_name(PriceTableKind kind, const BulletinHeader& header, const std::string& area);

}  // namespace lh::ratebook
