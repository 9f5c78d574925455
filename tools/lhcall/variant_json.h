#pragma once
// The typed JSON forms of lhcall: an argument as a VARIANT, a VARIANT as a
// printed value.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/com/variant.h"

namespace lh::lhcall {

class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Looks up a kept value by name for {"var": NAME}; throws ScriptError when unknown.
using VariableLookup = std::function<const com::VARIANT&(const std::string&)>;

// Throws ScriptError for a JSON form that names no argument.
com::Variant JsonToVariant(const nlohmann::json& arg, const VariableLookup& lookup);

// The class name of an object, from the interfaces it answers.
using ClassNamer = std::function<std::string(com::IDispatch*)>;

nlohmann::json VariantToJson(const com::VARIANT& v, const ClassNamer& namer);

}  // namespace lh::lhcall
