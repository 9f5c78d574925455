#include "patchfetch/core/desktop/desktop_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace lh::patchfetch {

bool open_with_desktop(const std::string& address) {
  if (address.empty() || address.front() == '-') return false;
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(address.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  // Reap the opener whenever it ends, so it never lingers as a zombie while
  // the window is open.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

}  // namespace lh::patchfetch
