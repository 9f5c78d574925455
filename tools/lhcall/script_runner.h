#pragma once
// Runs lhcall's steps: one JSON object in, one JSON object out, through
// activation and IDispatch as any dispatch client would.
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/com/variant.h"

namespace lh::lhcall {

class ScriptRunner {
 public:
  ScriptRunner();
  ~ScriptRunner();
  ScriptRunner(const ScriptRunner&) = delete;
  ScriptRunner& operator=(const ScriptRunner&) = delete;

  // The printed answer to one step; throws ScriptError for a malformed step.
  nlohmann::json Run(const nlohmann::json& step);

 private:
  nlohmann::json RegisterStep(const std::string& library, const char* entry);
  nlohmann::json Create(const nlohmann::json& step);
  nlohmann::json Call(const nlohmann::json& step);
  nlohmann::json DispatchIds(const nlohmann::json& step);
  nlohmann::json Edit(const nlohmann::json& step);
  nlohmann::json Load(const nlohmann::json& step);
  nlohmann::json Save(const nlohmann::json& step);
  nlohmann::json Release(const nlohmann::json& step);

  const com::VARIANT& Lookup(const std::string& name) const;
  com::IDispatch* ObjectOf(const std::string& name) const;
  void Keep(const nlohmann::json& step, com::Variant value);
  nlohmann::json Printed(const com::VARIANT& v) const;

  std::map<std::string, com::Variant> vars_;
};

}  // namespace lh::lhcall
