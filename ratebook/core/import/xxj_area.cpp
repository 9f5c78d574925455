/*
 * Splits one comma text into a list of names on first use, then picks from a table's columns those
 * whose name is exactly in that list.
 */
#include "ratebook/core/import/xxj_area.h"

#include <algorithm>

namespace lh::ratebook {

namespace {

constexpr std::string_view kAreaCommaText = "福州,宁德,南平,三明,龙岩,漳州,厦门,泉州,莆田";

}  // namespace

const std::vector<std::string>& xxj_area_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    std::size_t start = 0;
    // After the last comma is passed, comma becomes the text's size and start becomes size + 1,
    // which ends the loop once the final name is stored.
    while (start <= kAreaCommaText.size()) {
      std::size_t comma = kAreaCommaText.find(',', start);
      if (comma == std::string_view::npos) comma = kAreaCommaText.size();
      out.emplace_back(kAreaCommaText.substr(start, comma - start));
      start = comma + 1;
    }
    return out;
  }();
  return names;
}

std::vector<std::string> xxj_area_columns(const jet::Database& ado, std::string_view sTableName) {
  const auto& areas = xxj_area_names();
  std::vector<std::string> out;
  for (const jet::Column& c : ado.columns(sTableName))
    if (std::find(areas.begin(), areas.end(), c.name) != areas.end()) out.push_back(c.name);
  return out;
}

}  // namespace lh::ratebook
