/*
 * Writes the import buffer to a new Jet price file and puts that file in place in one step.
 * save_import_buffer first checks the buffer and the target, then builds the full list of records
 * in memory, so that bad data is refused before a file is created. The list goes to a temporary
 * file, which is flushed, moved to the target and reopened through the SaveConnection. That
 * connection holds a shared lock, which why_in_use detects by trying for an exclusive one;
 * target_without_dialog relies on the same test to pick a name.
 */
#include "ratebook/core/import/import_save.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/jet/jet_error.h"
#include "platform/jet/text_codec.h"
#include "ratebook/core/import/import_error.h"
#include "ratebook/core/import/material_library.h"
#include "ratebook/core/jet_helpers.h"
#include "ratebook/core/price_layout.h"

namespace lh::ratebook {

namespace fs = std::filesystem;

namespace {

using packet::Value;

// One record of the saved file.
struct SavedRecord {
  std::int64_t code = 0;
  std::string name, guige, unit;
  jet::Currency price;
  std::string who;  // the buffer record it comes from, for messages
};

// Gives an empty string for a null or for any value that is not wide text.
std::string text_of(const Value& v) {
  if (v.kind() == packet::ValueKind::wide_text) return jet::utf16_to_utf8(v.as_wide_text());
  return {};
}

// Who a message is about: the buffer record by its place and code.
std::string record_label(std::size_t recno, std::int64_t code) {
  return "第" + std::to_string(recno) + "条记录（编号" + std::to_string(code) + "）";
}

void check_text(const std::string& text, std::string_view column, const std::string& who) {
  // Measured in UTF-16 units, not in UTF-8 bytes: a common Chinese character takes three bytes but
  // counts once. Exactly kSavedTextChars still fits.
  const std::size_t n = jet::utf16_length(text);
  if (n > kSavedTextChars)
    throw ImportError(who + "的" + in_quotes(std::string(column)) + "有" + std::to_string(n) + "个字符，超过信息价文件该列的" +
                      std::to_string(kSavedTextChars) + "个字符，未保存。请缩短后再保存。");
}

// Reads the buffer's fields by record number, counted from 1. The column indexes are looked up
// once in the constructor; the data set is held by reference and must outlive the reader.
class BufferReader {
public:
  explicit BufferReader(const packet::ClientDataSet& cds)
      : cds_(cds),
        code_(cds.field_index(buffer_field::code)),
        name_(cds.field_index(buffer_field::name)),
        guige_(cds.field_index(buffer_field::guige)),
        unit_(cds.field_index(buffer_field::unit)),
        price_(cds.field_index(buffer_field::price)),
        kel_(cds.field_index(buffer_field::kel_code)) {}

