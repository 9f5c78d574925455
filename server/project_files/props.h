#pragma once
// The PROJPROP row as elements of a property array, with the VARIANT types
// that clients of both classes read: texts as BSTRs converted from code page
// 936, integers as VT_I4, dates as VT_DATE. Shared by the cost server's and
// the project object's property reads.
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/com/variant.h"
#include "platform/sql/query.h"

namespace lh::server {

// Reads the current row of a query open on PROJPROP. A column the query does
// not have is an error naming it; on an empty table every column reads as
// its empty value (the empty text, 0, the date zero).
class PropertyRow {
 public:
  explicit PropertyRow(sql::Query& query) : query_(query) {}

  bool empty() const { return query_.eof(); }
  bool has_column(std::string_view column) const { return query_.find_field(column) != nullptr; }

  com::Variant Text(std::string_view column) const;
  com::Variant Integer(std::string_view column) const;
  com::Variant Date(std::string_view column) const;
  // PWD, or the Md5Hex digest of the empty text when it is empty: a file
  // without a password reads like one whose password is "".
  com::Variant PasswordDigest() const;

 private:
  sql::Value ValueOf(std::string_view column) const;
  sql::Query& query_;
};

// A one-dimensional VARIANT array with low bound 0 holding the elements.
com::Variant PropertyArray(const std::vector<com::Variant>& elements);

}  // namespace lh::server
