#pragma once
// A price file of the other vendor (".bgq"): a Jet database with the
// bulletin header "BGQ" and one price table, the first of "JiXiePrice",
// "MonthPrice", "CountyPrice", "TreePrice", "YearPrice" that it has. Opening
// checks everything the import needs before any record is read, so bad
// files are refused with a message and nothing else.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/jet/database.h"

namespace lh::ratebook {

enum class PriceTableKind { JiXiePrice, MonthPrice, CountyPrice, TreePrice, YearPrice };

// The first record of "BGQ", as text.
struct BulletinHeader {
  std::string City, CountyBGQ, Year, Season;
};

// One record of the price table as the import reads it.
struct PriceRow {
  std::string code, name, guige, unit;  // as text, NULL as empty
  double price = 0;                    // NULL and blank are 0
};

class TarvoSource {
public:
  // Throws ImportError for a file that is not a Jet database, lacks "BGQ"
  // or its first record, has no price table, or whose price table lacks
  // the code, name, 规格 (grade) or unit column.
  static TarvoSource open(const std::filesystem::path& file);

  const jet::Database& connection() const { return db_; }
  const BulletinHeader& header() const { return header_; }
  PriceTableKind kind() const { return kind_; }
  // The price table's name as the file spells it.
  const std::string& table_name() const { return table_; }
  // "单价" or "CL_DJ" as the file spells it; empty for a "MonthPrice"
  // without either, whose price column is an area the user picks.
  const std::string& own_price_column() const { return price_column_; }

  // Every record of the price table, first to last, with prices from
  // `price_column`. Throws ImportError naming the record when a price is
  // not a number.
  void read_rows(const std::string& price_column, const std::function<void(const PriceRow&)>& visit) const;

private:
  TarvoSource(jet::Database db, std::string file_name) : db_(std::move(db)), file_name_(std::move(file_name)) {}

  jet::Database db_;
  std::string file_name_;
  BulletinHeader header_;
  PriceTableKind kind_ = PriceTableKind::JiXiePrice;
  std::string table_;
  std::string code_column_, price_column_, name_column_, guige_column_, unit_column_;
};

}  // namespace lh::ratebook
