#pragma once
// The save of the import buffer as a new price file in the normal layout
// (SaveAsToFile without its window). Every buffer record is written under
// its own code; one whose "Kel代号" is a ministry material of the system
// library is written a second time under that code, with the library's
// name and unit. All records carry FID 1.
//
// The file is written beside the target under a temporary name and moved
// over the target only when it is complete, so a failed save leaves what
// was there. Nothing is written when a record does not fit the price
// file's columns.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/jet/database.h"
#include "ratebook/core/import/import_buffer.h"

namespace lh::ratebook {

// The save connection: after a save it stays open on the written file,
// holding a shared lock on it as an open price file does, so that file is
// in use until the next save begins.
class SaveConnection {
public:
  SaveConnection() = default;
  SaveConnection(const SaveConnection&) = delete;
  SaveConnection& operator=(const SaveConnection&) = delete;
  ~SaveConnection() { close(); }

  bool is_open() const { return db_.has_value(); }
  const std::filesystem::path& path() const { return path_; }
  void open(const std::filesystem::path& file);
  void close();

private:
  std::optional<jet::Database> db_;
  std::filesystem::path path_;
  int lock_fd_ = -1;
};

// True when `file` exists and may not be replaced: a program holds it (the
// save connection or an open price file), it is not a plain file, or its
// folder refuses changes.
bool in_use(const std::filesystem::path& file);
// Why `file` may not be replaced (a folder, held by a program, in a folder
// that refuses changes), as the message says it; nothing when it may.
std::optional<std::string> why_in_use(const std::filesystem::path& file);

struct SaveTarget {
  std::filesystem::path path;
  bool may_replace = true;  // false: an existing file there fails the save
};

// Without the dialog: `SavFile`, or, when that exists and is in use, its
// folder + its name without extension + "_1" + its extension. A second
// fallback is not tried.
SaveTarget target_without_dialog(const std::filesystem::path& SavFile);

// Writes the buffer in its current order to `target` and leaves the save
// connection open on it. Throws ImportError (an incomplete buffer, an
// empty or used target, a text longer than its column, a price outside
// the Money range, a missing system library when it is needed) or the Jet
// engine's JetError; either way the files on disk are as they were.
// Returns the number of records written.
std::size_t save_import_buffer(const ImportBuffer& buffer, const SaveTarget& target,
                               const std::filesystem::path& system_library, SaveConnection& adoSaveTo);

// The limit of the saved file's text columns, in characters.
inline constexpr std::size_t kSavedTextChars = 50;

}  // namespace lh::ratebook
