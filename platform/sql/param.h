#pragma once
// Query parameters: a name, a field type, a parameter kind and a value.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/sql/field_type.h"
#include "platform/sql/value.h"

namespace lh::sql {

class Param {
 public:
  Param(std::string name, FieldType type = FieldType::ftUnknown, ParamType kind = ParamType::ptInput)
      : name_(std::move(name)), type_(type), kind_(kind) {}

  const std::string& name() const { return name_; }
  FieldType data_type() const { return type_; }
  ParamType kind() const { return kind_; }
  const Value& value() const { return value_; }
  bool is_null() const { return lh::sql::is_null(value_); }

  void set_data_type(FieldType type) { type_ = type; }
  void set_kind(ParamType kind) { kind_ = kind; }
  // Keeps the data type; an unknown type is taken from the value.
  void set_value(Value value);
  // Sets type and value together, as the typed setters of the data layer did.
  void set(FieldType type, Value value);
  // The same for an integer or a double, assigned in place when the
  // parameter holds one already: a statement run once per row sets it for
  // every row.
  template <class T>
    requires std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>
  void set_plain(FieldType type, T value) {
    type_ = type;
    value_ = value;
  }
  // The same for text or bytes, reusing the text this parameter holds
  // already, so a statement run once per row allocates nothing for it.
  void set_text(FieldType type, std::string_view bytes) {
    type_ = type;
    if (auto* text = std::get_if<std::string>(&value_))
      text->assign(bytes);
    else
      value_ = std::string(bytes);
  }
  void clear() { value_ = Null{}; }

 private:
  std::string name_;
  FieldType type_;
  ParamType kind_;
  Value value_;
};

// The parameters of one query; names compare without regard to case.
class ParamList {
 public:
  ParamList() = default;
  ParamList(const ParamList& other) : items_(other.items_) {}
  ParamList& operator=(const ParamList& other) {
    items_ = other.items_;
    generation_ = next_generation();
    return *this;
  }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  Param& operator[](std::size_t i) { return items_.at(i); }
  const Param& operator[](std::size_t i) const { return items_.at(i); }
  Param* find(std::string_view name);
  const Param* find(std::string_view name) const;
  // The parameter of that name; an error naming it when there is none.
  Param& by_name(std::string_view name);
  // Adds a parameter, or returns the existing one of that name retyped.
  Param& create(std::string_view name, FieldType type, ParamType kind = ParamType::ptInput);
  void clear() {
    items_.clear();
    generation_ = next_generation();
  }

  // One parameter per distinct marker name, in order; a parameter that
  // existed under the same name keeps its type, kind and value.
  void rebuild(const std::vector<std::string>& marker_names);

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  // Changes whenever parameters are added, removed or replaced, so a holder
  // of pointers to them knows when to look them up again. Unique in the
  // process, so no two lists or states share one.
  std::uint64_t generation() const { return generation_; }

 private:
  static std::uint64_t next_generation();
  std::vector<Param> items_;
  std::uint64_t generation_ = next_generation();
};

// The field type a value naturally has (ftUnknown for null).
FieldType natural_field_type(const Value& value);

}  // namespace lh::sql
