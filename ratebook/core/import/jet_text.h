#pragma once
// How the import reads a cell of another vendor's file: as text and as a
// number, the way the platform's fields convert (AsString, AsFloat).

#include <optional>
#include <string>

#include "platform/jet/value.h"

namespace lh::ratebook {

// NULL is an empty text; numbers in their shortest exact form.
std::string cell_text(const jet::Value& v);
// NULL and blank text are 0; text must hold a whole number in decimal or
// exponent form (blanks around it allowed). Nothing for anything else.
std::optional<double> cell_number(const jet::Value& v);

}  // namespace lh::ratebook
