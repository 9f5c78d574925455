/*
 * Works out where the price library, system database and code mapping lie, and opens the system
 * database for reading. A portable installation keeps all three under the program folder;
 * otherwise the library goes to the user's data folder and the other two come from the shipped
 * data. SystemLibrary::open() stores a failure as text, which database() throws on use.
 */
#include "ratebook/core/program_folders.h"

#include <stdexcept>

#include "platform/install/install_layout.h"
#include "ratebook/core/import/code_mapping.h"
#include "ratebook/core/jet_helpers.h"

namespace lh::ratebook {

ProgramFolders program_folders(const std::filesystem::path& program_folder) {
  if (install::is_portable(program_folder, {"信息价", kCodeMappingFileName})) {
    const std::filesystem::path base = program_folder / "信息价";
    return {base / "信息价文件库", base / "系统库.mdb", program_folder / kCodeMappingFileName};
  }
  const std::filesystem::path shipped = install::system_folders().data;
  return {install::user_data_folder("ratebook") / "信息价文件库", shipped / "系统库.mdb",
          shipped / kCodeMappingFileName};
}

void create_library_folder(const ProgramFolders& folders) { std::filesystem::create_directories(folders.library); }

void SystemLibrary::open(const std::filesystem::path& file) {
  // Dropped first, so a failed reopening does not leave the earlier database in use.
  db_.reset();
  error_.clear();
  try {
    jet::Database db = jet::Database::open(file.string(), jet::Database::Access::ReadOnly);
    if (!TableExists(db, "基价表")) throw std::runtime_error("\"" + file.string() + "\" has no table \"基价表\"");
    db.read_all("基价表");  // a damaged table shows now, not in the picker
    db_.emplace(std::move(db));
  } catch (const std::exception& e) {
    error_ = e.what();
  }
}

const jet::Database& SystemLibrary::database() const {
  if (!db_) throw std::runtime_error(error_.empty() ? "the system library is not open" : error_);
  return *db_;
}

}  // namespace lh::ratebook
