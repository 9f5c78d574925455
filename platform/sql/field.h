#pragma once
// A field of an open query: its metadata and the value in the current row.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

  // How the query's row message (Query::current_row) holds the value, for a
  // reader that decodes many rows itself: the value at offset(), as its
  // layout says, and a 16-bit null flag at null_offset().
  enum class Layout : std::uint8_t { varying, fixed_text, int16, int32, int64, float32, float64, other };
  Layout layout() const { return layout_; }
  unsigned offset() const { return offset_; }
  unsigned null_offset() const { return null_offset_; }

  bool is_null() const { return load<std::int16_t>(row_->data() + null_offset_) != 0; }
  // The value of the current row; blobs are read whole.
  Value value() const;
  // Text of a CHAR/VARCHAR field without copying; valid until the next row.
  std::string_view text_view() const {
    const unsigned char* p = data();
    if (is_null()) return {};
    if (layout_ == Layout::varying) return {reinterpret_cast<const char*>(p + 2), load<std::uint16_t>(p)};
    if (layout_ == Layout::fixed_text) return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(size_)};
    return {};
  }

  // How the current row holds the value, for readers that take it without
  // building a Value: text (text_view), an exact number (SMALLINT, INTEGER,
  // BIGINT, NUMERIC: exact_number, the unscaled integer, size() the scale),
  // an approximate one (FLOAT, DOUBLE PRECISION: approximate_number) or
  // anything else (value).
  enum class Storage { text, exact, approximate, other };
  Storage storage() const;
  // Inline, as a reader of many rows calls them for every field of each.
  std::int64_t exact_number() const {
    switch (layout_) {
      case Layout::int16: return load<std::int16_t>(data());
      case Layout::int32: return load<std::int32_t>(data());
      case Layout::int64: return load<std::int64_t>(data());
      default: holds_no("exact number");
    }
  }
  double approximate_number() const {
    switch (layout_) {
      case Layout::float32: return static_cast<double>(load<float>(data()));
      case Layout::float64: return load<double>(data());
      default: holds_no("approximate number");
    }
  }

 private:
  friend class Query;
  // How the message holds the value, from its SQL type.
  static Layout layout_of(unsigned sql_type);
  template <class T>
  static T load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  const unsigned char* data() const { return row_->data() + offset_; }
  [[noreturn]] void holds_no(const char* what) const;

  const Query* owner_ = nullptr;
  const std::vector<unsigned char>* row_ = nullptr;  // the query's current row
  Layout layout_ = Layout::other;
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
