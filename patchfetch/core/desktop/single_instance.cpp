#include "patchfetch/core/desktop/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

namespace lh::patchfetch {

std::filesystem::path SingleInstanceLock::lock_file(std::string_view name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  if (runtime && *runtime && std::filesystem::is_directory(runtime, error))
    return std::filesystem::path(runtime) / (std::string(name) + ".lock");
  return std::filesystem::path("/tmp") / (std::string(name) + "-" + std::to_string(getuid()) + ".lock");
}

std::optional<SingleInstanceLock> SingleInstanceLock::try_acquire(std::string_view name) {
  const auto path = lock_file(name);
  // Close-on-exec: programs started later (the extractor, the desktop's
  // opener and the browser it starts) must not inherit the lock and keep it
  // after this process has ended. No symbolic links in a shared /tmp.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open the lock file " + path.string());
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::nullopt;
    throw std::system_error(error, std::generic_category(), "cannot lock " + path.string());
  }
  return SingleInstanceLock(fd);
}

SingleInstanceLock::SingleInstanceLock(SingleInstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SingleInstanceLock& SingleInstanceLock::operator=(SingleInstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

SingleInstanceLock::~SingleInstanceLock() {
  // Closing the last descriptor of the open file releases the flock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace lh::patchfetch
