#pragma once
// Runs lhcall's steps: one JSON object in, one JSON object out, through
// activation and IDispatch as any dispatch client would.
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "platform/com/variant.h"

namespace lh::lhcall {

// A file name that a step may not use where the runner serves others.
class PathRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ScriptRunner {
 public:
  ScriptRunner();
  ~ScriptRunner();
  ScriptRunner(const ScriptRunner&) = delete;
  ScriptRunner& operator=(const ScriptRunner&) = delete;

  // The printed answer to one step; throws ScriptError for a malformed step.
  nlohmann::json Run(const nlohmann::json& step);

  // Where the runner serves other users (a remote host), every file name a
  // step hands on (packet files, a method's FileName argument) passes through
  // this check first: it answers the path to use instead, or throws
  // PathRefused. Without a check, names pass as they are.
  using PathCheck = std::function<std::string(const std::string&)>;
  void set_path_check(PathCheck check) { path_check_ = std::move(check); }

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
  std::string CheckedPath(const std::string& path) const;
  void CheckFileNameArgument(com::IDispatch* object, const std::u16string& method, const nlohmann::json& args,
                             const nlohmann::json& named, std::vector<com::Variant>& argv) const;

  std::map<std::string, com::Variant> vars_;
  PathCheck path_check_;
};

}  // namespace lh::lhcall
