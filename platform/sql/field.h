#pragma once
// A field of an open query: its metadata and the value in the current row.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sql/field_type.h"
#include "platform/sql/value.h"

namespace lh::sql {

class Query;

class Field {
 public:
  const std::string& name() const { return name_; }
  FieldType data_type() const { return type_; }
  // Bytes for text fields, the scale for NUMERIC/DECIMAL, 0 otherwise.
  int size() const { return size_; }
  // Digits of NUMERIC/DECIMAL fields, 0 otherwise.
  int precision() const { return precision_; }
  // NOT NULL in the database.
  bool required() const { return required_; }
  // The table and column the value comes from, empty for expressions.
  const std::string& origin_table() const { return origin_table_; }
  const std::string& origin_column() const { return origin_column_; }

  std::uint8_t provider_flags() const { return provider_flags_; }
  void set_provider_flags(std::uint8_t flags) { provider_flags_ = flags; }

  bool is_null() const;
  // The value of the current row; blobs are read whole.
  Value value() const;
  // Text of a CHAR/VARCHAR field without copying; valid until the next row.
  std::string_view text_view() const;

  // How the current row holds the value, for readers that take it without
  // building a Value: text (text_view), an exact number (SMALLINT, INTEGER,
  // BIGINT, NUMERIC: exact_number, the unscaled integer, size() the scale),
  // an approximate one (FLOAT, DOUBLE PRECISION: approximate_number) or
  // anything else (value).
  enum class Storage { text, exact, approximate, other };
  Storage storage() const;
  std::int64_t exact_number() const;
  double approximate_number() const;

 private:
  friend class Query;
  const Query* owner_ = nullptr;
  unsigned index_ = 0;
  unsigned sql_type_ = 0;
  int sql_sub_type_ = 0;
  int sql_scale_ = 0;
  unsigned offset_ = 0;
  unsigned null_offset_ = 0;
  std::string name_;
  FieldType type_ = FieldType::ftUnknown;
  int size_ = 0;
  int precision_ = 0;
  bool required_ = false;
  std::string origin_table_;
  std::string origin_column_;
  std::uint8_t provider_flags_ = kDefaultProviderFlags;
};

}  // namespace lh::sql
