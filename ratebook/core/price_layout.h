#pragma once
// The two layouts of the table "信息表" in a price file: the normal one that
// New creates, and the foreign-coded one (a column named exactly "qtCode")
// that the editor reads and edits but never creates.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lh::ratebook {

inline constexpr std::string_view kPriceTable = "信息表";

// The statement New runs on an empty database, blanks as the format has them.
inline constexpr std::string_view kCreatePriceTable =
    "Create Table 信息表 (   [FID] Integer,   [Code] Integer,   [Name] Varchar(50),   "
    "[Guige] Varchar(50),   [Unit] Varchar(50),   [DJValue] Money )";

enum class Layout { normal, foreign_coded };

struct GridColumn {
  std::string_view field;
  std::string_view title;
  int width_chars;
  bool left_aligned;
};

// The columns the grid shows, in order (FID is read but hidden).
std::span<const GridColumn> grid_columns(Layout layout);
// Every column the table must have in that layout.
std::vector<std::string_view> required_columns(Layout layout);
// The record key: update and delete match its old value.
std::string_view key_field(Layout layout);

// Only the exact name "qtCode" selects the foreign-coded layout.
Layout layout_of(const std::vector<std::string>& column_names);

// The units the Unit column offers, in order.
const std::vector<std::string>& unit_pick_list();
// Splits a comma text where commas and blanks both separate entries.
std::vector<std::string> split_comma_text(std::string_view text);

}  // namespace lh::ratebook
