#pragma once
// Price files the tests make with the engine, and what the independent
// readers (mdbtools, mdb-reader) and the structural check say of a file.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lh::ratebook::testing {

struct PriceRow {
  std::optional<int> code;
  std::string name;
  std::string guige;
  std::string unit;
  std::optional<double> price;
  std::optional<int> fid = 0;
};

// A normal-layout price file as New makes it, holding `rows`.
void write_price_file(const std::filesystem::path& file, const std::vector<PriceRow>& rows);
// A foreign-coded price file: qtCode "Q<code>", Code (text) "<code>".
void write_foreign_file(const std::filesystem::path& file, const std::vector<PriceRow>& rows);

// Gives a file a database password, as Access stores one in page 0.
void set_database_password(const std::filesystem::path& file, const std::u16string& password);

using ExportedRow = std::vector<std::optional<std::string>>;
// "信息表" as mdb-export shows it, columns in table order.
std::vector<ExportedRow> exported_rows(const std::filesystem::path& file);
// The differences between our engine's reading of the file and both
// readers', plus the faults of the structural check (mdbtool check).
std::vector<std::string> reader_and_check_faults(const std::filesystem::path& file);

// Holds a lock on a file as another program with it open does: shared as
// another editor's, or exclusive; released when it goes. Throws when the
// file cannot be opened or locked.
class HeldFile {
public:
  enum class Lock { shared, exclusive };
  HeldFile(const std::filesystem::path& file, Lock lock);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

private:
  int fd_;
};

// A per-test temporary folder, removed afterwards.
class TempFolder {
public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return dir_; }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

private:
  std::filesystem::path dir_;
};

}  // namespace lh::ratebook::testing
