#pragma once
// Files the import tests make with the engine: the other vendor's ".bgq"
// price files, the code mapping file and a system library with "基价表".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/jet/database.h"

namespace lh::ratebook::testing {

struct BgqColumn {
  std::string name;
  jet::ColumnType type = jet::ColumnType::Text;
};

// A price table: its columns and rows of values in column order.
struct BgqTable {
  std::string name;
  std::vector<BgqColumn> columns;
  std::vector<std::vector<jet::Value>> rows;
};

struct BgqHeader {
  std::string City = "福州市", CountyBGQ = "2024年第3期", Year = "2024", Season = "三季度";
};

// A ".bgq" with the header table "BGQ" (one record; none when `header` is
// nothing) and the tables given, in that order.
void write_bgq(const std::filesystem::path& file, const std::vector<BgqTable>& tables,
               const std::optional<BgqHeader>& header = BgqHeader{});

// The usual columns of a price table: code, name, 规格 (grade), unit and
// the price column(s), with a row per (code text, name, price).
BgqTable price_table(const std::string& name, const std::string& code_column, const std::vector<std::string>& price_columns,
                     const std::vector<std::tuple<std::string, std::string, double>>& rows);

struct LibraryMaterial {
  std::int32_t code;
  std::string name, unit;
  std::int32_t type;
};
// A system library file holding "基价表" with the materials.
void write_system_library(const std::filesystem::path& file, const std::vector<LibraryMaterial>& materials);

void write_bytes(const std::filesystem::path& file, const std::string& bytes);

// What a broken copy or an interrupted write leaves in a table's pages.
enum class PageDamage {
  zeroed_page,             // its second data page is all zeros
  page_of_another_table,   // its second data page names another table as owner
  row_count_off_by_one,    // the definition counts one row fewer than the pages hold
};
// Damages `table` of an engine-made file in place; `other_table` is the
// owner the second case gives the page.
void damage_table(const std::filesystem::path& file, const std::string& table, const std::string& other_table,
                  PageDamage damage);
// A bulletin of 200 JiXiePrice records over several data pages, that table
// then damaged.
void write_damaged_bulletin(const std::filesystem::path& file, PageDamage damage);

}  // namespace lh::ratebook::testing
