// The unattended mode with the desktop left out, for tests: online, and the
// main program "running" while the file named by PF_TEST_MAIN_PROGRAM exists.
#include <cstdlib>
#include <filesystem>

#include "patchfetch/core/unattended.h"

int main(int argc, char** argv) {
  lh::patchfetch::Environment environment;
  const char* marker = std::getenv("PF_TEST_MAIN_PROGRAM");
  environment.main_program_running = [marker] { return marker && std::filesystem::exists(marker); };
  const char* dir = std::getenv("PF_TEST_PROGRAM_DIR");
  return lh::patchfetch::run_unattended(argc, argv, environment, dir ? dir : ".");
}
