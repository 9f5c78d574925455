/*
 * Hands the process to one of two entry points, windowless import or window, and returns that
 * one's result as the exit code.
 */
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "ratebook/core/import/headless_import.h"
#include "ratebook/ui/app.h"

int main(int argc, char** argv) {
  // "--import": the import and its save without a window.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (lh::ratebook::is_headless_import(args)) {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, the current directory replaces the executable's folder.
    return lh::ratebook::run_headless_import(ec ? std::filesystem::current_path() : exe.parent_path(), args, std::cerr);
  }
  return lh::ratebook::ui::runRatebook(argc, argv);
}
