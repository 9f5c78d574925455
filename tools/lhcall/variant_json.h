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

// Throws ScriptError for a JSON form that names no argument, and for one
// nested deeper than kMaxArgumentNesting arrays.
inline constexpr int kMaxArgumentNesting = 64;
com::Variant JsonToVariant(const nlohmann::json& arg, const VariableLookup& lookup);

// Throws ScriptError when a step's arguments nest deeper than
// kMaxArgumentNesting. It walks without recursion: copying or printing a
// value, as a step may do before its arguments are converted, recurses once
// per level and would run out of stack first.
void CheckStepNesting(const nlohmann::json& step);

// The class name of an object, from the interfaces it answers.
using ClassNamer = std::function<std::string(com::IDispatch*)>;

nlohmann::json VariantToJson(const com::VARIANT& v, const ClassNamer& namer);

}  // namespace lh::lhcall
