#pragma once
// Starting a program and waiting for its end: posix_spawn with an argument
// vector, so no shell ever sees a file name.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lh::patchfetch {

struct RunOptions {
  std::filesystem::path working_dir;   // empty: the program's own folder
  int stdin_fd = -1;                   // -1: /dev/null
  std::filesystem::path output_file;   // standard output and error; empty: /dev/null
  // Killed (SIGKILL) when it runs longer; zero waits without a limit.
  std::chrono::milliseconds time_limit{0};
};

struct RunResult {
  int exit_status = -1;   // the exit code, or 128 + signal number
  bool timed_out = false;
};

// Runs `program` with `args` (argv[1]...). nullopt when it could not be
// started. Inherited descriptors other than 0-2 are closed in the child.
std::optional<RunResult> RunAndWait(const std::filesystem::path& program, const std::vector<std::string>& args,
                                    const RunOptions& options = {});

}  // namespace lh::patchfetch
