/*
 * Splits a request body into lines, parses each as a JSON step and runs it in the session's
 * runner, collecting the replies in one body. The first failure adds an error line and ends the
 * batch, while the replies already collected stay.
 */
#include "host/step_batch.h"

#include <nlohmann/json.hpp>

#include "tools/lhcall/variant_json.h"

namespace lh::host {
namespace {

using nlohmann::json;

constexpr const char* kKinds[] = {"regsvr", "unregsvr", "create", "call", "dispid", "edit", "load", "save", "release"};

// The first match in kKinds decides, so a step with both "regsvr" and "call" counts as "regsvr"
// and is refused.
std::string KindOf(const json& step) {
  if (step.is_object())
    for (const char* kind : kKinds)
      if (step.contains(kind)) return kind;
  return "?";
}

void Stop(BatchOutcome& out, int status, const std::string& error, int line) {
  out.status = status;
  out.body += json{{"ok", false}, {"error", error}, {"line", line}}.dump() + "\n";
}

}  // namespace

BatchOutcome RunSteps(lhcall::ScriptRunner& runner, std::string_view body) {
  BatchOutcome out;
  int line_no = 0;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(start, end - start);
    // For "a\nb" start goes 0, 2, 4, and 4 is past the size of 3, so a last line without a newline
    // is still run.
    start = end + 1;
    ++line_no;
    // Skipped lines have been counted already, so error numbers match the client's text.
    if (line.find_first_not_of(" \t\r") == std::string_view::npos || line.front() == '#') continue;
    json step;
    try {
      step = json::parse(line);
    } catch (const std::exception& e) {
      Stop(out, 400, e.what(), line_no);  // the very words lhcall prints
      return out;
    }
    std::string kind = KindOf(step);
    // Recorded before the step runs, so the log also names the one that failed.
    out.kinds.push_back(kind);
    // Registering runs a library's own code with the host's rights: an
    // administrator's act on the host itself, never a client's.
    if (kind == "regsvr" || kind == "unregsvr") {
      Stop(out, 403, "\"" + kind + "\" is not served remotely", line_no);
      return out;
    }
    try {
      out.body += runner.Run(step).dump() + "\n";
    } catch (const lhcall::PathRefused& e) {
      Stop(out, 403, e.what(), line_no);
      return out;
    } catch (const std::exception& e) {
      Stop(out, 400, e.what(), line_no);
      return out;
    }
  }
  return out;
}

}  // namespace lh::host
