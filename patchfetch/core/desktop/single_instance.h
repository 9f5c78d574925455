#pragma once
// One copy of the upgrader at a time: an exclusive flock on a lock file,
// held for the life of the process. The kernel drops the lock however the
// process ends, so a crashed copy never blocks the next start.

#include <filesystem>
#include <optional>
#include <string_view>

namespace lh::patchfetch {

class SingleInstanceLock {
 public:
  // Takes the lock called `name`; nullopt when another
  // process (or another lock object) holds it. Throws std::system_error
  // when the lock file cannot be opened.
  static std::optional<SingleInstanceLock> try_acquire(std::string_view name);

  // The lock file of `name`: in $XDG_RUNTIME_DIR (private to the user) when
  // set, else in /tmp with the user id in its name, so two users of one
  // machine never share (or block) a lock.
  static std::filesystem::path lock_file(std::string_view name);

  SingleInstanceLock(SingleInstanceLock&& other) noexcept;
  SingleInstanceLock& operator=(SingleInstanceLock&& other) noexcept;
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
  ~SingleInstanceLock();

 private:
  explicit SingleInstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace lh::patchfetch
