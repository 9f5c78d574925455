/*
 * Runs one program to its end and reports how it ended. The argument vector and a list of
 * descriptor actions are prepared first, posix_spawn carries the actions out in the child in the
 * order they were added, and the parent then waits with or without a limit.
 */
#include "patchfetch/core/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace lh::patchfetch {
namespace {

// Ties the action list to a scope, so it is destroyed on the early return too. Copying is off
// because two owners would destroy it twice.
class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// A child killed by SIGKILL (9) gives 128 + 9 = 137.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::optional<RunResult> RunAndWait(const std::filesystem::path& program, const std::vector<std::string>& args,
                                    const RunOptions& options) {
  std::vector<std::string> argv_text;
  argv_text.push_back(program.string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once `argv_text` is complete, since a growing vector moves its strings
  // and would leave them dangling.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  SpawnActions actions;
  if (options.stdin_fd >= 0) posix_spawn_file_actions_adddup2(actions.get(), options.stdin_fd, 0);
  else posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  std::string output = options.output_file.empty() ? std::string("/dev/null") : options.output_file.string();
  posix_spawn_file_actions_addopen(actions.get(), 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the opening of descriptor 1, so that errors land in the same output.
  posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
  std::filesystem::path dir = options.working_dir.empty() ? program.parent_path() : options.working_dir;
  // Comes after the output file is opened, so a relative output path counts from the caller's
  // folder.
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(actions.get(), dir.c_str());
  // Comes last because `stdin_fd` may be 3 or higher and must still be open for its dup2.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ) != 0) return std::nullopt;

  RunResult result;
  int status = 0;
  if (options.time_limit.count() <= 0) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  } else {
    auto deadline = std::chrono::steady_clock::now() + options.time_limit;
    for (;;) {
      pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR)) break;
      // Tested after waitpid, so a child already seen to have ended is not reported as timed out.
      // After the kill, the blocking waitpid collects the child and its status.
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        result.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  result.exit_status = decode_status(status);
  // posix_spawn reports a program that could not be executed as exit 127.
  return result;
}

}  // namespace lh::patchfetch
