/*
 * Decodes one column of the current row from the raw bytes of the query's message. value() serves
 * callers that want a Value of any supported type and goes through the owning query for the row
 * and for blobs. Readers of many rows ask storage() or the layout instead and then use the
 * header's inline accessors, so the type switches here must agree with each other.
 */
#include "platform/sql/field.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <cstring>

#include "platform/sql/firebird_status.h"
#include "platform/sql/query.h"

namespace lh::sql {

namespace {

Date decodeDate(ISC_DATE d) {
  unsigned y = 0, m = 0, day = 0;
  detail::util()->decodeDate(d, &y, &m, &day);
  return {static_cast<int>(y), static_cast<int>(m), static_cast<int>(day)};
}

Time decodeTime(ISC_TIME t) {
  unsigned h = 0, m = 0, s = 0, f = 0;
  detail::util()->decodeTime(t, &h, &m, &s, &f);
  return {static_cast<int>(h), static_cast<int>(m), static_cast<int>(s), static_cast<int>(f)};
}
}  // namespace

Field::Layout Field::layout_of(unsigned sql_type) {
  switch (sql_type) {
    case SQL_VARYING: return Layout::varying;
    case SQL_TEXT: return Layout::fixed_text;
    case SQL_SHORT: return Layout::int16;
    case SQL_LONG: return Layout::int32;
    case SQL_INT64: return Layout::int64;
    case SQL_FLOAT: return Layout::float32;
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return Layout::float64;
    default: return Layout::other;
  }
}

// Never returns, which lets the inline number accessors end their default branch without a value.
void Field::holds_no(const char* what) const { throw SqlError("field " + name_ + " holds no " + std::string(what)); }

// The exact and approximate groups must match the layouts that exact_number() and
// approximate_number() accept, or a reader that follows this answer gets an exception.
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

Value Field::value() const {
  // Tested first, so the id of a null blob is never opened.
  if (is_null()) return Null{};
  const unsigned char* p = owner_->current_row() + offset_;
  auto scaled = [&](std::int64_t raw) -> Value {
    // The engine gives the scale as a negative power of ten: raw 12345 with scale -2 becomes
    // Decimal{12345, 2}, that is 123.45.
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
    // The row holds just the blob's id; the query fetches the contents.
    case SQL_BLOB: return owner_->read_blob(load<ISC_QUAD>(p));
    case SQL_NULL: return Null{};
    default: throw SqlError("field " + name_ + ": unsupported SQL type " + std::to_string(sql_type_));
  }
}

}  // namespace lh::sql
