#pragma once
// What the server's methods take from their VARIANT and BSTR arguments:
// 8-bit database text, file names, the elements of variant arrays, and
// parameter values for the SQL layer.
#include <optional>
#include <string>
#include <vector>

#include "platform/com/variant.h"
#include "platform/sql/field_type.h"
#include "platform/sql/value.h"

namespace lh::server {

// A BSTR as the databases' code page 936 text; throws when it does not convert.
std::string AnsiText(com::BSTR text);
// A BSTR file name as the UTF-8 path the file system uses; throws for a
// name with a NUL character inside.
std::string FileNameOf(com::BSTR name);
// A text VARIANT (also by reference) as UTF-16; nullopt when it holds no text.
std::optional<std::u16string> TextOf(const com::VARIANT& v);

// The elements of the first dimension of a variant array, low bound to high,
// with their indices; nullopt when v holds no array.
struct ArrayElement {
  std::int32_t index;
  com::Variant value;
};
std::optional<std::vector<ArrayElement>> ArrayElements(const com::VARIANT& v);

// A value for a parameter of that data type; throws when it does not convert.
sql::Value SqlValueOf(const com::VARIANT& v, sql::FieldType type, const std::string& param_name);

}  // namespace lh::server
