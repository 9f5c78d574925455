/*
 * Keeps the columns of both layouts as fixed tables and answers from them. The column names of a
 * table choose the layout, and that layout then selects the grid columns, the required columns and
 * the key field. The unit list is split from its text once, on first use.
 */
#include "ratebook/core/price_layout.h"

#include <algorithm>
#include <array>

namespace lh::ratebook {

namespace {

constexpr std::array kNormalColumns = {
    GridColumn{"Code", "代号", 8, true},     GridColumn{"Name", "名称", 48, true},
    GridColumn{"Guige", "规格", 35, true},   GridColumn{"Unit", "单位", 12, true},
    GridColumn{"DJValue", "单价", 15, false},
};

// The key "qtCode" comes first here; "Code" is an ordinary column, shown last, but still required.
constexpr std::array kForeignColumns = {
    GridColumn{"qtCode", "编号", 20, true},  GridColumn{"Name", "名称", 50, true},
    GridColumn{"Guige", "规格", 10, true},   GridColumn{"Unit", "单位", 20, true},
    GridColumn{"DJValue", "单价", 10, false}, GridColumn{"Code", "Kel代号", 20, true},
};

// As the program holds it: commas and blanks both separate entries.
constexpr std::string_view kUnitCommaText =
    "dm3, kg, kW·h,m, m2, m3, t, 对, 个, 根, 工日, 块, 千块, 艘班, 台班, 套, 元, 盏, 株";

}  // namespace

std::span<const GridColumn> grid_columns(Layout layout) {
  if (layout == Layout::foreign_coded) return kForeignColumns;
  return kNormalColumns;
}

std::vector<std::string_view> required_columns(Layout layout) {
  // FID is added by hand because the grid tables leave it out. The normal layout gives FID, Code,
  // Name, Guige, Unit, DJValue.
  std::vector<std::string_view> out{"FID"};
  for (const GridColumn& c : grid_columns(layout)) out.push_back(c.field);
  return out;
}

std::string_view key_field(Layout layout) { return layout == Layout::foreign_coded ? "qtCode" : "Code"; }

Layout layout_of(const std::vector<std::string>& column_names) {
  return std::find(column_names.begin(), column_names.end(), "qtCode") != column_names.end() ? Layout::foreign_coded
                                                                                             : Layout::normal;
}

std::vector<std::string> split_comma_text(std::string_view text) {
  std::vector<std::string> out;
  std::string item;
  for (char c : text) {
    // Comparing single bytes is enough: in UTF-8 a comma or blank byte is never part of a longer
    // character.
    if (c == ',' || c == ' ') {
      // Empty items are dropped, so the comma and blank in "dm3, kg" together separate just two
      // entries.
      if (!item.empty()) out.push_back(std::move(item));
      item.clear();
    } else {
      item += c;
    }
  }
  // The last entry has no separator after it.
  if (!item.empty()) out.push_back(std::move(item));
  return out;
}

const std::vector<std::string>& unit_pick_list() {
  static const std::vector<std::string> units = split_comma_text(kUnitCommaText);
  return units;
}

}  // namespace lh::ratebook
