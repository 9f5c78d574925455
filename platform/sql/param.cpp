#include "platform/sql/param.h"

#include "platform/sql/connection_params.h"
#include "platform/sql/sql_error.h"

namespace lh::sql {

FieldType naturalFieldType(const Value& value) {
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

void Param::setValue(Value value) {
  if (type_ == FieldType::ftUnknown) type_ = naturalFieldType(value);
  value_ = std::move(value);
}

void Param::set(FieldType type, Value value) {
  type_ = type;
  value_ = std::move(value);
}

Param* ParamList::find(std::string_view name) {
  for (auto& p : items_)
    if (equalsNoCase(p.name(), name)) return &p;
  return nullptr;
}

const Param* ParamList::find(std::string_view name) const {
  return const_cast<ParamList*>(this)->find(name);
}

Param& ParamList::byName(std::string_view name) {
  if (Param* p = find(name)) return *p;
  throw SqlError("parameter \"" + std::string(name) + "\" not found");
}

Param& ParamList::create(std::string_view name, FieldType type, ParamType kind) {
  if (Param* p = find(name)) {
    p->setDataType(type);
    p->setKind(kind);
    return *p;
  }
  items_.emplace_back(std::string(name), type, kind);
  return items_.back();
}

void ParamList::rebuild(const std::vector<std::string>& markerNames) {
  std::vector<Param> next;
  for (const auto& name : markerNames) {
    bool seen = false;
    for (const auto& p : next) seen = seen || equalsNoCase(p.name(), name);
    if (seen) continue;
    if (Param* old = find(name))
      next.push_back(*old);
    else
      next.emplace_back(name);
  }
  items_ = std::move(next);
}

}  // namespace lh::sql
