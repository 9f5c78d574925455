/*
 * Reads typed values straight out of the row buffer of the owning query. Each read asks the query
 * for its current row and adds the field's offset, so a Field stores no value and follows the
 * query from row to row. value() handles null itself; exact_number and approximate_number do not,
 * so their callers must ask is_null first.
 */
#include "platform/sql/field.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <cstring>

#include "platform/sql/firebird_status.h"
#include "platform/sql/query.h"

namespace lh::sql {

namespace {
// Copying the bytes works whatever the alignment of p; dereferencing a cast pointer would need p
// aligned for T.
template <class T>
T load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

Date decodeDate(ISC_DATE d) {
  unsigned y = 0, m = 0, day = 0;
  detail::util()->decodeDate(d, &y, &m, &day);
  return {static_cast<int>(y), static_cast<int>(m), static_cast<int>(day)};
}

// The last part, f, counts ten-thousandths of a second.
Time decodeTime(ISC_TIME t) {
  unsigned h = 0, m = 0, s = 0, f = 0;
  detail::util()->decodeTime(t, &h, &m, &s, &f);
  return {static_cast<int>(h), static_cast<int>(m), static_cast<int>(s), static_cast<int>(f)};
}
}  // namespace

bool Field::is_null() const {
  const unsigned char* row = owner_->current_row();
  return load<std::int16_t>(row + null_offset_) != 0;
}

std::string_view Field::text_view() const {
  const unsigned char* p = owner_->current_row() + offset_;
  // Null and an empty string both give an empty view; only is_null tells them apart.
  if (is_null()) return {};
  // A VARCHAR slot starts with a two-byte length, then the text: length 3 means the three bytes
  // from p + 2.
  if (sql_type_ == SQL_VARYING) return {reinterpret_cast<const char*>(p + 2), load<std::uint16_t>(p)};
  // CHAR has no length prefix, so the view spans all size_ bytes, padding included.
  if (sql_type_ == SQL_TEXT) return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(size_)};
  return {};
}

Field::Storage Field::storage() const {
  switch (sql_type_) {
    case SQL_TEXT:
    case SQL_VARYING: return Storage::text;
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: return Storage::exact;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return Storage::approximate;
    default: return Storage::other;
  }
}

std::int64_t Field::exact_number() const {
  const unsigned char* p = owner_->current_row() + offset_;
  switch (sql_type_) {
    case SQL_SHORT: return load<std::int16_t>(p);
    case SQL_LONG: return load<std::int32_t>(p);
    case SQL_INT64: return load<std::int64_t>(p);
    default: throw SqlError("field " + name_ + " holds no exact number");
  }
}

double Field::approximate_number() const {
  const unsigned char* p = owner_->current_row() + offset_;
  switch (sql_type_) {
    case SQL_FLOAT: return static_cast<double>(load<float>(p));
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return load<double>(p);
    default: throw SqlError("field " + name_ + " holds no approximate number");
  }
}

Value Field::value() const {
  if (is_null()) return Null{};
  const unsigned char* p = owner_->current_row() + offset_;
  auto scaled = [&](std::int64_t raw) -> Value {
    // The engine gives the scale as a negative power of ten: raw 1234 with sql_scale_ -2 becomes
    // Decimal{1234, 2}, that is 12.34. With scale 0 the raw integer is returned.
    if (sql_scale_ < 0) return Decimal{raw, -sql_scale_};
    return raw;
  };
  switch (sql_type_) {
    case SQL_TEXT:
    case SQL_VARYING: return std::string(text_view());
    case SQL_SHORT: return scaled(load<std::int16_t>(p));
    case SQL_LONG: return scaled(load<std::int32_t>(p));
    case SQL_INT64: return scaled(load<std::int64_t>(p));
    case SQL_FLOAT: return static_cast<double>(load<float>(p));
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return load<double>(p);
    case SQL_BOOLEAN: return load<FB_BOOLEAN>(p) != FB_FALSE;
    case SQL_TYPE_DATE: return decodeDate(load<ISC_DATE>(p));
    case SQL_TYPE_TIME: return decodeTime(load<ISC_TIME>(p));
    case SQL_TIMESTAMP: {
      auto ts = load<ISC_TIMESTAMP>(p);
      return Timestamp{decodeDate(ts.timestamp_date), decodeTime(ts.timestamp_time)};
    }
    // The row holds only the blob's id, so the content has to be fetched through the query.
    case SQL_BLOB: return owner_->read_blob(load<ISC_QUAD>(p));
    case SQL_NULL: return Null{};
    default: throw SqlError("field " + name_ + ": unsupported SQL type " + std::to_string(sql_type_));
  }
}

}  // namespace lh::sql