  std::size_t count() const { return cds_.record_count(); }
  std::int64_t code(std::size_t r) const {
    const Value& v = cds_.value_at(r, code_);
    // A null code reads as 0, so two records without a code are later refused as repeated.
    return v.is_null() ? 0 : v.as_integer();
  }
  std::string name(std::size_t r) const { return text_of(cds_.value_at(r, name_)); }
  std::string guige(std::size_t r) const { return text_of(cds_.value_at(r, guige_)); }
  std::string unit(std::size_t r) const { return text_of(cds_.value_at(r, unit_)); }
  double price(std::size_t r) const {
    const Value& v = cds_.value_at(r, price_);
    return v.is_null() ? 0 : v.to_double();
  }
  std::string kel(std::size_t r) const { return text_of(cds_.value_at(r, kel_)); }

private:
  const packet::ClientDataSet& cds_;
  std::size_t code_, name_, guige_, unit_, price_, kel_;
};

jet::Currency money(double price, const std::string& who) {
  // Money holds +-922 337 203 685 477.5807.
  const double scaled = std::round(price * 10000.0);
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18)
    throw ImportError(who + "的单价超出信息价文件单价列的范围，未保存。");
  return jet::Currency{static_cast<std::int64_t>(scaled)};
}

// Every record to write, checked before anything is written.
std::vector<SavedRecord> records_to_save(const ImportBuffer& buffer, const fs::path& system_library) {
  const BufferReader in(buffer.cdsQtXxj());
  std::optional<MaterialIndex> library;
  std::vector<SavedRecord> out;
  out.reserve(in.count());
  // In the order the grid shows: a sorted view is saved sorted.
  const bool sorted = buffer.row_count() == in.count();
  for (std::size_t row = 0; row < in.count(); ++row) {
    const std::size_t r = sorted ? buffer.recno_of(row) : row + 1;
    const std::int64_t code = in.code(r);
    // Messages name the row's place in the saved order, which is not the record number when the
    // view is sorted.
    const std::string who = record_label(row + 1, code);
    if (code < INT32_MIN || code > INT32_MAX) throw ImportError(who + "的编号超出整数范围，未保存。");
    SavedRecord rec{code, in.name(r), in.guige(r), in.unit(r), money(in.price(r), who), who};
    check_text(rec.name, buffer_field::name, who);
    check_text(rec.guige, buffer_field::guige, who);
    check_text(rec.unit, buffer_field::unit, who);
    // Copied rather than moved, because the material record below still needs guige and price from
    // rec.
    out.push_back(rec);

    const std::string kel = in.kel(r);
    if (!IsInteger(kel)) continue;
    // The library is read at the first integer Kel code and then kept, so a buffer without such
    // codes can be saved even when the library is missing.
    if (!library) library.emplace(read_material_library(system_library));
    const Material* m = library->find(static_cast<std::int32_t>(std::stol(kel)));
    if (!m) continue;
    const std::string material_who = who + "对应的部颁材料" + std::to_string(*m->code);
    check_text(m->name, "名称", material_who);
    check_text(m->unit, "单位", material_who);
    // The second record takes its code, name and unit from the library but keeps the specification
    // and price of the buffer record. A buffer record 5 with Kel code 7, found in the library,
    // gives records 5 and 7.
    out.push_back({*m->code, m->name, rec.guige, m->unit, rec.price, material_who});
  }
  return out;
}

// The editor tells records apart by their code: a file holding one code
// twice could never have those records edited, so such a save is refused
// before anything is written.
void refuse_repeated_codes(const std::vector<SavedRecord>& records) {
  // Points into records, which must not change while the map is in use. Since emplace keeps the
  // earlier entry, the message can name both sources. A clash can also come from a material: Kel
  // code 7 on one record and code 7 on another.
  std::unordered_map<std::int64_t, const SavedRecord*> seen;
  for (const SavedRecord& r : records)
    if (const auto [first, fresh] = seen.emplace(r.code, &r); !fresh)
      throw ImportError("代号" + std::to_string(r.code) + "将被写入两次：" + first->second->who + "与" + r.who +
                        "。信息价文件中的代号必须各不相同，请修改其中一条的编号或 Kel代号后再保存。");
}

jet::Value text_or_null(const std::string& s) { return s.empty() ? jet::Value{jet::Null{}} : jet::Value{s}; }

// The temporary file sits in the target's own folder because rename and link work only within one
// file system. The process id keeps two running programs from choosing the same name, and the
// counter steps past leftovers.
fs::path temporary_beside(const fs::path& target) {
  const std::string base = "." + target.filename().string() + ".saving-" + std::to_string(::getpid()) + "-";
  for (int i = 0;; ++i) {
    fs::path p = target.parent_path() / (base + std::to_string(i));
    std::error_code ec;
    if (!fs::exists(p, ec)) return p;
  }
}

// Flushes a file or folder; false when the data may not be on disk.
bool sync_path(const fs::path& p, int flags) {
  const int fd = ::open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  // close may change errno, so the value from fsync is kept for the caller's message.
  const int error = errno;
  ::close(fd);
  errno = error;
  return flushed;
}

// Puts the finished file in place: over the target when it may be
// replaced, else only where no file is (a file made there meanwhile stays).
void move_into_place(const fs::path& temporary, const SaveTarget& target) {
  if (target.may_replace) {
    fs::rename(temporary, target.path);
    return;
  }
  // Unlike rename, link fails when the target name already exists. After it succeeds both names
  // refer to the same file, and removing the temporary one leaves the target.
  if (::link(temporary.c_str(), target.path.c_str()) != 0)
    throw fs::filesystem_error("link", temporary, target.path, std::error_code(errno, std::generic_category()));
  fs::remove(temporary);
}

// The database object is destroyed on return, before the caller flushes and moves the file.
void write_price_file(const fs::path& file, const std::vector<SavedRecord>& records) {
  jet::Database db = jet::Database::create(file.string());
  // One flush for the whole file, below: the file only becomes the target
  // when it is complete.
  db.set_sync(false);
  db.execute(kCreatePriceTable);
  for (const SavedRecord& r : records)
    db.insert(kPriceTable, {{"FID", std::int64_t{1}},
                            {"Code", r.code},
                            {"Name", text_or_null(r.name)},
                            {"Guige", text_or_null(r.guige)},
                            {"Unit", text_or_null(r.unit)},
                            {"DJValue", r.price}});
}

}  // namespace

