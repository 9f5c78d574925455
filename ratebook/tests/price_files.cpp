/*
 * Writes price files in two layouts, reads them back through other readers, and sets up what a
 * test needs around them: a password, a lock, a folder. Both writers pass their rows through the
 * same *_or_null helpers, so an absent field becomes a database null in either layout. The
 * password and lock helpers bypass the engine and need the file to exist already.
 */
#include "ratebook/tests/price_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "platform/jet/checker.h"
#include "platform/jet/rc4.h"
#include "platform/jet/database.h"
#include "platform/jet/tests/independent_readers.h"
#include "ratebook/core/price_file.h"

namespace lh::ratebook::testing {

namespace {

jet::Value text_or_null(const std::string& s) { return s.empty() ? jet::Value(jet::Null{}) : jet::Value(s); }
template <typename T>
jet::Value int_or_null(const std::optional<T>& v) {
  return v ? jet::Value(std::int64_t{*v}) : jet::Value(jet::Null{});
}
// Currency counts ten-thousandths. The cast cuts toward zero, so half is added away from zero
// first: 1.23456 gives 12346.1, then 12346; -1.23456 gives -12346.
jet::Value money_or_null(const std::optional<double>& v) {
  return v ? jet::Value(jet::Currency{static_cast<std::int64_t>(*v * 10000 + (*v < 0 ? -0.5 : 0.5))}) : jet::Value(jet::Null{});
}

}  // namespace

void write_price_file(const std::filesystem::path& file, const std::vector<PriceRow>& rows) {
  PriceFile::create_empty(file);
  jet::Database db = jet::Database::open(file.string());
  db.set_sync(false);
  for (const PriceRow& r : rows)
    db.insert("信息表", {{"FID", int_or_null(r.fid)}, {"Code", int_or_null(r.code)}, {"Name", text_or_null(r.name)},
                        {"Guige", text_or_null(r.guige)}, {"Unit", text_or_null(r.unit)}, {"DJValue", money_or_null(r.price)}});
}

void write_foreign_file(const std::filesystem::path& file, const std::vector<PriceRow>& rows) {
  jet::Database db = jet::Database::create(file.string());
  db.set_sync(false);
  db.execute(
      "Create Table 信息表 ([FID] Integer, [qtCode] Varchar(50), [Name] Varchar(50), [Guige] Varchar(50), "
      "[Unit] Varchar(50), [DJValue] Money, [Code] Varchar(20))");
  // A row without a code gets null in both code columns, not a bare "Q" or an empty text.
  for (const PriceRow& r : rows)
    db.insert("信息表", {{"FID", int_or_null(r.fid)},
                        {"qtCode", r.code ? jet::Value("Q" + std::to_string(*r.code)) : jet::Value(jet::Null{})},
                        {"Name", text_or_null(r.name)}, {"Guige", text_or_null(r.guige)}, {"Unit", text_or_null(r.unit)},
                        {"DJValue", money_or_null(r.price)},
                        {"Code", r.code ? jet::Value(std::to_string(*r.code)) : jet::Value(jet::Null{})}});
}

void set_database_password(const std::filesystem::path& file, const std::u16string& password) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<std::uint8_t> page(4096);
  f.read(reinterpret_cast<char*>(page.data()), 4096);
  // Page 0 from 0x18 on is RC4-masked; inside it the password (40 bytes of
  // UCS-2 at 0x42) is XORed with the whole days of the creation date.
  const std::uint8_t key[4] = {0xC7, 0xDA, 0x39, 0x6B};
  // These 128 bytes cover both the password and the creation date at 0x72, so the date can be read
  // only after unmasking.
  const std::span<std::uint8_t> masked(page.data() + 0x18, 128);
  jet::rc4_apply(key, masked);
  double created;
  std::memcpy(&created, page.data() + 0x72, sizeof created);
  // Goes through a signed integer because converting a negative double straight to unsigned is
  // undefined; -1.25 floors to -2, then wraps to 0xFFFFFFFE.
  const auto days = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::floor(created)));
  // Each character goes low byte first, and the four day bytes repeat. With 45000 days (0xAFC8),
  // 'a' is stored as A9 AF. Places past the password's end count as zero; characters after the
  // twentieth are dropped.
  for (std::size_t i = 0; i < 40; ++i) {
    const char16_t c = i / 2 < password.size() ? password[i / 2] : u'\0';
    page[0x42 + i] = static_cast<std::uint8_t>((c >> (8 * (i % 2))) ^ (days >> (8 * (i % 4))));
  }
  // RC4 is its own inverse, so the same key masks the bytes again.
  jet::rc4_apply(key, masked);
  f.seekp(0);
  f.write(reinterpret_cast<const char*>(page.data()), 4096);
}

std::vector<ExportedRow> exported_rows(const std::filesystem::path& file) {
  return jet::testing::mdbtools_export(file.string(), "信息表");
}

std::vector<std::string> reader_and_check_faults(const std::filesystem::path& file) {
  std::vector<std::string> faults = jet::testing::compare_with_readers(file.string());
  for (std::string& f : jet::check_database(jet::Database::open(file.string(), jet::Database::Access::ReadOnly)))
    faults.push_back("check: " + f);
  return faults;
}

// flock needs no write access. It waits while another open of the file holds a conflicting lock,
// even one in this process.
HeldFile::HeldFile(const std::filesystem::path& file, Lock lock) : fd_(::open(file.c_str(), O_RDONLY)) {
  if (fd_ < 0) throw std::runtime_error("cannot open " + file.string() + " to hold it");
  // The destructor does not run when the constructor throws, so the descriptor is closed here.
  if (::flock(fd_, lock == Lock::exclusive ? LOCK_EX : LOCK_SH) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot lock " + file.string());
  }
}

HeldFile::~HeldFile() { ::close(fd_); }

TempFolder::TempFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "ratebook";
  for (char& c : name)
    if (c == '/') c = '_';
  // The process id keeps parallel runs apart. Two folders alive in one test would share a path,
  // and the second would empty the first.
  dir_ = std::filesystem::temp_directory_path() / ("lh-rb-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // A folder left read-only by a test could not be emptied. Errors go to ec, as a destructor must
  // not throw.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace lh::ratebook::testing
