#pragma once
// The folders and files the program finds under its own folder (installed
// from packages: the user's library under $XDG_DATA_HOME/ratebook, the
// shipped files in /usr/share/ledgerhub), and the system library that stays
// open while the program runs.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/jet/database.h"

namespace lh::ratebook {

struct ProgramFolders {
  std::filesystem::path library;         // "信息价/信息价文件库": where the file dialogs start
  std::filesystem::path system_library;  // "信息价/系统库.mdb"
  std::filesystem::path code_mapping;    // "TarvoToKelBm.txt"
};

ProgramFolders program_folders(const std::filesystem::path& program_folder);

// Creates the library folder with its missing parents; throws
// std::filesystem::filesystem_error when it cannot.
void create_library_folder(const ProgramFolders& folders);

// The system library, opened read-only at start: a Jet file with the table
// "基价表". A missing or damaged one leaves it closed with the reason.
class SystemLibrary {
public:
  // Never throws: failure is kept in error().
  void open(const std::filesystem::path& file);
  bool is_open() const { return db_.has_value(); }
  // Throws std::runtime_error with the reason it could not be opened.
  const jet::Database& database() const;
  const std::string& error() const { return error_; }

private:
  std::optional<jet::Database> db_;
  std::string error_;
};

}  // namespace lh::ratebook