void SaveConnection::open(const fs::path& file) {
  // Lets go of the previous file and its lock first, so one connection never holds two files.
  close();
  db_.emplace(jet::Database::open(file.string(), jet::Database::Access::ReadOnly));
  path_ = file;
  lock_fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (lock_fd_ >= 0) ::flock(lock_fd_, LOCK_SH | LOCK_NB);
}

void SaveConnection::close() {
  db_.reset();
  path_.clear();
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

std::optional<std::string> why_in_use(const fs::path& file) {
  std::error_code ec;
  const std::string name = in_quotes(file.string());
  // symlink_status does not follow links, so a link whose target is gone still counts as existing;
  // the plain-file test below then rejects it.
  if (!fs::exists(fs::symlink_status(file, ec))) return std::nullopt;
  if (fs::is_directory(file, ec)) return name + "是一个文件夹，不能保存为信息价文件。请另选文件名。";
  if (!fs::is_regular_file(file, ec)) return name + "不是普通文件，不能替换。请另选文件名。";
  // Any holder of a lock on it, our own save connection included.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "无法打开文件" + name + "：" + std::strerror(errno) + "，不能替换。";
  // Without blocking, tries for an exclusive lock, which fails while another open descriptor holds
  // a shared one, even in this process. A lock gained here ends when fd is closed.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  if (held) return "文件" + name + "正被其他程序使用，不能替换。请关闭使用它的程序，或另选文件名。";
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  // Replacing a file changes its folder's entries, so write and search permission on the folder
  // matters here.
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return "文件夹" + in_quotes(folder.string()) + "不允许修改（" + std::strerror(errno) + "），不能替换文件" + name + "。";
  return std::nullopt;
}

bool in_use(const fs::path& file) { return why_in_use(file).has_value(); }

// For a prices.mdb in use this gives prices_1.mdb with may_replace false, so the save fails if
// that file exists as well.
SaveTarget target_without_dialog(const fs::path& SavFile) {
  if (!in_use(SavFile)) return {SavFile, true};
  return {SavFile.parent_path() / (SavFile.stem().string() + "_1" + SavFile.extension().string()), false};
}

std::size_t save_import_buffer(const ImportBuffer& buffer, const SaveTarget& target, const fs::path& system_library,
                               SaveConnection& adoSaveTo) {
  if (!buffer.is_open()) throw ImportError("没有可保存的导入数据。");
  if (!buffer.complete())
    throw ImportError("上次导入没有完成，导入的数据不完整，不能保存。请重新导入信息价文件。");
  if (target.path.empty()) throw ImportError("没有保存的文件名，请用“另存(&A)...”选择保存的文件。");
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target.path, ec))) {
    if (!target.may_replace) throw ImportError("文件" + in_quotes(target.path.string()) + "已存在，不能保存。");
    if (const std::optional<std::string> why = why_in_use(target.path)) throw ImportError(*why);
  }
  const std::vector<SavedRecord> records = records_to_save(buffer, system_library);
  refuse_repeated_codes(records);

  const fs::path temporary = temporary_beside(target.path);
  try {
    write_price_file(temporary, records);
    // The data must reach the disk before the move; otherwise a crash could leave the target name
    // on an incomplete file.
    if (!sync_path(temporary, O_RDONLY))
      throw ImportError("无法把文件" + in_quotes(target.path.string()) + "写入磁盘：" + std::strerror(errno));
    // Closed only once the new file is complete, so an earlier failure leaves the previous
    // connection open.
    adoSaveTo.close();
    move_into_place(temporary, target);
    // Flushes the folder so that the new name itself survives a crash.
    sync_path(target.path.parent_path().empty() ? fs::path(".") : target.path.parent_path(), O_RDONLY | O_DIRECTORY);
  } catch (const fs::filesystem_error& e) {
    fs::remove(temporary, ec);
    throw ImportError("无法保存文件" + in_quotes(target.path.string()) + "：" + e.code().message());
  } catch (...) {
    // The error_code form of remove does not throw on file system errors, so the original
    // exception is the one passed on.
    fs::remove(temporary, ec);
    throw;
  }
  adoSaveTo.open(target.path);
  // Counts the material records too, so the result can exceed the number of buffer records.
  return records.size();
}

}  // namespace lh::ratebook
