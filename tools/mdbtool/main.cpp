#include <iostream>

#include "platform/install/program_info.h"
#include "tools/mdbtool/commands.h"

namespace {

constexpr const char* kHelp =
    "usage: mdbtool create FILE | exec FILE SQL | tables FILE | columns FILE TABLE | dump FILE TABLE |\n"
    "       insert FILE TABLE JSON | update FILE TABLE KEYCOLUMN KEYJSON JSON |\n"
    "       delete FILE TABLE KEYCOLUMN KEYJSON | check FILE\n"
    "Reads and writes Access (Jet 4.0) .mdb files through the suite's Jet engine.\n"
    "\n"
    "Commands:\n"
    "  create FILE       a new, empty database in the General sort order\n"
    "  exec FILE SQL     runs one statement (CREATE TABLE ...)\n"
    "  tables, columns   the tables of FILE, the columns of TABLE\n"
    "  dump              every row of TABLE, one JSON object a line\n"
    "  insert, update, delete  one row, given and keyed as JSON\n"
    "  check FILE        checks the file's structure; prints ok or the faults found\n"
    "\n"
    "Options:\n"
    "  --help     this text\n"
    "  --version  the suite's version\n"
    "\n"
    "A refused write is a clear error and leaves the file unchanged.\n"
    "Exit status: 0 on success, 1 on any error (the message on standard error).\n";

}  // namespace

int main(int argc, char** argv) {
  if (auto answered = lh::install::answer_help_or_version(argc, argv, "mdbtool", kHelp, std::cout)) return *answered;
  return lh::mdbtool::run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
