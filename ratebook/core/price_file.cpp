/*
 * Opens, creates and copies price databases on disk. open() takes a shared lock, opens the
 * database and checks its table and columns, then keeps the lock, device and inode for the life of
 * the object; check_writable_now() compares that identity with what the path names now.
 * create_empty() and copy() first probe the target for a lock holder, then build a staging file
 * and rename it over the target.
 */
#include "ratebook/core/price_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>

#include "platform/jet/jet_error.h"
#include "ratebook/core/engine_reasons.h"
#include "ratebook/core/jet_helpers.h"

namespace lh::ratebook {

namespace fs = std::filesystem;
using Kind = PriceFileError::Kind;

namespace {

std::string errno_text() { return std::strerror(errno); }

// Another program holds the file when our lock of the kind asked for would
// have to wait: a shared lock meets an exclusive holder, an exclusive one
// meets any holder.
bool held_by_other(const fs::path& path, int operation) {
  // flock locks belong to the open file, not the process, so a PriceFile this program has open on
  // the path counts as a holder too.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The lock is only a probe: if it is granted, closing the descriptor drops it again. Errors
  // other than EWOULDBLOCK count as not held.
  bool held = ::flock(fd, operation | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// A name beside `target` for a file that is renamed onto it when complete.
fs::path staging_name(const fs::path& target) {
  // The name extends the target's full path, which keeps both in one folder; rename cannot move a
  // file to another file system.
  static std::mt19937_64 random{std::random_device{}()};
  fs::path p = target;
  p += ".rb-" + std::to_string(::getpid()) + "-" + std::to_string(random() % 1000000) + ".tmp";
  return p;
}

// True when nobody has a write bit. open() asks access() as well, but that alone would pass such a
// file for root.
bool marked_read_only(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

void sync_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open \"" + path.string() + "\": " + errno_text());
  int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0) throw std::runtime_error("cannot flush \"" + path.string() + "\": " + errno_text());
}

}  // namespace

PriceFile::PriceFile(fs::path path, jet::Database db, int lock_fd, dev_t dev, ino_t ino)
    : path_(std::move(path)), db_(std::move(db)), lock_fd_(lock_fd), dev_(dev), ino_(ino) {}

PriceFile::~PriceFile() {
  // Closing the descriptor releases the shared lock.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::unique_ptr<PriceFile> PriceFile::open(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw PriceFileError(Kind::cannot_open, file_reason(errno));
  // Taken before the database is opened, and with LOCK_NB so that an exclusive holder leads to a
  // refusal instead of a wait.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    ::close(fd);
    throw PriceFileError(Kind::held_exclusively, "文件已被其他程序独占打开。");
  }
  // Read from the locked descriptor rather than the path, so device and inode belong to the very
  // file that is locked.
  struct stat st {};
  ::fstat(fd, &st);
  const bool read_only = marked_read_only(st) || ::access(path.c_str(), W_OK) != 0;
  std::unique_ptr<PriceFile> file;
  try {
    jet::Database db = jet::Database::open(path.string(), read_only ? jet::Database::Access::ReadOnly
                                                                     : jet::Database::Access::ReadWrite);
    // From here the object owns the descriptor, so a throw in the checks below closes it through
    // the destructor.
    file.reset(new PriceFile(path, std::move(db), fd, st.st_dev, st.st_ino));
  } catch (const jet::JetError& e) {
    ::close(fd);
    throw PriceFileError(Kind::cannot_open, read_reason(e.what()));
  }
  try {
    jet::Database& db = file->db_;
    if (!TableExists(db, kPriceTable)) throw PriceFileError(Kind::not_price_file, "文件中没有“信息表”。");
    std::vector<std::string> names;
    for (const jet::Column& c : db.columns(kPriceTable)) names.push_back(c.name);
    // The layout has to be known first, because it decides which columns are required.
    file->layout_ = layout_of(names);
    for (std::string_view column : required_columns(file->layout_))
      if (!FieldExists(db, kPriceTable, column))
        throw PriceFileError(Kind::not_price_file, "“信息表”缺少列“" + std::string(column) + "”。");
    if (read_only)
      file->read_only_reason_ = "文件为只读";
    else if (db.write_refusal(kPriceTable))
      file->read_only_reason_ = "本程序无法维护“信息表”的索引（排序规则或键的类型不受支持）";
  } catch (const jet::JetError& e) {
    throw PriceFileError(Kind::cannot_open, read_reason(e.what()));
  }
  return file;
}

void PriceFile::check_writable_now() const {
  struct stat st {};
  // A file renamed over the path has another inode, while the open descriptor still refers to the
  // old one.
  if (::stat(path_.c_str(), &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_)
    throw PriceFileError(Kind::not_writable, "文件“" + path_.filename().string() + "”已被删除或替换，修改无法写入。");
  if (marked_read_only(st))
    throw PriceFileError(Kind::not_writable, "文件“" + path_.filename().string() + "”已变为只读，修改无法写入。");
}

void PriceFile::create_empty(const fs::path& path) {
  std::error_code ec;
  if (fs::exists(path, ec) && held_by_other(path, LOCK_EX))
    throw PriceFileError(Kind::cannot_overwrite, "held by another program");
  const fs::path staging = staging_name(path);
  try {
    {
      // The inner block ends the database object before the rename, so the file is closed when it
      // takes its final name.
      jet::Database db = jet::Database::create(staging.string());
      db.execute(kCreatePriceTable);
    }
    fs::rename(staging, path);
  } catch (...) {
    // The error code overload does not throw, so the original exception is the one passed on.
    fs::remove(staging, ec);
    throw;
  }
}

void PriceFile::copy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::exists(to, ec) && held_by_other(to, LOCK_EX)) throw PriceFileError(Kind::cannot_copy, "target held by another program");
  const fs::path staging = staging_name(to);
  try {
    fs::copy_file(from, staging);
    // Flushed before the rename, so that a crash cannot leave the target's name on contents that
    // had not reached the disk.
    sync_file(staging);
    fs::rename(staging, to);
  } catch (const std::exception& e) {
    fs::remove(staging, ec);
    throw PriceFileError(Kind::cannot_copy, e.what());
  }
}

}  // namespace lh::ratebook
