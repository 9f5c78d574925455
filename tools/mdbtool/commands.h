#pragma once
// The commands of mdbtool, the command-line face of the Jet engine:
//   create FILE | exec FILE SQL | tables FILE | columns FILE TABLE |
//   dump FILE TABLE | insert FILE TABLE JSON |
//   update FILE TABLE KEYCOLUMN KEYJSON JSON | delete FILE TABLE KEYCOLUMN KEYJSON |
//   check FILE

#include <ostream>
#include <string>
#include <vector>

namespace lh::mdbtool {

// Runs one command line (without the program name); returns the exit
// status: 0 done, 1 failed (the reason written to `err`).
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace lh::mdbtool
