// lhcall [--registry FILE] [--echo] [SCRIPT]: runs one JSON step a line from
// SCRIPT or standard input and prints one JSON answer a line (with --echo,
// each comment and step first, prefixed "#" and ">"). Exits 0 when every
// step ran, whatever the calls answered; 2 at the first malformed step.
// With --connect the steps run in a session of a ledgerhubd host instead.
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "platform/install/program_info.h"
#include "tools/lhcall/remote_session.h"
#include "tools/lhcall/script_runner.h"
#include "tools/lhcall/variant_json.h"

namespace {

using nlohmann::json;

constexpr const char* kUsage =
    "usage: lhcall [--registry FILE] [--echo] [SCRIPT]\n"
    "       lhcall --connect https://HOST:PORT --user NAME --password-file FILE [--ca FILE] [--echo] [SCRIPT]\n";

const std::string kHelp = std::string(kUsage) +
    "Runs ledgerhub steps, one JSON object a line from SCRIPT or standard input,\n"
    "through class activation and IDispatch, and prints one JSON answer a line.\n"
    "\n"
    "Steps: regsvr, unregsvr, create, call, dispid, edit, load, save, release.\n"
    "\n"
    "Options:\n"
    "  --registry FILE       the class registry (sets LEDGERHUB_REGISTRY)\n"
    "  --echo                print each comment and step before its answer\n"
    "  --connect URL         run the steps in a session of a ledgerhubd host\n"
    "                        (plain http:// only for a host on this machine)\n"
    "  --user NAME           the host's user\n"
    "  --password-file FILE  the user's password, the file's first line\n"
    "  --ca FILE             certificates to trust besides the system's\n"
    "  --help, --version\n"
    "\n"
    "Environment:\n"
    "  LEDGERHUB_REGISTRY    the class registry file (default\n"
    "                        $XDG_CONFIG_HOME/ledgerhub/classes.reg, then the system's)\n"
    "\n"
    "Exit status: 0 when every step ran, whatever the calls answered; 2 at the\n"
    "first malformed or refused step or a bad command line; 1 when the host\n"
    "cannot be reached or refuses the login.\n";

int Usage() {
  std::cerr << kUsage;
  return 2;
}

// What one step printed, and whether the run stops after it.
struct StepAnswer {
  std::vector<json> lines;
  bool stop = false;
};
using StepRunner = std::function<StepAnswer(const std::string& line, int line_no)>;

StepRunner InProcess(lh::lhcall::ScriptRunner& runner) {
  return [&runner](const std::string& line, int line_no) {
    try {
      return StepAnswer{{runner.Run(json::parse(line))}, false};
    } catch (const std::exception& e) {
      return StepAnswer{{json{{"ok", false}, {"error", e.what()}, {"line", line_no}}}, true};
    }
  };
}

StepRunner Remote(lh::lhcall::RemoteSession& session) {
  return [&session](const std::string& line, int line_no) {
    lh::lhcall::RemoteReplies replies = session.Run(line);
    // The host counts the lines of its request; the script's own count is ours.
    if (replies.stopped) replies.lines.back()["line"] = line_no;
    return StepAnswer{std::move(replies.lines), replies.stopped};
  };
}

int RunScript(std::istream& in, bool echo, const StepRunner& run) {
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (line.front() == '#') {
      if (echo) std::cout << "\n" << line << "\n";
      continue;
    }
    if (echo) std::cout << "> " << line << "\n";
    StepAnswer answer = run(line, line_no);
    for (const auto& l : answer.lines) std::cout << l.dump() << "\n";
    std::cout.flush();
    if (answer.stop) return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto answered = lh::install::answer_help_or_version(argc, argv, "lhcall", kHelp, std::cout)) return *answered;
  std::string script;
  bool echo = false;
  lh::lhcall::RemoteOptions remote;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (arg == "--registry" && i + 1 < argc) {
      // The class registry is found through the environment, by this process
      // and by every library it loads.
      ::setenv("LEDGERHUB_REGISTRY", argv[++i], 1);
    } else if (arg == "--echo") {
      echo = true;
    } else if (arg == "--connect" || arg == "--user" || arg == "--password-file" || arg == "--ca") {
      std::string& into = arg == "--connect" ? remote.url
                          : arg == "--user"  ? remote.user
                          : arg == "--ca"    ? remote.ca_file
                                             : remote.password_file;
      if (!value(into)) return Usage();
    } else if (!script.empty() || arg.rfind("--", 0) == 0) {
      return Usage();
    } else {
      script = arg;
    }
  }
  std::ifstream file;
  if (!script.empty()) {
    file.open(script);
    if (!file) {
      std::cerr << "lhcall: cannot open " << script << "\n";
      return 2;
    }
  }
  std::istream& in = script.empty() ? std::cin : file;
  if (remote.url.empty()) {
    lh::lhcall::ScriptRunner runner;
    return RunScript(in, echo, InProcess(runner));
  }
  if (remote.user.empty() || remote.password_file.empty()) {
    std::cerr << "lhcall: --connect needs --user and --password-file\n";
    return 2;
  }
  try {
    lh::lhcall::RemoteSession session(remote);
    return RunScript(in, echo, Remote(session));
  } catch (const lh::lhcall::RemoteError& e) {
    std::cerr << "lhcall: " << e.what() << "\n";
    return 1;
  }
}
