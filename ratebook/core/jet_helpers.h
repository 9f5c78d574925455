#pragma once
// Small helpers over a Jet database and texts that the import and the
// pickers use as well as the editor.

#include <string_view>

#include "platform/jet/database.h"

namespace lh::ratebook {

// True when the whole text is a 32-bit signed integer: leading blanks and a
// sign allowed, nothing after the digits; false for an empty text.
bool IsInteger(std::string_view AStr);
// Table and column names compared without regard to letter case.
bool TableExists(const jet::Database& connection, std::string_view sTableName);
bool FieldExists(const jet::Database& connection, std::string_view sTableName, std::string_view sFieldName);

}  // namespace lh::ratebook
