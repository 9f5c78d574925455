/*
 * Keeps a query's parameters and marks changes to the set with a new generation. Lookups scan the
 * list without regard to case, so a name occurs once however it is spelled. create() adds a single
 * parameter and rebuild() fits the list to a text's markers; both can move the Param objects, so a
 * pointer from find() must be looked up again once the generation differs.
 */
#include "platform/sql/param.h"

#include <atomic>

#include "platform/sql/connection_params.h"
#include "platform/sql/sql_error.h"

namespace lh::sql {

FieldType natural_field_type(const Value& value) {
  struct Visitor {
    FieldType operator()(Null) const { return FieldType::ftUnknown; }
    FieldType operator()(bool) const { return FieldType::ftBoolean; }
    FieldType operator()(std::int64_t) const { return FieldType::ftLargeint; }
    FieldType operator()(double) const { return FieldType::ftFloat; }
    FieldType operator()(const std::string&) const { return FieldType::ftString; }
    FieldType operator()(const Decimal&) const { return FieldType::ftFMTBcd; }
    FieldType operator()(const Date&) const { return FieldType::ftDate; }
    FieldType operator()(const Time&) const { return FieldType::ftTime; }
    FieldType operator()(const Timestamp&) const { return FieldType::ftTimeStamp; }
  };
  return std::visit(Visitor{}, value);
}

void Param::set_value(Value value) {
  // A null leaves ftUnknown in place, so the first real value still picks the type. This has to
  // come before the move below empties the argument.
  if (type_ == FieldType::ftUnknown) type_ = natural_field_type(value);
  value_ = std::move(value);
}

void Param::set(FieldType type, Value value) {
  type_ = type;
  value_ = std::move(value);
}

std::uint64_t ParamList::next_generation() {
  // Atomic, since lists on different threads draw from this one counter.
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

Param* ParamList::find(std::string_view name) {
  for (auto& p : items_)
    if (equals_no_case(p.name(), name)) return &p;
  return nullptr;
}

const Param* ParamList::find(std::string_view name) const {
  return const_cast<ParamList*>(this)->find(name);
}

Param& ParamList::by_name(std::string_view name) {
  if (Param* p = find(name)) return *p;
  throw SqlError("parameter \"" + std::string(name) + "\" not found");
}

Param& ParamList::create(std::string_view name, FieldType type, ParamType kind) {
  // Retyping keeps the value and the address, so the generation stays as it is.
  if (Param* p = find(name)) {
    p->set_data_type(type);
    p->set_kind(kind);
    return *p;
  }
  items_.emplace_back(std::string(name), type, kind);
  generation_ = next_generation();
  return items_.back();
}

void ParamList::rebuild(const std::vector<std::string>& marker_names) {
  std::vector<Param> next;
  for (const auto& name : marker_names) {
    bool seen = false;
    // Markers ID, name, id give two parameters, ID and name.
    for (const auto& p : next) seen = seen || equals_no_case(p.name(), name);
    if (seen) continue;
    // A parameter carried over retains its old spelling; one that no marker names is dropped.
    if (Param* old = find(name))
      next.push_back(*old);
    else
      next.emplace_back(name);
  }
  items_ = std::move(next);
  generation_ = next_generation();
}

}  // namespace lh::sql
