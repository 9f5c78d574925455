// sampledata SYSTEM_DB PROJECT_DB: makes a sample system database (quota
// libraries 1 to 9) and a sample project file from the same scripts the tests use.
#include <filesystem>
#include <iostream>

#include "platform/install/program_info.h"
#include "server/tests/fixtures/database_fixtures.h"

namespace {

constexpr const char* kHelp =
    "usage: sampledata SYSTEM_DB PROJECT_DB\n"
    "Makes a sample system database (quota libraries 1 to 9) and a sample project file\n"
    "on the embedded Firebird engine; existing files of those names are replaced.\n"
    "\n"
    "Options:\n"
    "  --help     this text\n"
    "  --version  the suite's version\n"
    "\n"
    "Environment:\n"
    "  LEDGERHUB_DB_LOCK_FOLDER  the embedded engine's lock folder\n"
    "\n"
    "Installed, the server reads its system database as /var/lib/ledgerhub/KELCOSTSYSTEM.FDB\n"
    "and upgrades the project files in /var/lib/ledgerhub/DataBase/.\n"
    "Exit status: 0 when both files were made, 1 when one could not be, 2 for a bad command line.\n";

}  // namespace

int main(int argc, char** argv) {
  if (auto answered = lh::install::answer_help_or_version(argc, argv, "sampledata", kHelp, std::cout)) return *answered;
  if (argc != 3) {
    std::cerr << "usage: sampledata SYSTEM_DB PROJECT_DB\n";
    return 2;
  }
  try {
    for (int i = 1; i < 3; ++i) std::filesystem::remove(argv[i]);
    lh::fixtures::create_full_system_database(argv[1]);
    lh::fixtures::create_project_database(argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "sampledata: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
