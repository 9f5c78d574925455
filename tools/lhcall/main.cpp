// lhcall [--registry FILE] [--echo] [SCRIPT]: runs one JSON step a line from
// SCRIPT or standard input and prints one JSON answer a line (with --echo,
// each comment and step first, prefixed "#" and ">"). Exits 0 when every
// step ran, whatever the calls answered; 2 at the first malformed step.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "tools/lhcall/script_runner.h"
#include "tools/lhcall/variant_json.h"

namespace {

int Usage() {
  std::cerr << "usage: lhcall [--registry FILE] [--echo] [SCRIPT]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string script;
  bool echo = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--registry" && i + 1 < argc) {
      // The class registry is found through the environment, by this process
      // and by every library it loads.
      ::setenv("LEDGERHUB_REGISTRY", argv[++i], 1);
    } else if (arg == "--echo") {
      echo = true;
    } else if (arg == "-h" || arg == "--help" || !script.empty()) {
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
  lh::lhcall::ScriptRunner runner;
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
    try {
      std::cout << runner.Run(nlohmann::json::parse(line)).dump() << std::endl;
    } catch (const std::exception& e) {
      std::cout << nlohmann::json{{"ok", false}, {"error", e.what()}, {"line", line_no}}.dump() << std::endl;
      return 2;
    }
  }
  return 0;
}
