#include "ratebook/tests/price_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/jet/checker.h"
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
  for (const PriceRow& r : rows)
    db.insert("信息表", {{"FID", int_or_null(r.fid)},
                        {"qtCode", r.code ? jet::Value("Q" + std::to_string(*r.code)) : jet::Value(jet::Null{})},
                        {"Name", text_or_null(r.name)}, {"Guige", text_or_null(r.guige)}, {"Unit", text_or_null(r.unit)},
                        {"DJValue", money_or_null(r.price)},
                        {"Code", r.code ? jet::Value(std::to_string(*r.code)) : jet::Value(jet::Null{})}});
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

TempFolder::TempFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "ratebook";
  for (char& c : name)
    if (c == '/') c = '_';
  dir_ = std::filesystem::temp_directory_path() / ("lh-rb-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace lh::ratebook::testing
