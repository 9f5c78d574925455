// sampledata SYSTEM_DB PROJECT_DB: makes a sample system database (quota
// libraries 1 to 9) and a sample project file from the same scripts the tests use.
#include <filesystem>
#include <iostream>

#include "server/tests/fixtures/database_fixtures.h"

int main(int argc, char** argv) {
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
