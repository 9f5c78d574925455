#pragma once
// The areas of a "MonthPrice" table: one price column per area, named after
// it. The area picker offers the columns of the table that carry one of
// these names, in the table's own column order.

#include <string>
#include <string_view>
#include <vector>

#include "platform/jet/database.h"

namespace lh::ratebook {

// The nine area names, in the order the program keeps them.
const std::vector<std::string>& xxj_area_names();

// The columns of `sTableName` whose name is an area name, in column order.
std::vector<std::string> xxj_area_columns(const jet::Database& ado, std::string_view sTableName);

}  // namespace lh::ratebook
