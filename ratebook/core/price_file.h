#pragma once
// A price file: a Jet 4 database holding the table "信息表" in one of the
// two layouts, open for the editor.
//
// While open the editor holds a shared lock (flock) on the file, the Linux
// form of the deny-none share mode: other editors may open the same file at
// the same time, but nobody can replace a file that an editor holds, and a
// file another program holds exclusively does not open.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/jet/database.h"
#include "ratebook/core/price_layout.h"

namespace lh::ratebook {

class PriceFileError : public std::runtime_error {
public:
  enum class Kind {
    cannot_open,       // not Jet 4, damaged, password, missing, unreadable
    held_exclusively,  // another program holds the file
    not_price_file,    // no "信息表" or a column missing
    cannot_overwrite,  // New: the existing file cannot be replaced
    cannot_copy,       // Save as: the copy failed
    not_writable,      // a write would not reach the file (see check_writable_now)
  };
  PriceFileError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

private:
  Kind kind_;
};

class PriceFile {
public:
  // Throws PriceFileError. A file that can be read but not written (marked
  // read-only, or an index the engine cannot keep) opens read-only with a
  // reason.
  static std::unique_ptr<PriceFile> open(const std::filesystem::path& path);
  // New: puts an empty price file (normal layout) at `path`, replacing a
  // file there. The database is built beside it and renamed into place, so
  // a failure leaves the old file as it was. Throws PriceFileError
  // (cannot_overwrite) when the old file is held by a program; other
  // failures are the engine's (JetError) or the file system's.
  static void create_empty(const std::filesystem::path& path);
  // Save as: a copy of `from` at `to`, replacing a file there, atomically.
  // Throws PriceFileError (cannot_copy).
  static void copy(const std::filesystem::path& from, const std::filesystem::path& to);

  PriceFile(const PriceFile&) = delete;
  PriceFile& operator=(const PriceFile&) = delete;
  ~PriceFile();

  jet::Database& database() { return db_; }
  const std::filesystem::path& path() const { return path_; }
  Layout layout() const { return layout_; }
  bool writable() const { return read_only_reason_.empty(); }
  // Why the file is open read-only (a text for the user); empty if it is not.
  const std::string& read_only_reason() const { return read_only_reason_; }

  // Before a write: throws PriceFileError (not_writable) when the file was
  // removed or replaced on disk since it was opened (the write would land
  // in a file nobody sees) or has been marked read-only.
  void check_writable_now() const;

private:
  PriceFile(std::filesystem::path path, jet::Database db, int lock_fd, dev_t dev, ino_t ino);
  std::filesystem::path path_;
  jet::Database db_;
  int lock_fd_;
  dev_t dev_;
  ino_t ino_;
  Layout layout_ = Layout::normal;
  std::string read_only_reason_;
};

}  // namespace lh::ratebook
