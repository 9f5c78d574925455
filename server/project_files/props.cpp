#include "server/project_files/props.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/md5.h"
#include "platform/com/safearray.h"
#include "platform/com/safecall.h"
#include "platform/text/encoding.h"

namespace lh::server {

sql::Value PropertyRow::ValueOf(std::string_view column) const {
  sql::Field& field = query_.field_by_name(column);
  if (query_.eof() || field.is_null()) return sql::Null{};
  return field.value();
}

com::Variant PropertyRow::Text(std::string_view column) const {
  sql::Value v = ValueOf(column);
  if (sql::is_null(v)) return com::Variant::Text(u"");
  if (auto* bytes = std::get_if<std::string>(&v)) return com::Variant::Text(text::cp936_to_utf16(*bytes));
  return com::Variant::Text(text::utf8_to_utf16(sql::to_display_text(v)));
}

com::Variant PropertyRow::Integer(std::string_view column) const {
  sql::Value v = ValueOf(column);
  std::int64_t n = 0;
  if (auto* i = std::get_if<std::int64_t>(&v)) n = *i;
  else if (auto* b = std::get_if<bool>(&v)) n = *b;
  else if (auto* d = std::get_if<double>(&v)) n = std::llround(*d);
  else if (auto* dec = std::get_if<sql::Decimal>(&v)) n = std::llround(dec->to_double());
  else if (!sql::is_null(v)) throw std::runtime_error(std::string(column) + " is not a number");
  if (n < INT32_MIN || n > INT32_MAX) throw std::runtime_error(std::string(column) + " is out of the integer range");
  return com::Variant::Int(static_cast<std::int32_t>(n));
}

com::Variant PropertyRow::Date(std::string_view column) const {
  sql::Value v = ValueOf(column);
  com::DateParts parts;
  if (auto* ts = std::get_if<sql::Timestamp>(&v)) {
    parts = {ts->date.year, ts->date.month, ts->date.day, ts->time.hour, ts->time.minute, ts->time.second,
             ts->time.fraction / 10};
  } else if (auto* d = std::get_if<sql::Date>(&v)) {
    parts = {d->year, d->month, d->day};
  } else if (!sql::is_null(v)) {
    throw std::runtime_error(std::string(column) + " is not a date");
  }
  // The date zero (1899-12-30) stands for no date.
  return com::Variant::Date(sql::is_null(v) ? 0.0 : com::DateFromParts(parts));
}

com::Variant PropertyRow::PasswordDigest() const {
  com::Variant pwd = Text("PWD");
  if (com::SysStringLen(pwd.bstrVal) == 0) return com::Variant::Text(text::utf8_to_utf16(Md5Hex("")));
  return pwd;
}

com::Variant PropertyArray(const std::vector<com::Variant>& elements) {
  com::SAFEARRAY* array = com::SafeArrayCreateVector(com::VT_VARIANT, 0, static_cast<std::uint32_t>(elements.size()));
  com::Variant result = com::Variant::Array(array);
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(elements.size()); ++i)
    com::ThrowIfFailed(com::SafeArrayPutElement(array, &i, &elements[i]), "property array");
  return result;
}

}  // namespace lh::server
