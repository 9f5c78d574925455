/*
 * Turns a caller's condition variant into the text that follows a table name. An array becomes a
 * WHERE clause whose values travel as query parameters, created in step with the text; a plain
 * text passes through, and anything else gives an empty string. Parameters from an earlier
 * statement are dropped first, in every case.
 */
#include "server/condition.h"

#include <stdexcept>

#include "server/variant_args.h"

namespace lh::server {
namespace {

using namespace com;

std::int32_t OrdinalOf(const VARIANT& v, const char* what) {
  Variant n;
  if (Failed(VariantChangeType(&n, &v, 0, VT_I4))) throw std::runtime_error(std::string("condition: the ") + what + " is not a number");
  return n.lVal;
}

}  // namespace

std::string BuildCondition(sql::Query& query, const VARIANT& condition) {
  query.params().clear();
  if (auto elements = ArrayElements(condition)) {
    std::string gathered;
    for (const auto& element : *elements) {
      auto parts = ArrayElements(element.value);
      // Checked before indexing, since elements 0 to 3 are read below; further ones are ignored.
      if (!parts || parts->size() < 4)
        throw std::runtime_error("condition " + std::to_string(element.index) +
                                 ": an element is [data type, field name, parameter kind, value]");
      auto type = sql::field_type_from_ordinal(OrdinalOf((*parts)[0].value, "data type"));
      auto kind = sql::param_type_from_ordinal(OrdinalOf((*parts)[2].value, "parameter kind"));
      auto name = TextOf((*parts)[1].value);
      if (!type || !kind || !name) throw std::runtime_error("condition " + std::to_string(element.index) + " is malformed");
      std::string field = AnsiText(Bstr(*name).get());
      // Each step puts one blank in front of everything gathered so far.
      gathered = " " + gathered + " " + field + " = :" + field + " and";
      query.params().create(field, *type, *kind).set_value(SqlValueOf((*parts)[3].value, *type, field));
    }
    if (gathered.empty()) return "";
    // For one field A the text is "  A = :A and"; cutting four characters leaves "  A = :A".
    gathered.resize(gathered.size() - 4);  // the final " and"
    return " WHERE " + gathered + " ";
  }
  if (auto text = TextOf(condition)) return AnsiText(Bstr(*text).get());
  return "";
}

}  // namespace lh::server
