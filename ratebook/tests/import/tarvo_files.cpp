/*
 * Builds database files through the jet engine for import tests and can break them on purpose. A
 * BgqTable, which price_table can make, goes to write_bgq, which creates the file and inserts the
 * rows. damage_table works on the closed file: it asks the engine where the table's pages lie,
 * then overwrites bytes there directly. write_damaged_bulletin runs the three in that order.
 */
#include "ratebook/tests/import/tarvo_files.h"

#include <fstream>
#include <stdexcept>
#include <tuple>

#include "platform/jet/usage_map.h"

namespace lh::ratebook::testing {

namespace {

jet::ColumnSpec spec_of(const BgqColumn& c) {
  jet::ColumnSpec s;
  s.name = c.name;
  s.type = c.type;
  if (c.type == jet::ColumnType::Text) s.text_chars = 255;
  return s;
}

}  // namespace

void write_bgq(const std::filesystem::path& file, const std::vector<BgqTable>& tables, const std::optional<BgqHeader>& header) {
  std::filesystem::remove(file);
  jet::Database db = jet::Database::create(file.string());
  db.set_sync(false);
  if (header) {
    db.execute("Create Table BGQ ([City] Varchar(50), [CountyBGQ] Varchar(50), [Year] Varchar(10), [Season] Varchar(10))");
    db.insert("BGQ", {{"City", header->City}, {"CountyBGQ", header->CountyBGQ}, {"Year", header->Year},
                      {"Season", header->Season}});
  }
  for (const BgqTable& t : tables) {
    std::vector<jet::ColumnSpec> specs;
    for (const BgqColumn& c : t.columns) specs.push_back(spec_of(c));
    db.create_table(t.name, specs);
    // Values pair with columns by position. A row may be shorter, leaving its last columns out of
    // the insert, but not longer.
    for (const auto& row : t.rows) {
      jet::NamedValues values;
      for (std::size_t i = 0; i < row.size(); ++i) values.emplace_back(t.columns[i].name, row[i]);
      db.insert(t.name, values);
    }
  }
}

BgqTable price_table(const std::string& name, const std::string& code_column, const std::vector<std::string>& price_columns,
                     const std::vector<std::tuple<std::string, std::string, double>>& rows) {
  // The table name alone picks the headings of name, grade and unit; the code heading comes from
  // the caller.
  const bool tree = name == "TreePrice";
  BgqTable t{name,
             {{code_column}, {tree ? "CL_NA" : "库名称"}, {tree ? "CL_GG" : "库规格"}, {tree ? "CL_DW" : "库单位"}},
             {}};
  for (const std::string& p : price_columns) t.columns.push_back({p, jet::ColumnType::Double});
  int n = 0;
  for (const auto& [code, material, price] : rows) {
    // The order must match the columns above: four texts, then the prices. Grades count from 1
    // (规格1, 规格2), so no two rows share one.
    std::vector<jet::Value> row = {code, material, "规格" + std::to_string(++n), std::string("t")};
    // Each price column its own price: the first as given, the next +1, +2...
    for (std::size_t k = 0; k < price_columns.size(); ++k) row.emplace_back(price + static_cast<double>(k));
    t.rows.push_back(std::move(row));
  }
  return t;
}

void write_system_library(const std::filesystem::path& file, const std::vector<LibraryMaterial>& materials) {
  std::filesystem::create_directories(file.parent_path());
  std::filesystem::remove(file);
  jet::Database db = jet::Database::create(file.string());
  db.set_sync(false);
  db.execute(
      "Create Table 基价表 ([Code] Integer, [Name] Varchar(50), [Unit] Varchar(20), [iValue] Decimal(18,4), "
      "[isKey] Bit, [isNew] Bit, [iType] Integer)");
  // iValue is 1.5 for every material; isKey and isNew are left out of the insert.
  for (const LibraryMaterial& m : materials)
    db.insert("基价表", {{"Code", std::int64_t{m.code}}, {"Name", m.name}, {"Unit", m.unit},
                        {"iValue", jet::parse_decimal("1.5", 4)}, {"iType", std::int64_t{m.type}}});
}

void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void damage_table(const std::filesystem::path& file, const std::string& table, const std::string& other_table,
                  PageDamage damage) {
  std::uint32_t definition = 0, other = 0, row_count = 0;
  std::vector<std::uint32_t> data_pages;
  {
    // The inner scope closes the database before the raw writes below, so the page numbers and row
    // count are copied out first.
    const jet::Database db = jet::Database::open(file.string(), jet::Database::Access::ReadOnly);
    const jet::TableDef t = db.table(table);
    definition = t.page;
    row_count = t.row_count;
    other = db.table(other_table).page;
    data_pages = jet::read_usage_map(db.file(), t.owned_map);
  }
  // Checked for each kind of damage, although row_count_off_by_one touches only the definition
  // page.
  if (data_pages.size() < 2) throw std::logic_error("damage_table: the table needs two data pages");
  // Opening with in as well as out keeps the content; out alone would empty the file.
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  auto write_at = [&](std::uint64_t offset, const std::vector<char>& bytes) {
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  // Low byte first: 199 becomes C7 00 00 00.
  auto u32 = [](std::uint32_t v) {
    return std::vector<char>{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                             static_cast<char>(v >> 24)};
  };
  // Widened to 64 bits before multiplying, so a high page number cannot overflow.
  const std::uint64_t second = std::uint64_t{data_pages[1]} * jet::kPageSize;
  switch (damage) {
    case PageDamage::zeroed_page: write_at(second, std::vector<char>(jet::kPageSize, 0)); break;
    // Bytes 4 to 7 of a data page hold the page number of the owning table's definition.
    case PageDamage::page_of_another_table: write_at(second + 4, u32(other)); break;
    case PageDamage::row_count_off_by_one: write_at(std::uint64_t{definition} * jet::kPageSize + 16, u32(row_count - 1)); break;
  }
  // Stream errors stick, so this one test also catches a failed open, seek or write above.
  if (!f.flush()) throw std::runtime_error("damage_table: cannot write " + file.string());
}

void write_damaged_bulletin(const std::filesystem::path& file, PageDamage damage) {
  std::vector<std::tuple<std::string, std::string, double>> rows;
  for (int i = 0; i < 200; ++i) rows.emplace_back(std::to_string(1000 + i), "材料" + std::to_string(i), i);
  // The default header makes the BGQ table, which damage_table looks up whatever the damage.
  write_bgq(file, {price_table("JiXiePrice", "库编码", {"单价"}, rows)});
  damage_table(file, "JiXiePrice", "BGQ", damage);
}

}  // namespace lh::ratebook::testing
