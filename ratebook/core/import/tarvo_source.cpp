/*
 * Opens a price database read-only, settles which table and columns hold its prices, and streams
 * the rows to a caller. open() matches the expected names against the file and keeps the file's
 * own spelling in the members; read_rows() turns those names into column positions and hands over
 * one converted row at a time. Both turn the engine's JetError into an ImportError that names the
 * file or the table.
 */
#include "ratebook/core/import/tarvo_source.h"

#include <array>
#include <optional>

#include "platform/jet/checker.h"
#include "platform/jet/jet_error.h"
#include "platform/jet/text_codec.h"
#include "ratebook/core/import/import_error.h"
#include "ratebook/core/import/jet_text.h"
#include "ratebook/core/import/xxj_area.h"

namespace lh::ratebook {

namespace {

struct PriceTableName {
  PriceTableKind kind;
  std::string_view name;
};

// The order in which a file's price table is chosen.
constexpr std::array kPriceTables = {
    PriceTableName{PriceTableKind::JiXiePrice, "JiXiePrice"},   PriceTableName{PriceTableKind::MonthPrice, "MonthPrice"},
    PriceTableName{PriceTableKind::CountyPrice, "CountyPrice"}, PriceTableName{PriceTableKind::TreePrice, "TreePrice"},
    PriceTableName{PriceTableKind::YearPrice, "YearPrice"},
};

// Gives the name as the file spells it, not as asked for, since that spelling is kept for later
// lookups and messages.
std::optional<std::string> stored_table_name(const jet::Database& db, std::string_view wanted) {
  for (const std::string& name : db.table_names())
    if (jet::names_equal(name, wanted)) return name;
  return std::nullopt;
}

jet::Database open_jet(const std::filesystem::path& file) {
  try {
    return jet::Database::open(file.string(), jet::Database::Access::ReadOnly);
  } catch (const jet::JetError& e) {
    throw ImportError("无法打开信息价文件" + in_quotes(file.string()) + "：它不是可读的Access数据库（" + e.what() + "）。");
  }
}

// An empty result means the table has no such column; open() relies on that to try the next name
// or refuse the file.
std::string column_of(const jet::TableDef& t, std::string_view name) {
  const jet::Column* c = t.find_column(name);
  return c ? c->name : std::string();
}

// A header column the file lacks reads as an empty text.
std::string header_text(const jet::TableDef& t, const jet::Record& r, std::string_view column) {
  // The values of a record stand in the order of the table's columns, so the position of the name
  // is also that of the value.
  for (std::size_t i = 0; i < t.columns.size(); ++i)
    if (jet::names_equal(t.columns[i].name, column)) return cell_text(r.values[i]);
  return {};
}

// A table whose pages do not add up (a page in its map that is not one of
// its data pages, a zeroed page, a row count the pages do not give) would
// be read in part and saved as if whole: the engine's structural check is
// asked first, and any fault it finds in a table the import reads refuses
// the file.
void refuse_damaged(const jet::Database& db, const std::string& file, std::initializer_list<std::string> tables) {
  // The checker covers the whole database and reports faults as texts. A fault counts for a table
  // when it contains the name in double quotes, so one about "MonthPrice2" is not taken for
  // "MonthPrice"; faults that mention neither table are ignored.
  const std::vector<std::string> faults = jet::check_database(db);
  for (const std::string& table : tables) {
    const std::string marker = "table \"" + table + "\"";
    std::vector<std::string> found;
    for (const std::string& f : faults)
      if (f.find(marker) != std::string::npos) found.push_back(f);
    if (found.empty()) continue;
    std::string message = "信息价文件" + in_quotes(file) + "的表" + in_quotes(table) + "已损坏，未导入：" + found.front();
    // With three faults the message quotes the first and counts 2 more.
    if (found.size() > 1) message += "（另有" + std::to_string(found.size() - 1) + "处损坏）";
    throw ImportError(message + "。");
  }
}

}  // namespace

TarvoSource TarvoSource::open(const std::filesystem::path& file) {
  TarvoSource s(open_jet(file), file.string());
  const std::string& f = s.file_name_;
  try {
    const std::optional<std::string> bgq = stored_table_name(s.db_, "BGQ");
    if (!bgq) throw ImportError("文件" + in_quotes(f) + "中没有表“BGQ”，不是Tarvo信息价文件。");
    const jet::TableDef header_def = s.db_.table(*bgq);
    std::optional<jet::Record> first;
    // Returning false ends the scan after one record; later records would otherwise overwrite the
    // first.
    s.db_.scan(*bgq, [&](const jet::Record& r) {
      first = r;
      return false;
    });
    if (!first) throw ImportError("文件" + in_quotes(f) + "的表“BGQ”没有记录。");
    s.header_ = {header_text(header_def, *first, "City"), header_text(header_def, *first, "CountyBGQ"),
                 header_text(header_def, *first, "Year"), header_text(header_def, *first, "Season")};

    // The outer loop runs over the preference list, so the order of tables in the file does not
    // matter: with both TreePrice and MonthPrice present, MonthPrice is taken. Kind and name are
    // set together, and an empty name afterwards means no match.
    for (const PriceTableName& p : kPriceTables) {
      if (auto stored = stored_table_name(s.db_, p.name)) {
        s.kind_ = p.kind;
        s.table_ = *stored;
        break;
      }
    }
    if (s.table_.empty())
      throw ImportError("文件" + in_quotes(f) +
                        "中没有价格表（JiXiePrice、MonthPrice、CountyPrice、TreePrice 或 YearPrice）。");

    // Has to follow the choice of table, because the check needs both names in the file's
    // spelling.
    refuse_damaged(s.db_, f, {*bgq, s.table_});

    const jet::TableDef t = s.db_.table(s.table_);
    // The order of the names is a preference: a table with both "库编码" and "CL_NO" uses "库编码".
    auto first_present = [&](std::initializer_list<std::string_view> names) {
      for (std::string_view n : names)
        if (std::string c = column_of(t, n); !c.empty()) return c;
      return std::string();
    };
    const std::string table = in_quotes(s.table_);
    s.code_column_ = first_present({"库编码", "CL_NO"});
    if (s.code_column_.empty()) throw ImportError("价格表" + table + "中没有编码列（“库编码”或“CL_NO”）。");
    s.price_column_ = first_present({"单价", "CL_DJ"});
    if (s.price_column_.empty()) {
      if (s.kind_ != PriceTableKind::MonthPrice)
        throw ImportError("价格表" + table + "中没有单价列（“单价”或“CL_DJ”）。");
      // A MonthPrice without its own price column passes if it has at least one area column.
      // price_column_ then stays empty, and the caller has to give read_rows() an area column.
      if (xxj_area_columns(s.db_, s.table_).empty())
        throw ImportError("价格表" + table + "中既没有单价列，也没有任何地区的价格列。");
    }
    // The kind decides only the three text columns; code and price are tried under both spellings
    // for every kind.
    const bool tree = s.kind_ == PriceTableKind::TreePrice;
    const std::array<std::pair<std::string*, std::string_view>, 3> texts = {
        std::pair{&s.name_column_, tree ? "CL_NA" : "库名称"}, std::pair{&s.guige_column_, tree ? "CL_GG" : "库规格"},
        std::pair{&s.unit_column_, tree ? "CL_DW" : "库单位"}};
    for (const auto& [target, name] : texts) {
      *target = column_of(t, name);
      if (target->empty()) throw ImportError("价格表" + table + "中没有列" + in_quotes(std::string(name)) + "。");
    }
  } catch (const jet::JetError& e) {
    throw ImportError("无法读取信息价文件" + in_quotes(f) + "：" + e.what());
  }
  return s;
}

// Rows go out while the scan runs: a bad price in record 5 throws after four rows were visited, so
// the visitor's output is complete only when this returns.
void TarvoSource::read_rows(const std::string& price_column, const std::function<void(const PriceRow&)>& visit) const {
  try {
    const jet::TableDef t = db_.table(table_);
    auto index_of = [&](const std::string& name) {
      for (std::size_t i = 0; i < t.columns.size(); ++i)
        if (jet::names_equal(t.columns[i].name, name)) return i;
      throw ImportError("价格表" + in_quotes(table_) + "中没有列" + in_quotes(name) + "。");
    };
    const std::size_t code = index_of(code_column_), price = index_of(price_column), name = index_of(name_column_),
                      guige = index_of(guige_column_), unit = index_of(unit_column_);
    std::size_t recno = 0;
    // One row object serves the whole scan; a visitor must copy what it wants to keep.
    PriceRow row;
    db_.scan(table_, [&](const jet::Record& r) {
      // Counts from 1 in scan order, so the message can point to the record.
      ++recno;
      std::optional<double> p = cell_number(r.values[price]);
      if (!p)
        throw ImportError("价格表" + in_quotes(table_) + "第" + std::to_string(recno) + "条记录的单价" +
                          in_quotes(cell_text(r.values[price])) + "不是数字。");
      row.unit = cell_text(r.values[unit]);
      row.price = *p;
      row.guige = cell_text(r.values[guige]);
      row.name = cell_text(r.values[name]);
      row.code = cell_text(r.values[code]);
      visit(row);
      return true;
    });
  } catch (const jet::JetError& e) {
    throw ImportError("读取价格表" + in_quotes(table_) + "失败：" + e.what());
  }
}

}  // namespace lh::ratebook
