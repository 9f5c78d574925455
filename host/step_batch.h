#pragma once
// Runs the steps of one request (lhcall's JSON lines) in a session's runner
// and answers their replies as lhcall prints them, one JSON line each.
#include <string>
#include <string_view>
#include <vector>

#include "tools/lhcall/script_runner.h"

namespace lh::host {

struct BatchOutcome {
  int status = 200;                // 400 malformed step, 403 refused step
  std::string body;                // the replies, then the error line if any
  std::vector<std::string> kinds;  // the kinds of the steps that ran, for the log
};

// Steps run in order; a malformed or refused step stops the request there,
// after the replies of those before it, with {"ok": false, "error": ...,
// "line": N} (N counts the lines of the request).
BatchOutcome RunSteps(lhcall::ScriptRunner& runner, std::string_view body);

}  // namespace lh::host
