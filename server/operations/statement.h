#pragma once
// The common steps of an operation's statement: close the query, set its
// text (which rebuilds the parameter list from the ":NAME" markers), bind
// each parameter by name as an integer or as text, then open or execute.
// Statement formats keep their texts whole: "%D" takes an integer in
// decimal, "%S" (or "%s") a text unchanged, in order.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "platform/sql/query.h"

namespace lh::server::operations {

// A value for a "%D" or "%S" of a statement format.
using FormatArg = std::variant<std::int64_t, std::string_view>;
std::string format_sql(std::string_view format, std::initializer_list<FormatArg> args);

// A parameter binding: an integer binds as an integer, a text as text.
struct Bind {
  std::string_view name;
  std::variant<std::int64_t, std::string_view> value;
};

// Close, set the text, bind, open. The query stays open on the result.
void open_statement(sql::Query& query, std::string text, std::initializer_list<Bind> binds = {});
// Close, set the text, bind, execute; the number of rows changed.
std::int64_t execute_statement(sql::Query& query, std::string text, std::initializer_list<Bind> binds = {});

// Binds one parameter of the query's current text.
void bind_param(sql::Query& query, const Bind& bind);

// The platform's quoting of a text for SQL: a single quote, the text with
// each single quote doubled, a single quote.
std::string quoted_sql(std::string_view text);
// Upper-cases the bytes of the ASCII letters a to z, wherever they stand,
// as the database's UPPER does to these 8-bit texts: a second byte of a
// double-byte character that looks like a letter changes on both sides, so
// a keyword still finds the text it was typed from (癮, B0 61, meets B0 41).
std::string upper_ascii(std::string text);

}  // namespace lh::server::operations
