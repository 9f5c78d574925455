/*
 * Fills statement formats and runs them on a query object that its callers reuse. format_sql
 * builds the text; open_statement and execute_statement pass it with its values to
 * prepare_statement, which closes the query, sets the text if it differs and binds by name.
 * Binding comes last because the parameters belong to the text in place.
 */
#include "server/operations/statement.h"

#include <stdexcept>

namespace lh::server::operations {

std::string format_sql(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    char directive = i + 1 < format.size() ? format[i + 1] : '\0';
    // The type of the value decides how it is written, not the directive letter. A "%" before
    // another character, or at the end, is copied as it stands.
    if (c == '%' && (directive == 'D' || directive == 'd' || directive == 'S' || directive == 's')) {
      if (next == args.end()) throw std::logic_error("statement format with too few values");
      if (auto n = std::get_if<std::int64_t>(&*next)) out += std::to_string(*n);
      else out += std::get<std::string_view>(*next);
      // An inserted text is not scanned again, so a "%D" inside a value stays literal. Values left
      // over at the end are ignored.
      ++next;
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

void bind_param(sql::Query& query, const Bind& bind) {
  sql::Param& param = query.param(bind.name);
  if (auto n = std::get_if<std::int64_t>(&bind.value)) param.set(sql::FieldType::ftInteger, *n);
  else param.set(sql::FieldType::ftString, std::string(std::get<std::string_view>(bind.value)));
}

namespace {

void prepare_statement(sql::Query& query, std::string text, std::initializer_list<Bind> binds) {
  query.close();
  // No value of an earlier operation carries over into this statement.
  if (query.sql() == text) {
    // The same text again (a lookup called over and over): the statement
    // stays prepared and only its values change.
    for (std::size_t i = 0; i < query.params().size(); ++i) query.params()[i].clear();
  } else {
    query.params().clear();
    query.set_sql(std::move(text));
  }
  // Parameters without a binding here stay cleared.
  for (const auto& b : binds) bind_param(query, b);
}

}  // namespace

void open_statement(sql::Query& query, std::string text, std::initializer_list<Bind> binds) {
  prepare_statement(query, std::move(text), binds);
  query.open();
}

std::int64_t execute_statement(sql::Query& query, std::string text, std::initializer_list<Bind> binds) {
  prepare_statement(query, std::move(text), binds);
  return query.execute();
}

std::string quoted_sql(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string upper_ascii(std::string text) {
  // A plain range test keeps the result independent of the C locale.
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace lh::server::operations
